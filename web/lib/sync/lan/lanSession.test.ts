import { LoroDoc } from 'loro-crdt';
import { describe, expect, it, vi } from 'vitest';
import { toBase64 } from '../../base64';
import { blobDataLength, EMPTY_BLOB_HASH, LAN_MESSAGE_LIMIT, type LanMessage, type ReceivedLanMessage } from './lanMessage';
import { HELD_CHARS, type LanChannel, type LanSessionRole, type LanSyncResult } from './lanSession';
import type { LanStore } from './lanStore';
import { joinSessions, lanDevice } from './testing/lanDevice';

type Device = Awaited<ReturnType<typeof lanDevice>>;

const ZERO: LanSyncResult = { docsReceived: 0, blobsReceived: 0, docsSent: 0, blobsSent: 0, blobsTooLarge: 0 };

async function edit(device: Device, docId: string, key: string, value: unknown) {
  const doc = await device.getDoc(docId);
  const result = await device.commit(doc, 'test.edit', () => doc.getMap('items').set(key, value));
  expect(result.isOk()).toBe(true);
}

async function items(device: Device, docId: string) {
  return (await device.getDoc(docId)).getMap('items').toJSON();
}

/** Runs one session on each device over a link in memory; gives both results and what each sent. */
async function sync(a: Device, b: Device) {
  const link = joinSessions();
  const sessionA = a.createLanSession(link.channels[0], a.store);
  const sessionB = b.createLanSession(link.channels[1], b.store);
  link.attach(sessionA, sessionB);
  return { results: await Promise.all([sessionA.done, sessionB.done]), sent: link.sent };
}

async function blob(text: string) {
  const bytes = new TextEncoder().encode(text);
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return { bytes, hash: Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('') };
}

describe('two sessions', () => {
  it('with the same documents and no blobs exchange nothing but their lists, and both count zeros', async () => {
    const a = await lanDevice('a');
    const b = await lanDevice('b');
    await edit(a, 'workspace', 'x', 1);
    await b.importUpdates('workspace', [(await a.getDoc('workspace')).export({ mode: 'snapshot' })]);

    const { results, sent } = await sync(a, b);
    expect(results).toEqual([ZERO, ZERO]);
    expect(sent).toEqual([
      ['hello', 'blob-have', 'blob-want', 'bye'],
      ['hello', 'blob-have', 'blob-want', 'bye'],
    ]);
  });

  it('send a document only one side holds as a snapshot, and updates where both edited', async () => {
    const a = await lanDevice('a');
    const b = await lanDevice('b');
    await edit(a, 'workspace', 'base', 0);
    await b.importUpdates('workspace', [(await a.getDoc('workspace')).export({ mode: 'snapshot' })]);
    await edit(a, 'workspace', 'fromA', 1);
    await edit(b, 'workspace', 'fromB', 2);
    await edit(a, 'ann:d1', 'note', 'only on a');

    const { results } = await sync(a, b);
    expect(results).toEqual([
      { ...ZERO, docsReceived: 1, docsSent: 2 },
      { ...ZERO, docsReceived: 2, docsSent: 1 },
    ]);
    for (const device of [a, b]) {
      expect(await items(device, 'workspace')).toEqual({ base: 0, fromA: 1, fromB: 2 });
      expect(await items(device, 'ann:d1')).toEqual({ note: 'only on a' });
    }
    expect((await b.listDocIds()).sort()).toEqual(['ann:d1', 'workspace']);
  });

  it('exchange the blobs each lacks, and count one whose bytes do not match its hash without storing it', async () => {
    const a = await lanDevice('a');
    const b = await lanDevice('b');
    const good = await blob('slides.pdf');
    const onB = await blob('notes.pdf');
    const forged = await blob('what the hash says');
    expect(await a.blobs.putVerified(good.hash, good.bytes, 'application/pdf')).toBe(true);
    expect(await b.blobs.putVerified(onB.hash, onB.bytes, 'application/pdf')).toBe(true);
    // Storage that lies: bytes under another content's hash.
    await a.db.put('blobs', { hash: forged.hash, bytes: good.bytes, mime: 'image/png', size: good.bytes.length });

    const { results } = await sync(a, b);
    expect(results).toEqual([
      { ...ZERO, blobsReceived: 1, blobsSent: 2 },
      { ...ZERO, blobsReceived: 2, blobsSent: 1 },
    ]);
    expect((await b.listBlobHashes()).sort()).toEqual([good.hash, onB.hash].sort());
    expect(await a.getBlobRecord(onB.hash)).toMatchObject({ mime: 'application/pdf', size: onB.bytes.length });
  });
});

