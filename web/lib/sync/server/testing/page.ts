import type { IDBFactory } from 'fake-indexeddb';
import { afterEach, vi } from 'vitest';
import { fakeWebLocks, freshPage } from '../../../data/testing/freshPage';
import { FakeSyncServer } from './fakeSyncServer';

type Listener = [EventTarget, string, EventListenerOrEventListenerObject];
const added: Listener[] = [];
/** The engines of the test's pages, held still once the test ends. */
const engines: { pauseServerSync: () => void }[] = [];

// Each test page wires its own triggers; the last page's listeners and timers must not reach
// the next test's server.
afterEach(() => {
  for (const [target, type, listener] of added.splice(0)) target.removeEventListener(type, listener);
  for (const engine of engines.splice(0)) engine.pauseServerSync();
  vi.unstubAllGlobals();
});

function recordListeners(target: EventTarget): void {
  if (vi.isMockFunction(target.addEventListener)) return;
  const add = target.addEventListener.bind(target);
  vi.spyOn(target, 'addEventListener').mockImplementation((type, listener, options) => {
    if (listener !== null) added.push([target, type, listener]);
    add(type, listener, options);
  });
}

/**
 * A fresh page over the storage with the sync modules loaded and `fetch` answered by `server`.
 * The test's earlier pages are gone, unless this one opens `alongside` them.
 */
export async function syncPage(server = new FakeSyncServer(), storage?: IDBFactory, { alongside = false } = {}) {
  const locks = fakeWebLocks({ alongside });
  const used = freshPage(storage);
  server.install();
  recordListeners(window);
  recordListeners(document);
  const engine = await import('../serverSync');
  engines.push(engine);
  return {
    storage: used,
    server,
    /** Ends the page: its engine holds still and its Web Locks are free. */
    close() {
      engine.pauseServerSync();
      locks.close();
    },
    ...(await import('../../../data/docStore')),
    ...(await import('../../../data/meta')),
    ...engine,
    ...(await import('../bootstrap')),
    ...(await import('../httpTransport')),
    commit: (await import('../../../data/commit')).commit,
  };
}
