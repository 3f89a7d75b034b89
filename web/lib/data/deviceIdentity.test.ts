import { IDBFactory } from 'fake-indexeddb';
import { LoroDoc, LoroMap } from 'loro-crdt';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../desktop/testing/fakeBridge';
import { fakeWebLocks, freshPage } from './testing/freshPage';

/**
 * Boots a page over the storage: publishes the identity, as the boot does. The earlier pages of
 * the test are gone, unless this one opens `alongside` them.
 */
async function boot(
  storage: IDBFactory,
  beforePublish?: (docStore: typeof import('./docStore')) => Promise<void>,
  { alongside = false } = {},
) {
  const locks = fakeWebLocks({ alongside });
  freshPage(storage);
  const docStore = await import('./docStore');
  await beforePublish?.(docStore);
  const { publishDeviceIdentity } = await import('./deviceIdentity');
  expect((await publishDeviceIdentity()).isOk()).toBe(true);
  const doc = await docStore.getDoc('workspace');
  const { readMeta } = await import('./meta');
  const { commit } = await import('./commit');
  const edit = async (key: string) => {
    expect((await commit(doc, `course.add: ${key}`, () => doc.getMap('courses').set(key, key))).isOk()).toBe(true);
  };
  return {
    doc,
    edit,
    close: locks.close,
    peerId: doc.peerIdStr,
    deviceId: await readMeta('deviceId'),
    bootToken: await readMeta('bootToken'),
    registry: (await readMeta('peerRegistry')) as Record<string, unknown> | undefined,
  };
}

/** The workspace as a reload would read it; throws when its rows do not load. */
async function storedWorkspace(storage: IDBFactory): Promise<LoroDoc> {
  freshPage(storage);
  const [stored] = await (await import('./docRows')).readDocRows(['workspace']);
  const doc = new LoroDoc();
  doc.importBatch([...(stored!.snapshot ? [stored!.snapshot] : []), ...stored!.updates]);
  return doc;
}

/** A byte-for-byte copy of every store, as when a data folder is copied to a second machine. */
async function copyStorage(source: IDBFactory): Promise<IDBFactory> {
  freshPage(source);
  const from = await (await import('./db')).openDb();
  const stores = ['docs', 'doc_updates', 'blobs', 'sync_state', 'meta'] as const;
  const rows = await Promise.all(stores.map((name) => from.getAll(name)));
  const target = freshPage(new IDBFactory());
  const to = await (await import('./db')).openDb();
  for (const [i, name] of stores.entries()) for (const row of rows[i]!) await to.put(name, row as never);
  return target;
}

beforeEach(() => {
  fakeWebLocks();
});

afterEach(() => {
  vi.doUnmock('./meta');
  vi.doUnmock('./docRows');
});

/** Fails the next write of the boot token into `meta`, after the workspace took it. */
function failBootTokenWrite(): void {
  vi.doMock('./meta', async (importOriginal) => {
    const real = await importOriginal<typeof import('./meta')>();
    const writeMeta = vi.fn(real.writeMeta);
    writeMeta.mockImplementation((key, value) =>
      key === 'bootToken' ? Promise.reject(new Error('QuotaExceededError')) : real.writeMeta(key, value),
    );
    return { ...real, writeMeta };
  });
}

/** Fails the commit's write into the workspace's update rows once; the timed retry stores it. */
function failWorkspaceWrite(): void {
  vi.doMock('./docRows', async (importOriginal) => {
    const real = await importOriginal<typeof import('./docRows')>();
    const append = vi.fn(real.appendUpdateRows);
    append.mockRejectedValueOnce(new Error('QuotaExceededError'));
    return { ...real, appendUpdateRows: append };
  });
}