/**
 * A session against a peer that the test scripts message by message. `store` changes what the
 * device's store does; `sent` lists the types sent, `messages` the messages themselves.
 */
async function scripted({ role = 'responder', store = {} }: { role?: LanSessionRole; store?: Partial<LanStore> } = {}) {
  const device = await lanDevice('a');
  const sent: string[] = [];
  const messages: LanMessage[] = [];
  let closed = 0;
  const channel: LanChannel = {
    send: (message) => {
      sent.push(message.t);
      messages.push(message);
    },
    close: () => (closed += 1),
  };
  const session = device.createLanSession(channel, { ...device.store, ...store }, role);
  const settled = { value: false };
  session.done.then(
    () => (settled.value = true),
    () => (settled.value = true),
  );
  const peer = (...messages: ReceivedLanMessage[]) => messages.forEach((message) => session.onMessage(message));
  return { device, session, sent, messages, closed: () => closed, settled, peer };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 50));

describe('one session', () => {
  it('finishes when a peer said bye early, once its own part is done', async () => {
    const s = await scripted();
    await edit(s.device, 'workspace', 'x', 1);
    s.peer({ t: 'hello', docs: [] }, { t: 'bye' }, { t: 'blob-have', hashes: [] }, { t: 'doc-request' });
    await settle();
    expect(s.settled.value).toBe(false);
    s.peer({ t: 'blob-want', hashes: [] });
    expect(await s.session.done).toEqual({ ...ZERO, docsSent: 1 });
    expect(s.sent).toEqual(['hello', 'doc-update', 'blob-have', 'blob-want', 'bye']);
    expect(s.closed()).toBe(1);
  });

  it('fulfils with the counts so far when the connection closes before bye went both ways, sending nothing more', async () => {
    const s = await scripted();
    await edit(s.device, 'workspace', 'x', 1);
    s.peer({ t: 'hello', docs: [] });
    s.session.onClose();
    expect(await s.session.done).toEqual({ ...ZERO, docsSent: 1 });
    s.peer({ t: 'blob-have', hashes: [] });
    await settle();
    expect(s.sent).toEqual(['hello', 'doc-update', 'blob-have', 'blob-want']);
    expect(s.closed()).toBe(0);
  });

  it.each(['a close', 'both byes'])('stays fulfilled when a message after %s fails', async (how) => {
    const s = await scripted();
    // A loaded document gives the finishing write some work, during which the next message runs.
    await edit(s.device, 'workspace', 'x', 1);
    s.peer({ t: 'hello', docs: [] }, { t: 'blob-have', hashes: [] }, { t: 'blob-want', hashes: [] });
    if (how === 'a close') s.session.onClose();
    else s.peer({ t: 'bye' });
    s.peer({ t: 'hello' });
    expect(await s.session.done).toEqual({ ...ZERO, docsSent: 1 });
  });

  it('waits for the wanted blobs before it says bye', async () => {
    const s = await scripted();
    const wanted = await blob('lecture 3');
    s.peer({ t: 'hello', docs: [] }, { t: 'blob-have', hashes: [wanted.hash] }, { t: 'blob-want', hashes: ['unknown'] }, { t: 'bye' });
    await settle();
    expect(s.sent).toEqual(['hello', 'blob-have', 'blob-want']);
    s.peer({ t: 'blob-data', hash: wanted.hash, mime: 'text/plain', bytes: toBase64(wanted.bytes) });
    expect(await s.session.done).toEqual({ ...ZERO, blobsReceived: 1 });
    expect(s.sent.at(-1)).toBe('bye');
  });

  it.each<[string, ReceivedLanMessage]>([
    ['a hello without docs', { t: 'hello' }],
    ['a hello with a version that is not base64', { t: 'hello', docs: [{ doc_id: 'workspace', vv: '%%' }] }],
    ['a doc-update that does not import', { t: 'doc-update', doc_id: 'workspace', mode: 'update', payload: toBase64(new Uint8Array([1, 2, 3])) }],
    ['a blob-have without hashes', { t: 'blob-have' }],
    ['a blob-data without bytes', { t: 'blob-data', hash: 'h', mime: 'text/plain' }],
  ])('rejects on %s and goes on with the next message', async (_, message) => {
    const s = await scripted();
    s.peer(message, { t: 'hello', docs: [] });
    await expect(s.session.done).rejects.toBeInstanceOf(Error);
    await settle();
    expect(s.sent).toContain('blob-have');
  });

  it('fails at the first message when its own hello could not be gathered; a close alone settles nothing', async () => {
    const device = await lanDevice('a');
    const failing = { ...device.store, listDocIds: () => Promise.reject(new Error('storage gone')) };
    const sent: string[] = [];
    const session = device.createLanSession({ send: (message) => sent.push(message.t), close: () => {} }, failing);
    let settled = false;
    session.done.then(
      () => (settled = true),
      () => (settled = true),
    );
    session.onClose();
    await settle();
    expect(settled).toBe(false);

    session.onMessage({ t: 'hello', docs: [] });
    await expect(session.done).rejects.toThrow('storage gone');
    expect(sent).toEqual([]);
  });
});

