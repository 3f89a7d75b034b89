import { VersionVector } from 'loro-crdt';
import { blobs, getBlobRecord, listBlobHashes } from '../../data/blobs';
import { getDoc, importDocBatch, listDocIds, storedVersion, type DocImport, type DocImportOutcome } from '../../data/docStore';

/** What a LAN sync session needs of storage; one per session. */
export interface LanStore {
  readonly deviceId: string;
  listDocIds(): Promise<string[]>;
  /** The document's operation-log version vector, encoded. */
  docVV(docId: string): Promise<Uint8Array>;
  /** What the peer lacks of a document, given its encoded version vector (null: it has none). */
  exportSince(docId: string, peerVV: Uint8Array | null): Promise<{ mode: 'snapshot' | 'update'; bytes: Uint8Array } | null>;
  /** Imports each document of a batch; per entry and in order, null or its failure. */
  importDocs(batch: readonly DocImport[]): Promise<DocImportOutcome[]>;
  listBlobHashes(): Promise<string[]>;
  getBlob(hash: string): Promise<{ bytes: Uint8Array; mime: string } | null>;
  /** Stores the bytes only when they hash to `hash`. */
  putBlob(hash: string, mime: string, bytes: Uint8Array): Promise<void>;
}

/** True when the peer's vector holds every operation the local one does; a peer ahead covers. */
export function vvCovers(peer: VersionVector, local: VersionVector): boolean {
  for (const [peerId, counter] of local.toJSON()) {
    if ((peer.get(peerId) ?? 0) < counter) return false;
  }
  return true;
}

/** The operations of `to` that `from` lacks, one span per peer. */
function spansBetween(from: VersionVector, to: VersionVector): { id: { peer: `${number}`; counter: number }; len: number }[] {
  const spans = [];
  for (const [peer, end] of to.toJSON()) {
    const start = from.get(peer) ?? 0;
    if (end > start) spans.push({ id: { peer, counter: start }, len: end - start });
  }
  return spans;
}

/**
 * The store of a session over the workspace data layer. `blobRoom` settles when the session's
 * sender can take another large message: a blob is read only then, so that a wish for many
 * blobs holds a few of them at a time, not all.
 */
export function lanStoreAdapter(deviceId: string, blobRoom: () => Promise<void> = async () => {}): LanStore {
  return {
    deviceId,
    listDocIds,
    async docVV(docId) {
      return (await getDoc(docId)).oplogVersion().encode();
    },
    // Only what storage holds leaves: operations whose write failed are gone after a reload, and
    // the next edit would reuse their ids.
    async exportSince(docId, peerVV) {
      const doc = await getDoc(docId);
      const stored = storedVersion(doc);
      const whole = stored.compare(doc.oplogVersion()) === 0;
      if (peerVV === null && whole) return { mode: 'snapshot', bytes: doc.export({ mode: 'snapshot' }) };
      const from = peerVV === null ? new VersionVector(null) : VersionVector.decode(peerVV);
      if (vvCovers(from, stored)) return null;
      if (whole) return { mode: 'update', bytes: doc.export({ mode: 'update', from }) };
      return { mode: 'update', bytes: doc.export({ mode: 'updates-in-range', spans: spansBetween(from, stored) }) };
    },
    importDocs: importDocBatch,
    listBlobHashes,
    async getBlob(hash) {
      await blobRoom();
      const record = await getBlobRecord(hash);
      return record ? { bytes: record.bytes, mime: record.mime } : null;
    },
    async putBlob(hash, mime, bytes) {
      await blobs.putVerified(hash, bytes, mime);
    },
  };
}
