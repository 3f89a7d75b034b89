import { LoroDoc } from 'loro-crdt';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fromBase64, toBase64 } from '../../base64';
import { FakeSyncServer } from './testing/fakeSyncServer';
import { syncPage } from './testing/page';

/** While on, storage refuses new update rows, as a full disk does. */
const storageFull = { on: false };

function refuseWhenFull(): void {
  const add = IDBObjectStore.prototype.add;
  vi.spyOn(IDBObjectStore.prototype, 'add').mockImplementation(function (this: IDBObjectStore, ...args) {
    if (storageFull.on && this.name === 'doc_updates') throw new DOMException('The storage is full', 'QuotaExceededError');
    return add.apply(this, args);
  });
}

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  storageFull.on = false;
});

/** The server's copy of a document, rebuilt from what was pushed. */
function serverCopy(server: FakeSyncServer, docId: string): LoroDoc {
  const doc = new LoroDoc();
  doc.importBatch((server.docs.get(docId) ?? []).map(fromBase64));
  return doc;
}

/** A sync-state row with its version as plain numbers, as storage gives its bytes back in another realm. */
async function rowOf(p: Awaited<ReturnType<typeof syncPage>>, key: string) {
  const row = await p.readSyncState(key);
  return row && { ...row, lastPushedVV: row.lastPushedVV && Array.from(row.lastPushedVV) };
}

/** Moves the faked clock on in steps, letting storage, which runs on real macrotasks, keep up. */
async function elapse(ms: number): Promise<void> {
  const { setImmediate } = globalThis as unknown as { setImmediate: (callback: () => void) => void };
  for (let passed = 0; passed < ms; passed += 100) {
    await vi.advanceTimersByTimeAsync(100);
    for (let i = 0; i < 5; i++) await new Promise<void>((resolve) => setImmediate(resolve));
  }
}

function manifestRequests(server: FakeSyncServer): number {
  return server.requests.filter((request) => request.path === '/api/sync/manifest').length;
}

async function edited(p: Awaited<ReturnType<typeof syncPage>>, docId: string, key: string) {
  const doc = await p.getDoc(docId);
  expect((await p.commit(doc, `course.add: ${key}`, () => doc.getMap('courses').set(key, key))).isOk()).toBe(true);
  return doc;
}

describe('syncDocWithServer', () => {
  it('pushes the whole history on a first sync, then nothing while unchanged, writing the row each time', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1000);
    const p = await syncPage();
    const doc = await edited(p, 'workspace', 'a');
    const transport = p.createHttpTransport('device-1');

    await p.syncDocWithServer(transport, 'workspace');
    expect(p.server.requests.map(({ method, query }) => [method, query])).toEqual([
      ['GET', { doc_id: 'workspace', after_seq: '0' }],
      ['POST', {}],
    ]);
    expect(p.server.requests[1]!.body).toMatchObject({ doc_id: 'workspace', device_id: 'device-1' });
    expect(serverCopy(p.server, 'workspace').toJSON()).toEqual(doc.toJSON());
    const version = Array.from(doc.oplogVersion().encode());
    expect(await rowOf(p, 'http:workspace')).toEqual({ key: 'http:workspace', cursor: 0, lastPushedVV: version, lastSyncAt: 1000 });

    // The next pull brings our own push back, which changes nothing; the one after pulls nothing.
    vi.setSystemTime(2000);
    await p.syncDocWithServer(transport, 'workspace');
    vi.setSystemTime(3000);
    await p.syncDocWithServer(transport, 'workspace');
    expect(p.server.pushes()).toHaveLength(1);
    expect(p.server.requests.at(-1)!.query).toEqual({ doc_id: 'workspace', after_seq: '1' });
    expect(await rowOf(p, 'http:workspace')).toEqual({ key: 'http:workspace', cursor: 1, lastPushedVV: version, lastSyncAt: 3000 });
  });

  it('pushes only what came after the last pushed version, local edits and imports alike', async () => {
    const p = await syncPage();
    await edited(p, 'workspace', 'a');
    const transport = p.createHttpTransport('device-1');
    await p.syncDocWithServer(transport, 'workspace');
    const peer = new LoroDoc();
    peer.setPeerId('99');
    peer.getMap('courses').set('fromPeer', 1);
    await p.importUpdates('workspace', [peer.export({ mode: 'update' })]);
    await edited(p, 'workspace', 'b');

    await p.syncDocWithServer(transport, 'workspace');
    const [, second] = p.server.pushes();
    const update = new LoroDoc();
    update.importBatch((second!.body as { updates: string[] }).updates.map(fromBase64));
    expect(update.oplogVersion().toJSON().get('99')).toBe(1);
    expect(serverCopy(p.server, 'workspace').getMap('courses').toJSON()).toEqual({ a: 'a', b: 'b', fromPeer: 1 });
  });

  it('loads a document only the manifest lists, imports it and pushes it back once', async () => {
    const server = new FakeSyncServer();
    const other = new LoroDoc();
    other.getMap('notes').set('page1', 'hello');
    server.docs.set('ann:doc1', [toBase64(other.export({ mode: 'update' }))]);
    const p = await syncPage(server);

    p.startServerSync(p.createHttpTransport('device-1'));
    await p.runServerSync();
    await p.runServerSync();
    expect((await p.getDoc('ann:doc1')).getMap('notes').toJSON()).toEqual({ page1: 'hello' });
    expect(p.server.pushes('ann:doc1')).toHaveLength(1);
    expect(p.server.docs.get('ann:doc1')).toHaveLength(2);
  });
});