describe('a burst of documents', () => {
  it('is imported in batches, each document counted and failing on its own, in the order sent', async () => {
    const device = await lanDevice('a');
    const batches: number[] = [];
    const store = {
      ...device.store,
      importDocs: (batch: Parameters<typeof device.store.importDocs>[0]) => {
        batches.push(batch.length);
        return device.store.importDocs(batch);
      },
    };
    const session = device.createLanSession({ send: () => {}, close: () => {} }, store);
    const update = (i: number) => {
      const doc = new LoroDoc();
      doc.getMap('items').set('i', i);
      return { t: 'doc-update', doc_id: `ann:d${i}`, mode: 'snapshot', payload: toBase64(doc.export({ mode: 'snapshot' })) };
    };
    const burst: ReceivedLanMessage[] = Array.from({ length: 30 }, (_, i) => update(i));
    burst[10] = { ...burst[10]!, payload: '%%' };
    burst[20] = { ...burst[20]!, payload: toBase64(new Uint8Array([1, 2, 3])) };
    for (const message of [{ t: 'hello', docs: [] }, ...burst, { t: 'blob-have', hashes: [] }]) session.onMessage(message);
    session.onClose();

    // The first failure in the order sent is the session's, though both came in one batch.
    await expect(session.done).rejects.toThrow('Invalid base64 text');
    // The first waits alone; the rest queue up behind its write.
    expect(batches).toEqual([1, 28]);
    const stored = await device.listDocIds();
    for (let i = 0; i < 30; i++) expect(stored.includes(`ann:d${i}`)).toBe(i !== 10 && i !== 20);
    expect(await items(device, 'ann:d29')).toEqual({ i: 29 });
  });

  it('ends at the close: a document that came after it is not counted, and its failure does not count', async () => {
    const s = await scripted();
    const doc = new LoroDoc();
    doc.getMap('items').set('x', 1);
    s.peer({ t: 'hello', docs: [] }, { t: 'doc-update', doc_id: 'ann:d', mode: 'snapshot', payload: toBase64(doc.export({ mode: 'snapshot' })) });
    s.session.onClose();
    s.peer({ t: 'doc-update', doc_id: 'ann:e', mode: 'update', payload: toBase64(new Uint8Array([1, 2, 3])) });
    expect(await s.session.done).toEqual({ ...ZERO, docsReceived: 1 });
  });
});

