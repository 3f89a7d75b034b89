import type { Frontiers, LoroDoc, VersionVector } from 'loro-crdt';

/** Updates leave in chunks of at most this many operations. */
export const CHUNK_OPERATIONS = 200;

interface Piece {
  readonly id: { readonly peer: `${number}`; readonly counter: number };
  readonly len: number;
}

/**
 * The updates that lead from `base` (the beginning when absent) to `upTo` (the document's whole
 * history when absent), cut into chunks of at most 200 operations. Every chunk but the last holds
 * exactly 200, and a chunk may carry pieces of several peers, in the order the library lists
 * their spans.
 */
export function exportChunks(doc: LoroDoc, base?: Frontiers, upTo?: VersionVector): Uint8Array[] {
  const whole = upTo === undefined || upTo.compare(doc.oplogVersion()) === 0;
  const spans = doc.findIdSpansBetween(base ?? [], whole ? doc.oplogFrontiers() : doc.vvToFrontiers(upTo)).forward;
  const total = spans.reduce((sum, span) => sum + span.length, 0);
  if (total === 0) return [];
  if (total <= CHUNK_OPERATIONS && whole) {
    return [doc.export({ mode: 'update', ...(base ? { from: doc.frontiersToVV(base) } : {}) })];
  }
  // A document loaded from storage keeps its history encoded, and each range export would
  // decode it all again (seconds for a large history); reading the changes once decodes it for
  // every chunk.
  doc.getAllChanges();
  const chunks: Uint8Array[] = [];
  let pieces: Piece[] = [];
  let inChunk = 0;
  for (const span of spans) {
    let counter = span.counter;
    let left = span.length;
    while (left > 0) {
      const len = Math.min(left, CHUNK_OPERATIONS - inChunk);
      pieces.push({ id: { peer: span.peer, counter }, len });
      counter += len;
      left -= len;
      inChunk += len;
      if (inChunk === CHUNK_OPERATIONS) {
        chunks.push(doc.export({ mode: 'updates-in-range', spans: pieces }));
        pieces = [];
        inChunk = 0;
      }
    }
  }
  if (pieces.length > 0) chunks.push(doc.export({ mode: 'updates-in-range', spans: pieces }));
  return chunks;
}
