import type { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeWebLocks, freshPage } from './testing/freshPage';

type DocStore = typeof import('./docStore');

async function page(storage?: IDBFactory, failingAppends = 0) {
  const used = freshPage(storage);
  if (failingAppends > 0) failAppends(failingAppends);
  const store: DocStore = await import('./docStore');
  const { commit } = await import('./commit');
  const { openDb } = await import('./db');
  const updateRows = async (docId: string) => (await (await openDb()).getAllFromIndex('doc_updates', 'docId', docId)).length;
  const snapshotRow = async (docId: string) => (await openDb()).get('docs', docId);
  return { storage: used, ...store, commit, openDb, updateRows, snapshotRow };
}

/** Makes the next `count` appends of update rows fail, as a full or refused storage would. */
function failAppends(count: number): void {
  vi.doMock('./docRows', async (importOriginal) => {
    const real = await importOriginal<typeof import('./docRows')>();
    const append = vi.fn(real.appendUpdateRows);
    for (let i = 0; i < count; i++) append.mockRejectedValueOnce(new Error('QuotaExceededError'));
    return { ...real, appendUpdateRows: append };
  });
}

/** A promise that settles at the next call of the after-flush listener. */
function nextAfterFlush(store: DocStore): Promise<void> {
  return new Promise((resolve) => store.setAfterFlush(resolve));
}

beforeEach(() => {
  fakeWebLocks();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.doUnmock('./docRows');
});

describe('loading', () => {
  it('gives one document per id and lists loaded ones in the order they finished', async () => {
    const p = await page();
    const [a, b, again] = await Promise.all([p.getDoc('workspace'), p.getDoc('attempts'), p.getDoc('workspace')]);
    expect(again).toBe(a);
    expect(p.loadedDocs().map((entry) => entry.docId)).toEqual(['workspace', 'attempts']);
    expect(p.loadedDocs()[1]!.doc).toBe(b);
  });

  it('restores committed content after a reload, snapshot first, then updates in order', async () => {
    const first = await page();
    const doc = await first.getDoc('workspace');
    for (const name of ['Biology', 'Chemistry', 'Physics']) {
      const result = await first.commit(doc, `course.add: ${name}`, () => doc.getList('names').push(name));
      expect(result.isOk()).toBe(true);
    }
    const second = await page(first.storage);
    const reloaded = await second.getDoc('workspace');
    expect(reloaded.getList('names').toJSON()).toEqual(['Biology', 'Chemistry', 'Physics']);
    expect(reloaded).not.toBe(doc);
  });

  it('lists stored ids: snapshot keys in key order, then update ids by first seq', async () => {
    const p = await page();
    const db = await p.openDb();
    await db.put('docs', { docId: 'workspace', snapshot: new Uint8Array(), savedAt: 0 });
    await db.put('docs', { docId: 'attempts', snapshot: new Uint8Array(), savedAt: 0 });
    for (const docId of ['ann:b', 'workspace', 'ann:a', 'ann:b']) {
      await db.add('doc_updates', { docId, bytes: new Uint8Array(), savedAt: 0 });
    }
    expect(await p.listDocIds()).toEqual(['attempts', 'workspace', 'ann:b', 'ann:a']);
  });
});