describe('storage writes', () => {
  /** A session whose blob writes wait until the test lets each one end. */
  async function withHeldWrites() {
    const device = await lanDevice('a');
    const writes: { hash: string; end: (error?: Error) => void }[] = [];
    const store = {
      ...device.store,
      putBlob: (hash: string) =>
        new Promise<void>((resolve, reject) => writes.push({ hash, end: (error) => (error ? reject(error) : resolve()) })),
    };
    const sent: string[] = [];
    const session = device.createLanSession({ send: (message) => sent.push(message.t), close: () => {} }, store);
    const blobData = (hash: string) => ({ t: 'blob-data', hash, mime: 'text/plain', bytes: toBase64(new TextEncoder().encode(hash)) });
    return { session, sent, writes, blobData };
  }

  it('of blobs run while the next messages are handled, two at a time, and bye waits until every wanted blob is stored', async () => {
    const { session, sent, writes, blobData } = await withHeldWrites();
    const hashes = ['h1', 'h2', 'h3'];
    for (const message of [{ t: 'hello', docs: [] }, { t: 'blob-have', hashes }, { t: 'blob-want', hashes: [] }, ...hashes.map(blobData)])
      session.onMessage(message);
    await settle();
    expect(writes.map(({ hash }) => hash)).toEqual(['h1', 'h2']);

    writes[1]!.end();
    await settle();
    expect(writes.map(({ hash }) => hash)).toEqual(['h1', 'h2', 'h3']);
    writes[2]!.end();
    await settle();
    expect(sent).not.toContain('bye');

    writes[0]!.end();
    await settle();
    expect(sent.at(-1)).toBe('bye');
    session.onMessage({ t: 'bye' });
    expect(await session.done).toEqual({ ...ZERO, blobsReceived: 3 });
  });

  it('of documents let blob-have be answered meanwhile, and bye waits until they are stored', async () => {
    const device = await lanDevice('a');
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const store = {
      ...device.store,
      importDocs: async (batch: Parameters<typeof device.store.importDocs>[0]) => {
        await held;
        return device.store.importDocs(batch);
      },
    };
    const sent: string[] = [];
    const session = device.createLanSession({ send: (message) => sent.push(message.t), close: () => {} }, store);
    const doc = new LoroDoc();
    doc.getMap('items').set('x', 1);
    const update = { t: 'doc-update', doc_id: 'ann:d', mode: 'snapshot', payload: toBase64(doc.export({ mode: 'snapshot' })) };
    for (const message of [{ t: 'hello', docs: [] }, update, { t: 'blob-have', hashes: [] }, { t: 'blob-want', hashes: [] }, { t: 'bye' }])
      session.onMessage(message);
    await settle();
    expect(sent).toEqual(['hello', 'blob-have', 'blob-want']);

    release();
    expect(await session.done).toEqual({ ...ZERO, docsReceived: 1 });
    expect(sent.at(-1)).toBe('bye');
    expect(await items(device, 'ann:d')).toEqual({ x: 1 });
  });

  it.each([
    ['fulfils with the blob counted', undefined],
    ['rejects with the failure', new Error('disk full')],
  ])('of a blob still under way at a close: the session %s once it ends', async (_, failure) => {
    const { session, writes, blobData } = await withHeldWrites();
    session.onMessage({ t: 'hello', docs: [] });
    session.onMessage(blobData('h1'));
    session.onClose();
    let settled = false;
    session.done.then(
      () => (settled = true),
      () => (settled = true),
    );
    await settle();
    expect(settled).toBe(false);

    writes[0]!.end(failure);
    if (failure) await expect(session.done).rejects.toThrow('disk full');
    else expect(await session.done).toEqual({ ...ZERO, blobsReceived: 1 });
  });
});