describe('publishDeviceIdentity', () => {
  it('records this device under its peer id with the boot token it stored', async () => {
    const storage = new IDBFactory();
    const { doc, peerId, bootToken } = await boot(storage);
    const entry = doc.getMap('devices').get(peerId);
    expect(entry).toBeInstanceOf(LoroMap);
    expect((entry as LoroMap).toJSON()).toEqual({ name: 'Velmora device', kind: 'desktop', boot_token: bootToken });
    expect(doc.getAllChanges().get(peerId)?.at(-1)?.message).toBe('device.publish: Velmora device');
  });

  it('takes the computer\'s name inside the desktop shell, and the fixed name when the shell cannot tell', async () => {
    for (const [answer, expected] of [
      [() => ['Ana laptop', 4100], 'Ana laptop'],
      [() => ['', 0], 'Velmora device'],
      [() => Promise.reject('Command p2p_info not found'), 'Velmora device'],
    ] as const) {
      installFakeBridge({ p2p_info: answer });
      const { doc, peerId } = await boot(new IDBFactory());
      expect((doc.getMap('devices').get(peerId) as LoroMap).get('name')).toBe(expected);
      expect(doc.getAllChanges().get(peerId)?.at(-1)?.message).toBe(`device.publish: ${expected}`);
      Reflect.deleteProperty(window, '__native__');
    }
  });

  it('keeps the device id across reboots of one storage', async () => {
    const storage = new IDBFactory();
    const first = await boot(storage);
    const second = await boot(storage);
    expect(second.deviceId).toBe(first.deviceId);
    expect(second.peerId).toBe(first.peerId);
    expect(second.bootToken).not.toBe(first.bootToken);
  });

  it('gives a copy of the storage a new peer id once it sees the other copy booted', async () => {
    const original = new IDBFactory();
    await boot(original);
    const copy = await copyStorage(original);

    const a = await boot(original);
    const fromA = a.doc.export({ mode: 'update' });
    // The copy's data access starts with the sync bootstrap, which brings in the other copy's edits.
    const b = await boot(copy, (docStore) => docStore.importUpdates('workspace', [fromA]));

    expect(b.deviceId).not.toBe(a.deviceId);
    expect(b.peerId).not.toBe(a.peerId);
    const entry = b.doc.getMap('devices').get(b.peerId) as LoroMap;
    expect(entry.get('boot_token')).toBe(b.bootToken);
  });
});

describe('pages of one storage open together', () => {
  it('edit as peers of their own, each page in the devices map, so that the stored workspace loads', async () => {
    const storage = new IDBFactory();
    const a = await boot(storage);
    const b = await boot(storage, undefined, { alongside: true });
    const { peerIdFor } = await import('./peerId');
    expect(a.peerId).toBe(peerIdFor(String(a.deviceId)));
    expect(b.peerId).not.toBe(a.peerId);
    expect(b.deviceId).toBe(a.deviceId);
    expect(b.registry?.[b.peerId]).toEqual({ name: 'Velmora device', kind: 'desktop', deviceId: a.deviceId, firstSeen: expect.any(String) });
    await a.edit('fromA');
    await b.edit('fromB');

    // A reloads while B stays open: the device's peer is free again and goes back to A.
    a.close();
    const again = await boot(storage, undefined, { alongside: true });
    expect(again.peerId).toBe(a.peerId);
    expect(again.deviceId).toBe(a.deviceId);
    await again.edit('againA');
    await b.edit('againB');
    // B reloads while A is open: it takes another peer of its own.
    b.close();
    const third = await boot(storage, undefined, { alongside: true });
    expect([a.peerId, b.peerId]).not.toContain(third.peerId);
    await third.edit('third');

    const stored = await storedWorkspace(storage);
    expect(stored.getMap('courses').toJSON()).toEqual({ fromA: 'fromA', fromB: 'fromB', againA: 'againA', againB: 'againB', third: 'third' });
    expect(Object.keys(stored.getMap('devices').toJSON()).sort()).toEqual([a.peerId, b.peerId, third.peerId].sort());
  });
});

describe('a boot interrupted between its writes', () => {
  it.each([
    ['the boot token is not stored after the workspace took it', failBootTokenWrite],
    ['the workspace write fails and is retried later', failWorkspaceWrite],
  ])('keeps the device id when %s', async (_, fail) => {
    const storage = new IDBFactory();
    const first = await boot(storage);

    fakeWebLocks();
    freshPage(storage);
    fail();
    const docStore = await import('./docStore');
    const { publishDeviceIdentity } = await import('./deviceIdentity');
    expect((await publishDeviceIdentity()).isErr()).toBe(true);
    // Whatever the failed boot left pending reaches storage, as the timed retry would do it.
    await docStore.flushDocs();
    vi.doUnmock('./meta');
    vi.doUnmock('./docRows');

    const next = await boot(storage);
    expect(next.deviceId).toBe(first.deviceId);
    expect(next.peerId).toBe(first.peerId);
  });
});