describe('writing', () => {
  it('stores a commit before the commit returns and moves the change counter', async () => {
    const p = await page();
    const doc = await p.getDoc('workspace');
    const before = p.changeCount('workspace');
    await p.commit(doc, 'course.add: A', () => doc.getMap('courses').set('a', 1));
    expect(await p.updateRows('workspace')).toBe(1);
    expect(p.changeCount('workspace')).toBe(before + 1);
  });

  it('writes uncommitted local updates 400 ms after the first of them', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const p = await page();
    const doc = await p.getDoc('workspace');
    const flushed = nextAfterFlush(p);
    doc.getMap('courses').set('a', 1);
    doc.commit();
    await vi.advanceTimersByTimeAsync(300);
    doc.getMap('courses').set('b', 2);
    doc.commit();
    await vi.advanceTimersByTimeAsync(99);
    expect(await p.updateRows('workspace')).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await flushed;
    expect(await p.updateRows('workspace')).toBe(2);
  });

  it('writes at once when the page is hidden', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const p = await page();
    const doc = await p.getDoc('workspace');
    const flushed = nextAfterFlush(p);
    doc.getMap('courses').set('a', 1);
    doc.commit();
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    document.dispatchEvent(new Event('visibilitychange'));
    await flushed;
    expect(await p.updateRows('workspace')).toBe(1);
  });

  it('keeps the updates of a failed commit pending and stores them with the next write', async () => {
    const p = await page(undefined, 1);
    const doc = await p.getDoc('workspace');

    const failed = await p.commit(doc, 'course.add: A', () => doc.getMap('courses').set('a', 1));
    expect(failed._unsafeUnwrapErr()).toEqual({ message: 'QuotaExceededError', status: 0 });
    expect(await p.updateRows('workspace')).toBe(0);

    const next = await p.commit(doc, 'course.add: B', () => doc.getMap('courses').set('b', 2));
    expect(next.isOk()).toBe(true);
    expect(await p.updateRows('workspace')).toBe(2);
    vi.doUnmock('./docRows');
    const reloaded = await (await page(p.storage)).getDoc('workspace');
    expect(reloaded.getMap('courses').toJSON()).toEqual({ a: 1, b: 2 });
  });

  it('logs a failed timed write and retries it 400 ms later', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const p = await page(undefined, 1);
    const doc = await p.getDoc('workspace');
    const flushed = nextAfterFlush(p);
    doc.getMap('courses').set('a', 1);
    doc.commit();

    await vi.advanceTimersByTimeAsync(400);
    expect(warn).toHaveBeenCalledWith('Persisting the workspace failed, retrying', expect.any(Error));
    expect(await p.updateRows('workspace')).toBe(0);
    await vi.advanceTimersByTimeAsync(400);
    await flushed;
    expect(await p.updateRows('workspace')).toBe(1);
  });
});

describe('compaction', () => {
  it('folds 64 stored updates into a snapshot under the lock, with content and history intact', async () => {
    const locks = fakeWebLocks();
    const p = await page();
    const doc = await p.getDoc('workspace');
    for (let i = 0; i < 63; i++) await p.commit(doc, `course.add: ${i}`, () => doc.getList('n').push(i));
    expect(await p.updateRows('workspace')).toBe(63);
    expect(locks.names).toEqual([]);

    await p.commit(doc, 'course.add: 63', () => doc.getList('n').push(63));

    expect(locks.names).toEqual(['velmora:compact:workspace']);
    expect(await p.updateRows('workspace')).toBe(0);
    expect(await p.snapshotRow('workspace')).toBeDefined();
    const reloaded = await (await page(p.storage)).getDoc('workspace');
    expect(reloaded.toJSON()).toEqual(doc.toJSON());
    expect(reloaded.getAllChanges()).toEqual(doc.getAllChanges());
  });

  it('keeps updates that another tab stored but this page never loaded', async () => {
    fakeWebLocks();
    const p = await page();
    const doc = await p.getDoc('workspace');
    const { LoroDoc } = await import('loro-crdt');
    const other = new LoroDoc();
    other.setPeerId('77');
    other.getMap('other').set('tab', true);
    await (await p.openDb()).add('doc_updates', { docId: 'workspace', bytes: other.export({ mode: 'update' }), savedAt: 0 });
    for (let i = 0; i < 64; i++) await p.commit(doc, 'x', () => doc.getList('n').push(i));

    const reloaded = await (await page(p.storage)).getDoc('workspace');
    expect(reloaded.getMap('other').toJSON()).toEqual({ tab: true });
    expect(reloaded.getList('n').length).toBe(64);
  });

  it('keeps a stored update whose dependencies have not arrived until it applies', async () => {
    fakeWebLocks();
    const p = await page();
    const { LoroDoc } = await import('loro-crdt');
    const peer = new LoroDoc();
    peer.setPeerId('42');
    peer.getMap('courses').set('first', 1);
    peer.commit();
    const first = peer.export({ mode: 'update' });
    const afterFirst = peer.oplogVersion();
    peer.getMap('courses').set('second', 2);
    peer.commit();
    const second = peer.export({ mode: 'update', from: afterFirst });
    const filler = Array.from({ length: 63 }, (_, i) => {
      const other = new LoroDoc();
      other.setPeerId(`${100 + i}`);
      other.getList('n').push(i);
      return other.export({ mode: 'update' });
    });

    // The second update arrives first and stays pending through a compaction.
    await p.importUpdates('workspace', [second, ...filler]);
    expect(await p.snapshotRow('workspace')).toBeDefined();
    expect(await p.updateRows('workspace')).toBe(1);
    await p.importUpdates('workspace', [first]);

    const reloaded = await (await page(p.storage)).getDoc('workspace');
    expect(reloaded.getMap('courses').toJSON()).toEqual({ first: 1, second: 2 });
    expect(reloaded.getList('n').length).toBe(63);
  });
});

