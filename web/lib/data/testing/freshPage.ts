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

/** Locks that pages hold for their lifetime, by name, with the page that holds each. */
const heldForPage = new Map<string, symbol>();

type LockTask = (lock: { name: string } | null) => unknown;

/**
 * The Web Lock manager of a new page. Locks that pages wait for in turn are granted at once and
 * their names recorded in `names`. A lock asked for only if free is refused while another page
 * holds it; unless the page opens `alongside` the earlier ones, they are gone and hold nothing.
 * `close` ends this page: its locks become free.
 */
export function fakeWebLocks({ alongside = false } = {}): { names: string[]; close: () => void } {
  if (!alongside) heldForPage.clear();
  const page = Symbol('page');
  const names: string[] = [];
  const request = (name: string, ...args: [LockTask] | [{ ifAvailable?: boolean }, LockTask]) => {
    const [options, task] = args.length === 1 ? [{}, args[0]] : args;
    if (!options.ifAvailable) {
      names.push(name);
      return Promise.resolve().then(() => task({ name }));
    }
    if (heldForPage.has(name)) return Promise.resolve().then(() => task(null));
    heldForPage.set(name, page);
    return Promise.resolve()
      .then(() => task({ name }))
      .finally(() => {
        if (heldForPage.get(name) === page) heldForPage.delete(name);
      });
  };
  Object.defineProperty(navigator, 'locks', { value: { request }, configurable: true });
  const close = () => {
    for (const [name, holder] of heldForPage) if (holder === page) heldForPage.delete(name);
  };
  return { names, close };
}
