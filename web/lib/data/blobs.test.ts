import { describe, expect, it } from 'vitest';
import { freshPage } from './testing/freshPage';

async function page() {
  freshPage();
  return import('./blobs');
}

const bytes = new TextEncoder().encode('hello');
const HELLO_SHA256 = '2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824';

describe('blobs', () => {
  it('stores bytes that hash to their name, with MIME type and size', async () => {
    const { blobs, getBlobRecord, listBlobHashes } = await page();
    expect(await blobs.putVerified(HELLO_SHA256, bytes, 'text/plain')).toBe(true);
    expect(await getBlobRecord(HELLO_SHA256)).toEqual({ hash: HELLO_SHA256, bytes, mime: 'text/plain', size: 5 });
    expect(await listBlobHashes()).toEqual([HELLO_SHA256]);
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