describe('peer id', () => {
  it('gives a new peer id to loads still in flight when the device takes a new id', async () => {
    const p = await page();
    await p.getDoc('workspace');
    const inFlight = p.getDoc('attempts');
    p.setLoadedPeerId('4242');
    expect((await inFlight).peerIdStr).toBe('4242');
    expect((await p.getDoc('workspace')).peerIdStr).toBe('4242');
    expect((await p.getDoc('ann:later')).peerIdStr).toBe('4242');
  });
});

describe('storage failures', () => {
  /** Every read of this kind starts, then its transaction aborts, as when storage fails mid-way. */
  function abortAfter(prototype: object, method: string): void {
    const original = Reflect.get(prototype, method) as (...args: unknown[]) => unknown;
    vi.spyOn(prototype as Record<string, (...args: unknown[]) => unknown>, method).mockImplementation(function (
      this: IDBObjectStore | IDBIndex,
      ...args: unknown[]
    ) {
      const request = original.apply(this, args);
      const tx = 'transaction' in this ? this.transaction : this.objectStore.transaction;
      tx.abort();
      return request;
    });
  }

  // Node reports unhandled rejections on its process object; the page's types do not name it.
  const node = (globalThis as unknown as { process: { on: EventTarget['addEventListener']; off: EventTarget['removeEventListener'] } })
    .process;
  const unhandled: unknown[] = [];
  const record = (reason: unknown) => unhandled.push(reason);
  beforeEach(() => {
    unhandled.length = 0;
    node.on('unhandledRejection', record);
  });
  afterEach(() => {
    node.off('unhandledRejection', record);
  });

  it.each<[string, () => object, string, (p: Awaited<ReturnType<typeof page>>) => Promise<unknown>]>([
    ['reading the device id', () => IDBObjectStore.prototype, 'get', async () => (await import('./deviceId')).getDeviceId()],
    [
      'ensuring the sample-data peer',
      () => IDBObjectStore.prototype,
      'get',
      async () => (await import('./peerRegistry')).ensureSampleDataPeer(),
    ],
    ['the compaction reads', () => IDBObjectStore.prototype, 'get', async () => (await import('./docRows')).compactDocRows('workspace')],
    ['listing stored documents', () => IDBIndex.prototype, 'openKeyCursor', async (p) => p.listDocIds()],
  ])('%s rejects to the caller and leaves no unhandled rejection', async (_, prototype, method, run) => {
    const p = await page();
    await p.openDb();
    abortAfter(prototype(), method);
    await expect(run(p)).rejects.toBeDefined();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(unhandled).toEqual([]);
  });
});

