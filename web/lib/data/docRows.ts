import { decodeImportBlobMeta, LoroDoc, type VersionVector } from 'loro-crdt';
import { inTransaction, openDb, type DocUpdateRow } from './db';
import { crdtError } from './crdtError';

export interface StoredDoc {
  readonly snapshot: Uint8Array | undefined;
  /** The appended updates in `seq` order. */
  readonly updates: Uint8Array[];
}

/** The stored rows of each document, read in one transaction, in the order of the ids. */
export async function readDocRows(docIds: readonly string[]): Promise<StoredDoc[]> {
  const tx = (await openDb()).transaction(['docs', 'doc_updates']);
  const docs = tx.objectStore('docs');
  const updates = tx.objectStore('doc_updates').index('docId');
  return inTransaction(tx, () =>
    Promise.all(
      docIds.map(async (docId) => {
        const [row, rows] = await Promise.all([docs.get(docId), updates.getAll(docId)]);
        return { snapshot: row?.snapshot, updates: rows.map((update) => update.bytes) };
      }),
    ),
  );
}

/** Appends update rows, of one document or several, in one transaction and in the order given. */
export async function appendUpdateRows(rows: readonly { readonly docId: string; readonly bytes: Uint8Array }[]): Promise<void> {
  const tx = (await openDb()).transaction('doc_updates', 'readwrite');
  const savedAt = Date.now();
  await inTransaction(tx, () => Promise.all(rows.map(({ docId, bytes }) => tx.store.add({ docId, bytes, savedAt }))));
}

/**
 * Folds the stored snapshot and the stored updates of a document into one new snapshot, all in
 * one transaction. It merges what is stored rather than exporting the page's copy, so updates
 * that another tab appended but this page never loaded are kept. An update whose dependencies
 * have not arrived yet stays pending in the CRDT library and is left out of the snapshot, so its
 * row is kept until a later compaction finds it applied. Gives the number of rows kept.
 */
export async function compactDocRows(docId: string): Promise<number> {
  const tx = (await openDb()).transaction(['docs', 'doc_updates'], 'readwrite');
  const docs = tx.objectStore('docs');
  const updates = tx.objectStore('doc_updates');
  return inTransaction(tx, async () => {
    const row = await docs.get(docId);
    const rows = await updates.index('docId').getAll(docId);
    let folded: { snapshot: Uint8Array; seqs: number[] };
    try {
      folded = fold(row?.snapshot, rows);
    } catch (failure) {
      tx.abort();
      throw crdtError(failure);
    }
    await Promise.all([
      docs.put({ docId, snapshot: folded.snapshot, savedAt: Date.now() }),
      ...folded.seqs.map((seq) => updates.delete(seq)),
    ]);
    return rows.length - folded.seqs.length;
  });
}

/** The merged snapshot and the `seq` of every update row whose operations it holds. */
function fold(snapshot: Uint8Array | undefined, rows: readonly DocUpdateRow[]): { snapshot: Uint8Array; seqs: number[] } {
  const merged = new LoroDoc();
  try {
    merged.importBatch([...(snapshot ? [snapshot] : []), ...rows.map((update) => update.bytes)]);
    const applied = merged.oplogVersion();
    const seqs = rows.filter((update) => holdsAll(applied, update.bytes)).map((update) => update.seq!);
    return { snapshot: merged.export({ mode: 'snapshot' }), seqs };
  } finally {
    merged.free();
  }
}

function holdsAll(applied: VersionVector, bytes: Uint8Array): boolean {
  const end = decodeImportBlobMeta(bytes, false).partialEndVersionVector.toJSON();
  for (const [peer, counter] of end) {
    if ((applied.get(peer) ?? 0) < counter) return false;
  }
  return true;
}

/** Ids of stored documents: snapshot keys in key order, then ids first seen in `seq` order. */
export async function listStoredDocIds(): Promise<string[]> {
  const tx = (await openDb()).transaction(['docs', 'doc_updates']);
  return inTransaction(tx, async () => {
    const ids = new Set(await tx.objectStore('docs').getAllKeys());
    const firstSeq = new Map<string, number>();
    let cursor = await tx.objectStore('doc_updates').index('docId').openKeyCursor();
    while (cursor) {
      const seq = cursor.primaryKey;
      const previous = firstSeq.get(cursor.key);
      if (previous === undefined || seq < previous) firstSeq.set(cursor.key, seq);
      cursor = await cursor.continue();
    }
    const bySeq = [...firstSeq].sort((a, b) => a[1] - b[1]);
    for (const [id] of bySeq) ids.add(id);
    return [...ids];
  });
}