describe('the store adapter', () => {
  it('reads a blob only once the sender has room for it', async () => {
    const a = await lanDevice('a');
    const stored = await blob('handout');
    expect(await a.blobs.putVerified(stored.hash, stored.bytes, 'application/pdf')).toBe(true);
    let makeRoom!: () => void;
    const room = new Promise<void>((resolve) => (makeRoom = resolve));
    const store = a.lanStoreAdapter('a-device', () => room);
    let read = false;
    const reading = store.getBlob(stored.hash).then((result) => {
      read = true;
      return result;
    });
    await settle();
    expect(read).toBe(false);
    makeRoom();
    expect(await reading).toMatchObject({ mime: 'application/pdf' });
  });

  it('offers nothing to a peer that is level or ahead, an update to one behind, a snapshot to one without', async () => {
    const a = await lanDevice('a');
    await edit(a, 'workspace', 'x', 1);
    const doc = await a.getDoc('workspace');
    const behind = doc.oplogVersion().encode();
    await edit(a, 'workspace', 'y', 2);
    const ahead = new LoroDoc();
    ahead.import(doc.export({ mode: 'snapshot' }));
    ahead.setPeerId('5');
    ahead.getMap('items').set('z', 3);

    expect(await a.store.exportSince('workspace', doc.oplogVersion().encode())).toBeNull();
    expect(await a.store.exportSince('workspace', ahead.oplogVersion().encode())).toBeNull();
    expect((await a.store.exportSince('workspace', behind))?.mode).toBe('update');
    expect((await a.store.exportSince('workspace', null))?.mode).toBe('snapshot');
  });

  it('offers only what storage holds: a refused write stays behind until it is stored', async () => {
    const a = await lanDevice('a');
    await edit(a, 'workspace', 'stored', 1);
    const doc = await a.getDoc('workspace');
    const level = doc.oplogVersion().encode();
    const add = IDBObjectStore.prototype.add;
    const refusing = vi.spyOn(IDBObjectStore.prototype, 'add').mockImplementation(function (this: IDBObjectStore, ...args) {
      if (this.name === 'doc_updates') throw new DOMException('The storage is full', 'QuotaExceededError');
      return add.apply(this, args);
    });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect((await a.commit(doc, 'test.edit', () => doc.getMap('items').set('unstored', 2))).isErr()).toBe(true);

    const received = (exported: { bytes: Uint8Array } | null) => {
      const copy = new LoroDoc();
      if (exported) copy.import(exported.bytes);
      return copy.getMap('items').toJSON();
    };
    expect(await a.store.exportSince('workspace', level)).toBeNull();
    expect(received(await a.store.exportSince('workspace', null))).toEqual({ stored: 1 });

    refusing.mockRestore();
    await a.flushDocs();
    expect(received(await a.store.exportSince('workspace', null))).toEqual({ stored: 1, unstored: 2 });
    vi.restoreAllMocks();
  });
});

describe('a connection that ends before bye went both ways', () => {
  const want = 'f'.repeat(64);
  // What the peer sent before its connection ended, as in each broken ending seen in the field.
  it.each<[string, ReceivedLanMessage[], Partial<LanSyncResult>]>([
    ['closed at once', [], {}],
    ['closed after its hello', [{ t: 'hello', docs: [] }], { docsSent: 1 }],
    ['closed after our blob-want', [{ t: 'hello', docs: [] }, { t: 'blob-have', hashes: [want] }], { docsSent: 1 }],
    ['sent bye before serving its offers', [{ t: 'hello', docs: [] }, { t: 'bye' }], { docsSent: 1 }],
  ])('%s: fails the opening side with "LAN sync interrupted"; the answering side keeps its counts', async (_, messages, counts) => {
    for (const role of ['initiator', 'responder'] as const) {
      const s = await scripted({ role });
      await edit(s.device, 'workspace', 'x', 1);
      s.peer(...messages);
      s.session.onClose();
      if (role === 'initiator') await expect(s.session.done).rejects.toThrow(new Error('LAN sync interrupted'));
      else expect(await s.session.done).toEqual({ ...ZERO, ...counts });
      expect(s.closed()).toBe(0);
    }
  });

  it('on the opening side reports an earlier failure, not the end', async () => {
    const s = await scripted({ role: 'initiator' });
    s.peer({ t: 'hello' });
    s.session.onClose();
    await expect(s.session.done).rejects.toThrow('A "hello" message without a valid "docs"');
  });

  it('on the opening side reports its own hello that could not be gathered', async () => {
    const s = await scripted({ role: 'initiator', store: { listDocIds: () => Promise.reject(new Error('storage gone')) } });
    s.session.onClose();
    await expect(s.session.done).rejects.toThrow('storage gone');
  });

  it('fulfils the opening side once bye went both ways, and a close after that changes nothing', async () => {
    const s = await scripted({ role: 'initiator' });
    s.peer({ t: 'hello', docs: [] }, { t: 'blob-have', hashes: [] }, { t: 'blob-want', hashes: [] }, { t: 'bye' });
    s.session.onClose();
    expect(await s.session.done).toEqual(ZERO);
    expect(s.sent.at(-1)).toBe('bye');
  });
});

