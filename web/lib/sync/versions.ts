import { VersionVector, type Frontiers, type LoroDoc } from 'loro-crdt';

/** The encoded version vector of the document's whole history, not of a version on preview. */
export function encodedVersion(doc: LoroDoc): Uint8Array {
  return doc.oplogVersion().encode();
}

export function sameVersion(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((byte, i) => byte === b[i]);
}

/** The frontiers of an encoded version vector, as a base to export from. */
export function frontiersOf(doc: LoroDoc, encoded: Uint8Array): Frontiers {
  return doc.vvToFrontiers(VersionVector.decode(encoded));
}
