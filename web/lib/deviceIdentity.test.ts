import { IDBFactory } from 'fake-indexeddb';
import { LoroMap } from 'loro-crdt';
import { beforeEach, describe, expect, it } from 'vitest';
import { fakeWebLocks, freshPage } from './testing/freshPage';

/** Boots a page over the storage: publishes the identity, as the boot does. */
async function boot(storage: IDBFactory, beforePublish?: (docStore: typeof import('./docStore')) => Promise<void>) {
  freshPage(storage);
  const docStore = await import('./docStore');
  await beforePublish?.(docStore);
  const { publishDeviceIdentity } = await import('./deviceIdentity');
  expect((await publishDeviceIdentity()).isOk()).toBe(true);
  const doc = await docStore.getDoc('workspace');
  const { readMeta } = await import('./meta');
  return { doc, peerId: doc.peerIdStr, deviceId: await readMeta('deviceId'), bootToken: await readMeta('bootToken') };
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

describe('publishDeviceIdentity', () => {
  it('records this device under its peer id with the boot token it stored', async () => {
    const storage = new IDBFactory();
    const { doc, peerId, bootToken } = await boot(storage);
    const entry = doc.getMap('devices').get(peerId);
    expect(entry).toBeInstanceOf(LoroMap);
    expect((entry as LoroMap).toJSON()).toEqual({ name: 'Velmora device', kind: 'desktop', boot_token: bootToken });
    expect(doc.getAllChanges().get(peerId)?.at(-1)?.message).toBe('device.publish: Velmora device');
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