describe('blobs asked of this side', () => {
  /** A store that holds `held` small blobs plus a blob of `size` zero bytes under `bigHash`. */
  async function holding(size: number, role: LanSessionRole = 'responder') {
    const bigHash = 'b'.repeat(64);
    const small = [await blob('one'), await blob('two')];
    const s = await scripted({
      role,
      store: {
        listBlobHashes: async () => [small[0]!.hash, bigHash, small[1]!.hash],
        getBlob: async (hash) =>
          hash === bigHash ? { bytes: new Uint8Array(size), mime: 'application/pdf' } : { bytes: small.find((b) => b.hash === hash)!.bytes, mime: 'text/plain' },
      },
    });
    return { s, small, bigHash };
  }

  const blobData = (messages: LanMessage[]) =>
    messages.flatMap((message) => (message.t === 'blob-data' ? [{ hash: message.hash, length: message.bytes.length }] : []));

  it('sends one whose message would pass the limit as an empty stand-in after every other one, sent whole, and counts it', async () => {
    // Three bytes more than fit: the message is four characters above the limit.
    const size = ((LAN_MESSAGE_LIMIT - blobDataLength('b'.repeat(64), 'application/pdf', 0)) / 4) * 3 + 3;
    const { s, small, bigHash } = await holding(size);
    s.peer({ t: 'hello', docs: [] }, { t: 'blob-have', hashes: [] }, { t: 'blob-want', hashes: [small[0]!.hash, bigHash, small[1]!.hash] }, { t: 'bye' });
    expect(await s.session.done).toEqual({ ...ZERO, blobsSent: 2, blobsTooLarge: 1 });
    expect(blobData(s.messages)).toEqual([
      { hash: small[0]!.hash, length: 4 },
      { hash: small[1]!.hash, length: 4 },
      { hash: bigHash, length: 0 },
    ]);
  });

  it('sends one whose message just fits whole', async () => {
    const size = Math.floor((LAN_MESSAGE_LIMIT - blobDataLength('b'.repeat(64), 'application/pdf', 0)) / 4) * 3;
    expect(blobDataLength('b'.repeat(64), 'application/pdf', size)).toBeLessThanOrEqual(LAN_MESSAGE_LIMIT);
    const { s, bigHash } = await holding(size);
    s.peer({ t: 'hello', docs: [] }, { t: 'blob-have', hashes: [] }, { t: 'blob-want', hashes: [bigHash] }, { t: 'bye' });
    expect(await s.session.done).toEqual({ ...ZERO, blobsSent: 1 });
    const [sent] = blobData(s.messages);
    expect(sent!.length).toBe(4 * (size / 3));
    expect(JSON.stringify(s.messages.find((message) => message.t === 'blob-data')).length).toBe(blobDataLength(bigHash, 'application/pdf', size));
  });

  it('sends each offered blob once, however often it is asked for, and nothing it did not offer', async () => {
    const { s, small, bigHash } = await holding(10);
    const [one, two] = small.map((b) => b.hash) as [string, string];
    // Asked before this side offered anything: nothing goes.
    s.peer({ t: 'blob-want', hashes: [one] }, { t: 'hello', docs: [] }, { t: 'blob-have', hashes: [] });
    s.peer({ t: 'blob-want', hashes: Array.from({ length: 400 }, () => one) });
    for (let i = 0; i < 200; i++) s.peer({ t: 'blob-want', hashes: [one, 'not offered'] });
    s.peer({ t: 'blob-want', hashes: [two, bigHash, two] }, { t: 'bye' });
    expect(await s.session.done).toEqual({ ...ZERO, blobsSent: 3 });
    expect(blobData(s.messages).map(({ hash }) => hash)).toEqual([one, two, bigHash]);
  });

  it('lets two sessions finish with bye both ways when one holds a blob too large to travel; the other stores the rest', async () => {
    const a = await lanDevice('a');
    const b = await lanDevice('b');
    const small = await blob('chapter 1');
    expect(await a.blobs.putVerified(small.hash, small.bytes, 'application/pdf')).toBe(true);
    const bigHash = 'c'.repeat(64);
    const storeA: LanStore = {
      ...a.store,
      listBlobHashes: async () => [bigHash, small.hash],
      getBlob: async (hash) => (hash === bigHash ? { bytes: new Uint8Array(LAN_MESSAGE_LIMIT), mime: 'video/mp4' } : a.store.getBlob(hash)),
    };
    const link = joinSessions();
    const sessionA = a.createLanSession(link.channels[0], storeA, 'initiator');
    const sessionB = b.createLanSession(link.channels[1], b.store);
    link.attach(sessionA, sessionB);
    expect(await Promise.all([sessionA.done, sessionB.done])).toEqual([
      { ...ZERO, blobsSent: 1, blobsTooLarge: 1 },
      { ...ZERO, blobsReceived: 1, blobsTooLarge: 1 },
    ]);
    expect(link.sent[0].at(-1)).toBe('bye');
    expect(link.sent[1].at(-1)).toBe('bye');
    expect(await b.listBlobHashes()).toEqual([small.hash]);
  });

  it('takes a blob-data of the empty blob as the empty blob, not as a stand-in', async () => {
    const s = await scripted();
    s.peer({ t: 'hello', docs: [] }, { t: 'blob-have', hashes: [EMPTY_BLOB_HASH] }, { t: 'blob-want', hashes: [] });
    s.peer({ t: 'blob-data', hash: EMPTY_BLOB_HASH, mime: 'text/plain', bytes: '' }, { t: 'bye' });
    expect(await s.session.done).toEqual({ ...ZERO, blobsReceived: 1 });
    expect(await s.device.listBlobHashes()).toEqual([EMPTY_BLOB_HASH]);
  });
});