describe('a run', () => {
  it('lists the workspace, the attempts, the annotations of listed documents, then the manifest, each once', async () => {
    const p = await syncPage();
    const workspace = await p.getDoc('workspace');
    await p.commit(workspace, 'document.add', () => {
      workspace.getMap('documents').set('d2', 1);
      workspace.getMap('documents').set('d1', 1);
    });
    const ids = await p.listSyncDocIds([{ doc_id: 'ann:d9' }, { doc_id: 'workspace' }, { doc_id: 'ann:d1' }, { doc_id: 'x' }]);
    expect(ids).toEqual(['workspace', 'attempts', 'ann:d1', 'ann:d2', 'ann:d9', 'x']);
  });

  it('syncs the other documents past a failing one, logs it, and tries it again at the next run', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const p = await syncPage();
    const workspace = await p.getDoc('workspace');
    await p.commit(workspace, 'document.add', () => {
      workspace.getMap('documents').set('a', 1);
      workspace.getMap('documents').set('b', 1);
    });
    p.server.failWith = (request) => (request.docId === 'ann:a' ? 500 : undefined);

    // The run that the start queued, and ours: each fails at the one document only.
    p.startServerSync(p.createHttpTransport('device-1'));
    await p.runServerSync();
    const failure = ['sync failed:', { message: 'Injected 500', status: 500 }];
    expect(warn.mock.calls).toEqual([failure, failure]);
    for (const docId of ['workspace', 'attempts', 'ann:b']) expect(await p.readSyncState(`http:${docId}`)).toBeDefined();
    expect(await p.readSyncState('http:ann:a')).toBeUndefined();

    p.server.failWith = () => undefined;
    await p.runServerSync();
    expect(await p.readSyncState('http:ann:a')).toBeDefined();
  });

  it('imports the other documents past an update that does not import, and keeps that document\'s cursor', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const server = new FakeSyncServer();
    const good = (key: string) => {
      const doc = new LoroDoc();
      doc.getMap('items').set(key, 1);
      return toBase64(doc.export({ mode: 'update' }));
    };
    server.docs.set('ann:poisoned', [good('before'), toBase64(new Uint8Array([1, 2, 3])), good('after')]);
    server.docs.set('ann:fine', [good('fine')]);
    const p = await syncPage(server);

    p.startServerSync(p.createHttpTransport('device-1'));
    await p.runServerSync();
    expect(warn.mock.calls.map(([, error]) => String(error))).toEqual([expect.stringMatching(/Decode/), expect.stringMatching(/Decode/)]);
    expect((await p.getDoc('ann:fine')).getMap('items').toJSON()).toEqual({ fine: 1 });
    expect(await p.readSyncState('http:ann:fine')).toBeDefined();
    expect(await p.readSyncState('http:ann:poisoned')).toBeUndefined();
    // What came before the bad update is stored; each run asks from the same cursor again.
    expect((await p.getDoc('ann:poisoned')).getMap('items').toJSON()).toEqual({ before: 1 });
    const pulls = p.server.requests.filter((r) => r.method === 'GET' && r.docId === 'ann:poisoned');
    expect(pulls.map((r) => r.query.after_seq)).toEqual(['0', '0']);
  });

  it('syncs the other documents past one whose connection is lost while the server still answers', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const p = await syncPage();
    p.server.failWith = (request) => (request.docId === 'workspace' ? 0 : undefined);
    p.startServerSync(p.createHttpTransport('device-1'));
    await p.runServerSync();
    expect(warn.mock.calls.map(([, error]) => error)).toEqual([
      { message: 'Failed to fetch', status: 0 },
      { message: 'Failed to fetch', status: 0 },
    ]);
    expect(await p.readSyncState('http:attempts')).toBeDefined();
  });

  it('ends the run when the server stops answering altogether', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const p = await syncPage();
    let answered = false;
    // The run's manifest is the last request that gets an answer.
    p.server.failWith = (request) => {
      if (answered) return 0;
      answered = request.path === '/api/sync/manifest';
      return undefined;
    };
    p.startServerSync(p.createHttpTransport('device-1'));
    await p.runServerSync();
    // The start's run fails at the workspace and finds the manifest gone too; ours at the manifest.
    expect(warn).toHaveBeenCalledTimes(2);
    expect(p.server.requests.some((request) => request.docId === 'attempts')).toBe(false);
  });

  it('lets triggers join the run waiting to start: one run under way and one waiting', async () => {
    const p = await syncPage();
    p.startServerSync(p.createHttpTransport('device-1'));
    const queued = [p.runServerSync(), p.runServerSync(), p.runServerSync()];
    expect(new Set(queued).size).toBe(1);
    await Promise.all(queued);
    expect(manifestRequests(p.server)).toBe(2);
  });

  it('gives a burst of 50 writes against a slow server at most two runs after it', async () => {
    const p = await syncPage();
    p.startServerSync(p.createHttpTransport('device-1'));
    await p.runServerSync();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    p.server.delayMs = 1000;
    // Each write's run is due 300 ms after it, while the runs before it still wait for answers.
    for (let i = 0; i < 50; i++) {
      await edited(p, 'workspace', `k${i}`);
      await elapse(400);
    }
    const atEnd = manifestRequests(p.server);
    await elapse(60_000);
    expect(manifestRequests(p.server) - atEnd).toBeLessThanOrEqual(2);
    expect(serverCopy(p.server, 'workspace').getMap('courses').toJSON()).toHaveProperty('k49', 'k49');
  });

  it('starts no run without a transport', async () => {
    const p = await syncPage();
    await p.runServerSync();
    expect(p.server.requests).toEqual([]);
  });
});

