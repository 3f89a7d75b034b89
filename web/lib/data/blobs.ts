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
  const db = await openDb();
  const size = bytes.byteLength;
  try {
    await db.put('blobs', { hash, bytes: new Blob([bytes as Uint8Array<ArrayBuffer>]), mime, size });
  } catch {
    // Some engines cannot keep a Blob in the database (private windows among them).
    await db.put('blobs', { hash, bytes, mime, size });
  }
  return true;
}

export const blobs = { putVerified };

export async function getBlobRecord(hash: string): Promise<BlobRecord | undefined> {
  const row = await (await openDb()).get('blobs', hash);
  if (row === undefined) return undefined;
  const { bytes } = row;
  return { ...row, bytes: bytes instanceof Blob ? new Uint8Array(await bytes.arrayBuffer()) : bytes };
}

export async function listBlobHashes(): Promise<string[]> {
  return (await openDb()).getAllKeys('blobs');
}
