import { IDBFactory } from 'fake-indexeddb';
import { vi } from 'vitest';

/**
 * Starts a new "page" over the given storage: module state (loaded documents, the database
 * connection, timers' owners) starts empty, as after a reload, while the storage stays.
 * Modules under test must be imported dynamically after this call.
 */
export function freshPage(storage: IDBFactory = new IDBFactory()): IDBFactory {
  vi.resetModules();
  vi.stubGlobal('indexedDB', storage);
  return storage;
}

/** A Web Lock manager that grants every lock at once and records the names asked for. */
export function fakeWebLocks(): { names: string[] } {
  const names: string[] = [];
  const request = (name: string, task: () => unknown) => {
    names.push(name);
    return Promise.resolve().then(task);
  };
  Object.defineProperty(navigator, 'locks', { value: { request }, configurable: true });
  return { names };
}
