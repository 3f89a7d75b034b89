import { openDb, type SyncStateRow } from './db';

export async function readMeta(key: string): Promise<unknown> {
  const row = await (await openDb()).get('meta', key);
  return row?.value;
}

export async function writeMeta(key: string, value: unknown): Promise<void> {
  await (await openDb()).put('meta', { key, value });
}

export async function readSyncState(key: string): Promise<SyncStateRow | undefined> {
  return (await openDb()).get('sync_state', key);
}

export async function writeSyncState(row: SyncStateRow): Promise<void> {
  await (await openDb()).put('sync_state', row);
}