describe('the first failure', () => {
  it.each([
    ['a blob write', (hash: string) => ({ t: 'blob-data', hash, mime: 'text/plain', bytes: toBase64(new TextEncoder().encode(hash)) })],
    ['a document import', (docId: string) => ({ t: 'doc-update', doc_id: docId, mode: 'snapshot', payload: toBase64(new Uint8Array([1])) })],
  ])('is the one reported when %s that fails late came before a message that fails at once', async (_, first) => {
    const gate: { open?: () => void } = {};
    const held = new Promise<void>((resolve) => (gate.open = resolve));
    const s = await scripted({
      store: {
        putBlob: async () => {
          await held;
          throw new Error('first: disk full');
        },
        importDocs: async (batch) => {
          await held;
          return batch.map(() => ({ error: new Error('first: import failed') }));
        },
      },
    });
    s.peer({ t: 'hello', docs: [] }, first('x'), { t: 'blob-have' });
    await settle();
    expect(s.settled.value).toBe(false);
    gate.open!();
    await expect(s.session.done).rejects.toThrow(/^first: /);
  });

  it('is a later message once the earlier write has succeeded', async () => {
    const gate: { open?: () => void } = {};
    const held = new Promise<void>((resolve) => (gate.open = resolve));
    const s = await scripted({ store: { putBlob: () => held } });
    s.peer({ t: 'hello', docs: [] }, { t: 'blob-data', hash: 'h', mime: 'text/plain', bytes: '' }, { t: 'blob-have' });
    s.peer({ t: 'blob-data', hash: 'h', mime: 'text/plain', bytes: 'AAAA' }, { t: 'blob-have' });
    await settle();
    gate.open!();
    await expect(s.session.done).rejects.toThrow('A "blob-have" message without a valid "hashes"');
  });
});

describe('a batch of documents', () => {
  it('holds at most 16 Mi characters of payloads; one payload above that goes alone', async () => {
    const Mi = 1024 * 1024;
    const batches: number[][] = [];
    const gate: { open?: () => void } = {};
    const held = new Promise<void>((resolve) => (gate.open = resolve));
    const s = await scripted({
      store: {
        importDocs: async (batch) => {
          batches.push(batch.map(({ bytes }) => (bytes.length / 3) * 4));
          // The first batch is held until every update has come, so the rest queue up behind it.
          await held;
          return batch.map(() => null);
        },
      },
    });
    const update = (chars: number, i: number) => ({ t: 'doc-update', doc_id: `ann:d${i}`, mode: 'update', payload: 'A'.repeat(chars) });
    const sizes = [4, 10 * Mi, 6 * Mi, 4, 20 * Mi, 8 * Mi, 8 * Mi];
    s.peer({ t: 'hello', docs: [] }, ...sizes.map(update), { t: 'blob-have', hashes: [] }, { t: 'blob-want', hashes: [] }, { t: 'bye' });
    await settle();
    gate.open!();
    expect(await s.session.done).toEqual({ ...ZERO, docsReceived: sizes.length });
    expect(batches).toEqual([[4], [10 * Mi, 6 * Mi], [4], [20 * Mi], [8 * Mi, 8 * Mi]]);
  });
});

