import { VersionVector, type Frontiers, type LoroDoc } from 'loro-crdt';

export function sameVersion(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((byte, i) => byte === b[i]);
}

/**
 * The frontiers of an encoded version vector, cut down to `limit`, as a base to export from. The
 * vector may name operations this page's copy lacks (another page of this storage wrote it), or
 * that are beyond what is stored here; only what both hold counts.
 */
export function frontiersWithin(doc: LoroDoc, encoded: Uint8Array, limit: VersionVector): Frontiers {
  const within = new Map<`${number}`, number>();
  for (const [peer, counter] of VersionVector.decode(encoded).toJSON()) {
    const held = Math.min(counter, limit.get(peer) ?? 0);
    if (held > 0) within.set(peer, held);
  }
  return doc.vvToFrontiers(new VersionVector(within));
}