describe('imports and the after-flush listener', () => {
  it('stores imports at once without calling the listener; local flushes call it', async () => {
    const p = await page();
    const { LoroDoc } = await import('loro-crdt');
    const remote = new LoroDoc();
    remote.setPeerId('42');
    remote.getMap('courses').set('r', 1);
    const listener = vi.fn();
    p.setAfterFlush(listener);

    await p.importUpdates('workspace', [remote.export({ mode: 'snapshot' })]);
    await p.importUpdates('workspace', []);
    expect(listener).not.toHaveBeenCalled();
    expect(await p.updateRows('workspace')).toBe(1);
    const doc = await p.getDoc('workspace');
    expect(doc.getMap('courses').toJSON()).toEqual({ r: 1 });

    await p.flushDocs();
    expect(listener).not.toHaveBeenCalled();
    doc.getMap('courses').set('l', 2);
    doc.commit();
    await p.flushDocs('workspace');
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('moves the change counter on imports', async () => {
    const p = await page();
    const { LoroDoc } = await import('loro-crdt');
    const remote = new LoroDoc();
    remote.getMap('courses').set('r', 1);
    await p.getDoc('workspace');
    const before = p.changeCount('workspace');
    await p.importUpdates('workspace', [remote.export({ mode: 'update' })]);
    expect(p.changeCount('workspace')).toBe(before + 1);
  });

  it('fails on bytes that do not import and still stores the ones before them', async () => {
    const p = await page();
    const { LoroDoc } = await import('loro-crdt');
    const remote = new LoroDoc();
    remote.getMap('courses').set('r', 1);
    const good = remote.export({ mode: 'update' });

    await expect(p.importUpdates('workspace', [good, new Uint8Array([1, 2, 3])])).rejects.toThrow(/Decode/);
    expect(await p.updateRows('workspace')).toBe(1);
  });
});

describe('batch imports', () => {
  async function remoteBytes(peerId: `${number}`, key: string) {
    const { LoroDoc } = await import('loro-crdt');
    const remote = new LoroDoc();
    remote.setPeerId(peerId);
    remote.getMap('courses').set(key, 1);
    return remote.export({ mode: 'snapshot' });
  }

  it('imports into loaded and stored documents alike, after their local writes, and fails only the entry that does not import', async () => {
    const p = await page();
    const local = await p.getDoc('workspace');
    local.getMap('courses').set('local', 0);
    local.commit();
    const flushing = p.flushDocs(); // the local write is on its way when the batch comes
    const fromPeer = await remoteBytes('41', 'peer');
    const annotation = await remoteBytes('42', 'ann');
    const later = await remoteBytes('43', 'later');

    const outcomes = await p.importDocBatch([
      { docId: 'workspace', bytes: fromPeer },
      { docId: 'ann:x', bytes: annotation },
      { docId: 'ann:y', bytes: new Uint8Array([1, 2, 3]) },
      { docId: 'ann:x', bytes: later },
    ]);
    await flushing;
    expect(outcomes.map((outcome) => outcome?.error instanceof Error)).toEqual([false, false, true, false]);
    expect(outcomes[0]).toBeNull();

    const rows = await (await p.openDb()).getAllFromIndex('doc_updates', 'docId', 'workspace');
    expect(rows).toHaveLength(2);
    expect([...rows[1]!.bytes]).toEqual([...fromPeer]);
    expect(await p.updateRows('ann:x')).toBe(2);
    expect(await p.updateRows('ann:y')).toBe(0);

    const reloaded = await page(p.storage);
    expect((await reloaded.getDoc('workspace')).getMap('courses').toJSON()).toEqual({ local: 0, peer: 1 });
    expect((await reloaded.getDoc('ann:x')).getMap('courses').toJSON()).toEqual({ ann: 1, later: 1 });
  });

  it('fails every entry that imported when the write fails, and keeps the failure of one that did not', async () => {
    const p = await page(undefined, 1);
    const outcomes = await p.importDocBatch([
      { docId: 'ann:x', bytes: await remoteBytes('41', 'x') },
      { docId: 'ann:y', bytes: new Uint8Array([9]) },
      { docId: 'ann:z', bytes: await remoteBytes('42', 'z') },
    ]);
    expect(outcomes.map((outcome) => String(outcome?.error))).toEqual([
      'Error: QuotaExceededError',
      expect.not.stringMatching(/Quota/),
      'Error: QuotaExceededError',
    ]);
    expect(await p.updateRows('ann:x')).toBe(0);
  });

  it('does not try the later entries of a document after one of its entries failed', async () => {
    const p = await page();
    const bad = new Uint8Array([9]);
    const outcomes = await p.importDocBatch([
      { docId: 'ann:x', bytes: await remoteBytes('41', 'first') },
      { docId: 'ann:x', bytes: bad },
      { docId: 'ann:x', bytes: await remoteBytes('42', 'later') },
      { docId: 'ann:y', bytes: await remoteBytes('43', 'other') },
    ]);
    expect(outcomes[0]).toBeNull();
    expect(outcomes[2]).toBe(outcomes[1]);
    expect(outcomes[3]).toBeNull();
    expect((await p.getDoc('ann:x')).getMap('courses').toJSON()).toEqual({ first: 1 });
    expect(await p.updateRows('ann:x')).toBe(1);
  });
});
