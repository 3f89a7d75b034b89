import { openDB, type DBSchema, type IDBPDatabase } from 'idb';

export const DB_NAME = 'velmora';
export const DB_VERSION = 1;

/** A document's compacted state: the CRDT snapshot, history included. */
export interface DocRow {
  readonly docId: string;
  readonly snapshot: Uint8Array;
  readonly savedAt: number;
}

/** One CRDT update appended after the snapshot; `seq` orders them across all documents. */
export interface DocUpdateRow {
  readonly seq?: number;
  readonly docId: string;
  readonly bytes: Uint8Array;
  readonly savedAt: number;
}

/** A stored blob as its readers get it. */
export interface BlobRecord {
  readonly hash: string;
  readonly bytes: Uint8Array;
  readonly mime: string;
  readonly size: number;
}

/**
 * A blob's row as stored. Its bytes are written as a `Blob`, which the engine keeps in a file of
 * its own instead of inside the database's pages (several times faster for large files); rows
 * written as a byte array, earlier or where an engine refused the `Blob`, read the same.
 */
export interface BlobRow extends Omit<BlobRecord, 'bytes'> {
  readonly bytes: Blob | Uint8Array;
}

/** What the server sync remembers of one document, under "http:" and the document id. */
export interface SyncStateRow {
  readonly key: string;
  readonly cursor?: unknown;
  readonly lastPushedVV?: Uint8Array;
  readonly lastSyncAt?: number;
}

export interface MetaRow {
  readonly key: string;
  readonly value: unknown;
}

export interface VelmoraDb extends DBSchema {
  docs: { key: string; value: DocRow };
  doc_updates: { key: number; value: DocUpdateRow; indexes: { docId: string } };
  blobs: { key: string; value: BlobRow };
  sync_state: { key: string; value: SyncStateRow };
  meta: { key: string; value: MetaRow };
}

export type Db = IDBPDatabase<VelmoraDb>;

let opening: Promise<Db> | null = null;

/** The page's one connection; a failed open is forgotten so that the next access tries again. */
export function openDb(): Promise<Db> {
  opening ??= openDB<VelmoraDb>(DB_NAME, DB_VERSION, {
    upgrade(db) {
      db.createObjectStore('docs', { keyPath: 'docId' });
      const updates = db.createObjectStore('doc_updates', { keyPath: 'seq', autoIncrement: true });
      updates.createIndex('docId', 'docId');
      db.createObjectStore('blobs', { keyPath: 'hash' });
      db.createObjectStore('sync_state', { keyPath: 'key' });
      db.createObjectStore('meta', { keyPath: 'key' });
    },
  }).catch((failure: unknown) => {
    opening = null;
    throw failure;
  });
  return opening;
}

/**
 * Runs `work` inside `tx` and settles when both have ended. The first failure of either rejects,
 * and the other's failure is still observed, so a failed request or an abort never surfaces as an
 * unhandled rejection of the transaction's `done`.
 */
export async function inTransaction<T>(tx: { readonly done: Promise<void> }, work: () => Promise<T>): Promise<T> {
  const [value] = await Promise.all([work(), tx.done]);
  return value;
}