describe('triggers', () => {
  it('gives three local commits 100 ms apart one run, 300 ms after the third write', async () => {
    const p = await syncPage();
    p.startServerSync(p.createHttpTransport('device-1'));
    await p.runServerSync();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const before = manifestRequests(p.server);

    for (const key of ['a', 'b', 'c']) {
      await edited(p, 'workspace', key);
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(199);
    expect(manifestRequests(p.server)).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    await p.runServerSync();
    expect(manifestRequests(p.server)).toBe(before + 2);
  });

  it('sets no timer while paused and runs once on resume; a resume without a pause runs nothing', async () => {
    const p = await syncPage();
    p.startServerSync(p.createHttpTransport('device-1'));
    await p.runServerSync();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const before = manifestRequests(p.server);

    p.pauseServerSync();
    await edited(p, 'workspace', 'a');
    await p.runServerSync();
    await vi.advanceTimersByTimeAsync(1000);
    expect(manifestRequests(p.server)).toBe(before);

    p.resumeServerSync();
    p.resumeServerSync();
    await vi.advanceTimersByTimeAsync(1000);
    await p.runServerSync();
    expect(manifestRequests(p.server)).toBe(before + 2);
  });

  it('runs when the browser is online again', async () => {
    const p = await syncPage();
    p.startServerSync(p.createHttpTransport('device-1'));
    await p.runServerSync();
    window.dispatchEvent(new Event('online'));
    await p.runServerSync();
    expect(manifestRequests(p.server)).toBe(4);
  });
});

describe('the beacon', () => {
  function hide(): void {
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    document.dispatchEvent(new Event('visibilitychange'));
  }

  it('sends unsent changes once when the page is hidden twice, to the address stored now', async () => {
    const p = await syncPage();
    p.startServerSync(p.createHttpTransport('device-1'));
    await p.runServerSync();
    const sendBeacon = vi.fn((_url: string, _data: Blob) => true);
    vi.stubGlobal('navigator', Object.assign(Object.create(navigator) as Navigator, { sendBeacon }));
    localStorage.setItem('velmora.serverUrl', 'https://later.example/');
    const doc = await edited(p, 'workspace', 'late');

    hide();
    hide();
    window.dispatchEvent(new Event('pagehide'));
    expect(sendBeacon).toHaveBeenCalledTimes(1);
    const [url, blob] = sendBeacon.mock.calls[0]!;
    expect(url).toBe('https://later.example/api/sync/updates');
    expect(blob.type).toBe('application/json');
    const body = JSON.parse(await blob.text()) as { doc_id: string; device_id: string; updates: string[] };
    expect(body).toMatchObject({ doc_id: 'workspace', device_id: 'device-1' });
    const sent = new LoroDoc();
    sent.import(serverCopy(p.server, 'workspace').export({ mode: 'snapshot' }));
    sent.importBatch(body.updates.map(fromBase64));
    expect(sent.getMap('courses').toJSON()).toEqual(doc.getMap('courses').toJSON());
    localStorage.clear();
  });

  it('records the versions without sending when the platform has no beacon', async () => {
    const p = await syncPage();
    await edited(p, 'workspace', 'a');
    p.startServerSync(p.createHttpTransport('device-1'));
    p.pauseServerSync();
    vi.stubGlobal('navigator', Object.assign(Object.create(navigator) as Navigator, { sendBeacon: undefined }));
    hide();
    const sendBeacon = vi.fn(() => true);
    vi.stubGlobal('navigator', Object.assign(Object.create(navigator) as Navigator, { sendBeacon }));
    hide();
    expect(sendBeacon).not.toHaveBeenCalled();
  });
});

describe('what leaves the device', () => {

  it('is only what storage holds: a refused write is neither pushed nor beaconed, and after a reload every copy loads', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    refuseWhenFull();
    const p = await syncPage();
    p.startServerSync(p.createHttpTransport('device-1'));
    await edited(p, 'workspace', 'stored');
    await p.runServerSync();

    storageFull.on = true;
    const doc = await p.getDoc('workspace');
    expect((await p.commit(doc, 'course.add: lost', () => doc.getMap('courses').set('lost', 1))).isErr()).toBe(true);
    await p.runServerSync();
    const sendBeacon = vi.fn((_url: string, _data: Blob) => true);
    vi.stubGlobal('navigator', Object.assign(Object.create(navigator) as Navigator, { sendBeacon }));
    window.dispatchEvent(new Event('pagehide'));
    expect(sendBeacon).not.toHaveBeenCalled();
    expect(serverCopy(p.server, 'workspace').getMap('courses').toJSON()).toEqual({ stored: 'stored' });

    // The page goes away while storage still refuses its write; the next one edits on from what
    // is stored.
    await expect(p.flushDocs()).rejects.toThrow();
    p.pauseServerSync();
    storageFull.on = false;
    const next = await syncPage(p.server, p.storage);
    next.startServerSync(next.createHttpTransport('device-1'));
    await edited(next, 'workspace', 'after');
    await next.runServerSync();
    const other = await syncPage(p.server);
    other.startServerSync(other.createHttpTransport('device-2'));
    await other.runServerSync();

    const expected = { stored: 'stored', after: 'after' };
    expect(serverCopy(p.server, 'workspace').getMap('courses').toJSON()).toEqual(expected);
    expect((await other.getDoc('workspace')).getMap('courses').toJSON()).toEqual(expected);
    expect((await next.getDoc('workspace')).getMap('courses').toJSON()).toEqual(expected);
  });

  it('pushes a refused write once storage takes it', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    refuseWhenFull();
    const p = await syncPage();
    p.startServerSync(p.createHttpTransport('device-1'));
    await p.runServerSync();
    storageFull.on = true;
    const doc = await p.getDoc('workspace');
    expect((await p.commit(doc, 'course.add: late', () => doc.getMap('courses').set('late', 1))).isErr()).toBe(true);
    await p.runServerSync();
    expect(serverCopy(p.server, 'workspace').getMap('courses').toJSON()).toEqual({});

    storageFull.on = false;
    await p.flushDocs();
    await p.runServerSync();
    expect(serverCopy(p.server, 'workspace').getMap('courses').toJSON()).toEqual({ late: 1 });
  });
});