describe('room for more', () => {
  const Mi = 1024 * 1024;

  it('holds at most its bound and one message of a burst against slow storage, and lets the sender on as writes end', async () => {
    const size = 6 * Mi;
    // Each write takes a few milliseconds; what the store has finished is counted as it ends.
    let storedChars = 0;
    const docsStored: string[] = [];
    const blobsStored: string[] = [];
    const slowly = () => new Promise((resolve) => setTimeout(resolve, 5));
    const s = await scripted({
      store: {
        importDocs: async (batch) => {
          await slowly();
          for (const { docId, bytes } of batch) {
            docsStored.push(docId);
            storedChars += (bytes.length / 3) * 4;
          }
          return batch.map(() => null);
        },
        putBlob: async (hash, _mime, bytes) => {
          await slowly();
          blobsStored.push(hash);
          storedChars += (bytes.length / 3) * 4;
        },
      },
    });
    const hashes = Array.from({ length: 12 }, (_, i) => `h${i}`);
    const burst = hashes.flatMap((hash, i) => [
      { t: 'doc-update', doc_id: `ann:d${i}`, mode: 'update', payload: 'A'.repeat(size) },
      { t: 'blob-data', hash, mime: 'application/pdf', bytes: 'B'.repeat(size) },
    ]);

    // A connection that reads on only once the session has room, as the program's does.
    let handedChars = 0;
    let peak = 0;
    let waited = 0;
    for (const message of [{ t: 'hello', docs: [] }, { t: 'blob-have', hashes }, { t: 'blob-want', hashes: [] }, ...burst, { t: 'bye' }]) {
      const chars = message.t === 'doc-update' || message.t === 'blob-data' ? size : 0;
      handedChars += chars;
      peak = Math.max(peak, handedChars - storedChars);
      let roomNow = false;
      const room = s.session.onMessage(message).then(() => (roomNow = true));
      await Promise.resolve();
      if (!roomNow) waited += 1;
      await room;
    }

    expect(peak).toBeLessThanOrEqual(HELD_CHARS + size);
    // The burst is twice the bound: the sender must have waited, and more than once.
    expect(burst.length * size).toBeGreaterThan(2 * HELD_CHARS);
    expect(waited).toBeGreaterThan(1);
    expect(await s.session.done).toEqual({ ...ZERO, docsReceived: 12, blobsReceived: 12 });
    expect(docsStored).toEqual(hashes.map((_, i) => `ann:d${i}`));
    expect([...blobsStored].sort()).toEqual([...hashes].sort());
    expect(s.sent.at(-1)).toBe('bye');
  });

  it('is there at once for messages that storage does not hold, and while held writes stay below the bound', async () => {
    const s = await scripted({ store: { putBlob: () => new Promise(() => {}) } });
    const settledAtOnce = async (message: ReceivedLanMessage) => {
      let roomNow = false;
      void s.session.onMessage(message).then(() => (roomNow = true));
      await Promise.resolve();
      return roomNow;
    };
    expect(await settledAtOnce({ t: 'hello', docs: [] })).toBe(true);
    // Blob writes that never end hold their messages: room comes while they are below the bound.
    // Two of them stay below the bound, a third goes past it.
    const size = HELD_CHARS / 2 - 1024;
    const blobData = (i: number) => ({ t: 'blob-data', hash: `h${i}`, mime: 'application/pdf', bytes: 'B'.repeat(size) });
    expect(await settledAtOnce(blobData(0))).toBe(true);
    expect(await settledAtOnce(blobData(1))).toBe(true);
    expect(await settledAtOnce(blobData(2))).toBe(false);
    expect(await settledAtOnce({ t: 'doc-request' })).toBe(false);
  });
});
