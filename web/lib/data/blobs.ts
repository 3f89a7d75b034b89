import { openDb, type BlobRecord } from './db';

export type { BlobRecord };

/** Lower-case hex SHA-256 of the bytes: the name a blob is stored and exchanged under. */
export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes as Uint8Array<ArrayBuffer>));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

/**
 * Stores bytes under their hash only when they really hash to it, so a peer or server cannot
 * plant content under another blob's name. Gives whether they were stored.
 */
async function putVerified(hash: string, bytes: Uint8Array, mime: string): Promise<boolean> {
  if ((await sha256Hex(bytes)) !== hash) return false;
  await (await openDb()).put('blobs', { hash, bytes, mime, size: bytes.byteLength });
  return true;
}

export const blobs = { putVerified };

export async function getBlobRecord(hash: string): Promise<BlobRecord | undefined> {
  return (await openDb()).get('blobs', hash);
}

export async function listBlobHashes(): Promise<string[]> {
  return (await openDb()).getAllKeys('blobs');
}