describe('a server that lost data', () => {
  /** The pulls and pushes of the last run for the workspace: the cursors asked after, and how many pushes. */
  function lastRun(server: FakeSyncServer, since: number) {
    const requests = server.requests.slice(since).filter((r) => r.docId === 'workspace');
    return { pulledAfter: requests.filter((r) => r.method === 'GET').map((r) => r.query.after_seq), pushes: requests.filter((r) => r.method === 'POST').length };
  }

  it.each([
    ['wiped, so its manifest lacks the document', (server: FakeSyncServer) => server.docs.clear()],
    [
      'restored from an older backup, so its latest_seq is below the cursor',
      (server: FakeSyncServer) => server.docs.set('workspace', server.docs.get('workspace')!.slice(0, 1)),
    ],
  ])('gets the whole document again and is pulled from the start when %s', async (_, lose) => {
    const p = await syncPage();
    p.startServerSync(p.createHttpTransport('device-1'));
    for (const key of ['a', 'b', 'c']) {
      await edited(p, 'workspace', key);
      await p.runServerSync();
    }
    await p.runServerSync();
    expect(((await p.readSyncState('http:workspace'))?.cursor as number) > 1).toBe(true);

    lose(p.server);
    const since = p.server.requests.length;
    await p.runServerSync();
    const run = lastRun(p.server, since);
    expect(run.pulledAfter.at(-1)).toBe('0');
    expect(run.pushes).toBe(1);
    expect(serverCopy(p.server, 'workspace').getMap('courses').toJSON()).toEqual({ a: 'a', b: 'b', c: 'c' });
  });

  it('brings two devices and a wiped server level again', async () => {
    const server = new FakeSyncServer();
    const a = await syncPage(server);
    a.startServerSync(a.createHttpTransport('device-a'));
    await edited(a, 'workspace', 'a1');
    await a.runServerSync();
    const b = await syncPage(server);
    b.startServerSync(b.createHttpTransport('device-b'));
    await edited(b, 'workspace', 'b1');
    await b.runServerSync();
    await b.runServerSync();

    server.docs.clear();
    await edited(b, 'workspace', 'b2');
    // B's copy goes up first; A finds the server's cursor below its own and starts over too.
    for (const page of [b, a, b, a]) await page.runServerSync();
    const expected = { a1: 'a1', b1: 'b1', b2: 'b2' };
    expect(serverCopy(server, 'workspace').getMap('courses').toJSON()).toEqual(expected);
    expect((await a.getDoc('workspace')).getMap('courses').toJSON()).toEqual(expected);
    expect((await b.getDoc('workspace')).getMap('courses').toJSON()).toEqual(expected);
  });
});
