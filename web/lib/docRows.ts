import { LoroDoc } from 'loro-crdt';
import { openDb } from './db';
import { crdtError } from './crdtError';

export interface StoredDoc {
  readonly snapshot: Uint8Array | undefined;
  /** The appended updates in `seq` order. */
  readonly updates: Uint8Array[];
}

export async function readDocRows(docId: string): Promise<StoredDoc> {
  const tx = (await openDb()).transaction(['docs', 'doc_updates']);
  const [row, updates] = await Promise.all([
    tx.objectStore('docs').get(docId),
    tx.objectStore('doc_updates').index('docId').getAll(docId),
    tx.done,
  ]);
  return { snapshot: row?.snapshot, updates: updates.map((update) => update.bytes) };
}

export async function appendUpdateRows(docId: string, updates: readonly Uint8Array[]): Promise<void> {
  const tx = (await openDb()).transaction('doc_updates', 'readwrite');
  const savedAt = Date.now();
  await Promise.all([...updates.map((bytes) => tx.store.add({ docId, bytes, savedAt })), tx.done]);
}

/**
 * Folds the stored snapshot and every stored update of a document into one new snapshot, all in
 * one transaction. It merges what is stored rather than exporting the page's copy, so updates
 * that another tab appended but this page never loaded are kept.
 */
export async function compactDocRows(docId: string): Promise<void> {
  const tx = (await openDb()).transaction(['docs', 'doc_updates'], 'readwrite');
  const docs = tx.objectStore('docs');
  const updates = tx.objectStore('doc_updates');
  const row = await docs.get(docId);
  const seqs = await updates.index('docId').getAllKeys(docId);
  const rows = await updates.index('docId').getAll(docId);
  const merged = new LoroDoc();
  let snapshot: Uint8Array;
  try {
    merged.importBatch([...(row ? [row.snapshot] : []), ...rows.map((update) => update.bytes)]);
    snapshot = merged.export({ mode: 'snapshot' });
  } catch (failure) {
    // The abort rejects `done`; the CRDT failure is the one worth reporting.
    tx.done.catch(() => {});
    tx.abort();
    throw crdtError(failure);
  } finally {
    merged.free();
  }
  await Promise.all([
    docs.put({ docId, snapshot, savedAt: Date.now() }),
    ...seqs.map((seq) => updates.delete(seq)),
    tx.done,
  ]);
}

/** Ids of stored documents: snapshot keys in key order, then ids first seen in `seq` order. */
export async function listStoredDocIds(): Promise<string[]> {
  const tx = (await openDb()).transaction(['docs', 'doc_updates']);
  const ids = new Set(await tx.objectStore('docs').getAllKeys());
  const firstSeq = new Map<string, number>();
  let cursor = await tx.objectStore('doc_updates').index('docId').openKeyCursor();
  while (cursor) {
    const seq = cursor.primaryKey;
    const previous = firstSeq.get(cursor.key);
    if (previous === undefined || seq < previous) firstSeq.set(cursor.key, seq);
    cursor = await cursor.continue();
  }
  await tx.done;
  const bySeq = [...firstSeq].sort((a, b) => a[1] - b[1]);
  for (const [docId] of bySeq) ids.add(docId);
  return [...ids];
}
