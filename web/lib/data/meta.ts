import { inTransaction, openDb, type SyncStateRow } from './db';

export async function readMeta(key: string): Promise<unknown> {
  const row = await (await openDb()).get('meta', key);
  return row?.value;
}

export async function writeMeta(key: string, value: unknown): Promise<void> {
  await (await openDb()).put('meta', { key, value });
}

/** Stores several entries in one transaction: all of them or none; undefined values are removed. */
export async function writeMetaEntries(entries: Readonly<Record<string, unknown>>): Promise<void> {
  const tx = (await openDb()).transaction('meta', 'readwrite');
  await inTransaction(tx, () =>
    Promise.all(
      Object.entries(entries).map(([key, value]) =>
        value === undefined ? tx.store.delete(key) : tx.store.put({ key, value }),
      ),
    ),
  );
}

export async function readSyncState(key: string): Promise<SyncStateRow | undefined> {
  return (await openDb()).get('sync_state', key);
}

export async function writeSyncState(row: SyncStateRow): Promise<void> {
  await (await openDb()).put('sync_state', row);
}
