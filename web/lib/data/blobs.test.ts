import { describe, expect, it, vi } from 'vitest';
import { freshPage } from './testing/freshPage';

async function page() {
  freshPage();
  return import('./blobs');
}

const bytes = new TextEncoder().encode('hello');
const HELLO_SHA256 = '2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824';
const HELLO_RECORD = { hash: HELLO_SHA256, bytes: [...bytes], mime: 'text/plain', size: 5 };

// Byte arrays that went through the database and those made here are of different realms in the
// test environment; their contents are what counts.
const plain = (record: { readonly bytes: Uint8Array } | undefined) => record && { ...record, bytes: [...record.bytes] };

describe('blobs', () => {
  it('stores bytes that hash to their name, with MIME type and size', async () => {
    const { blobs, getBlobRecord, listBlobHashes } = await page();
    expect(await blobs.putVerified(HELLO_SHA256, bytes, 'text/plain')).toBe(true);
    expect(plain(await getBlobRecord(HELLO_SHA256))).toEqual(HELLO_RECORD);
    expect(await listBlobHashes()).toEqual([HELLO_SHA256]);
  });

  it('keeps the bytes as a Blob, read back as bytes', async () => {
    const { blobs, getBlobRecord } = await page();
    const { openDb } = await import('./db');
    expect(await blobs.putVerified(HELLO_SHA256, bytes, 'text/plain')).toBe(true);
    expect((await (await openDb()).get('blobs', HELLO_SHA256))?.bytes).toBeInstanceOf(Blob);
    expect(plain(await getBlobRecord(HELLO_SHA256))).toEqual(HELLO_RECORD);
  });

  it('reads a row whose bytes were stored as a byte array', async () => {
    const { getBlobRecord } = await page();
    const { openDb } = await import('./db');
    await (await openDb()).put('blobs', { hash: HELLO_SHA256, bytes, mime: 'text/plain', size: 5 });
    expect(plain(await getBlobRecord(HELLO_SHA256))).toEqual(HELLO_RECORD);
  });

  it('stores the bytes inline where the database refuses a Blob', async () => {
    const { blobs, getBlobRecord } = await page();
    const { Blob } = globalThis;
    // A value the structured clone refuses, as an engine that cannot store Blobs does.
    vi.stubGlobal(
      'Blob',
      class {
        readonly refuse = () => {};
      },
    );
    try {
      expect(await blobs.putVerified(HELLO_SHA256, bytes, 'text/plain')).toBe(true);
    } finally {
      vi.stubGlobal('Blob', Blob);
    }
    expect(plain(await getBlobRecord(HELLO_SHA256))).toEqual(HELLO_RECORD);
  });

  it.each([
    ['another hash', '0'.repeat(64)],
    ['the upper-case hash', HELLO_SHA256.toUpperCase()],
  ])('refuses bytes under %s and stores nothing', async (_, hash) => {
    const { blobs, getBlobRecord, listBlobHashes } = await page();
    expect(await blobs.putVerified(hash, bytes, 'text/plain')).toBe(false);
    expect(await getBlobRecord(hash)).toBeUndefined();
    expect(await listBlobHashes()).toEqual([]);
  });

  it('lists hashes in key order', async () => {
    const { blobs, listBlobHashes, sha256Hex } = await page();
    const contents = ['a', 'b', 'c', 'd'].map((text) => new TextEncoder().encode(text));
    for (const content of contents) await blobs.putVerified(await sha256Hex(content), content, 'text/plain');
    const hashes = await listBlobHashes();
    expect(hashes).toHaveLength(4);
    expect(hashes).toEqual([...hashes].sort());
  });
});
