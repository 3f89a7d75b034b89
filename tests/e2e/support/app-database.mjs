import { loro } from '../../support/chromium.mjs';
import { inPage } from './in-page.mjs';
import { waitFor } from './wait.mjs';

// Scripts that read or seed the app's IndexedDB from the page, for tests that check what the
// program stored without going through the app.

// Helpers for the page: `openDatabase(name)` opens a database with the app's layout (made if the
// database is new), `read` and `ended` wait for a request or a transaction, and base64 both ways.
export const DATABASE_HELPERS = `
  const openDatabase = (name) => new Promise((resolve, reject) => {
    const open = indexedDB.open(name, 1);
    open.onupgradeneeded = () => {
      const made = open.result;
      made.createObjectStore('docs', { keyPath: 'docId' });
      made.createObjectStore('doc_updates', { keyPath: 'seq', autoIncrement: true }).createIndex('docId', 'docId');
      made.createObjectStore('blobs', { keyPath: 'hash' });
      made.createObjectStore('sync_state', { keyPath: 'key' });
      made.createObjectStore('meta', { keyPath: 'key' });
    };
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
  const read = (request) => new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  const ended = (tx) => new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error ?? new Error('aborted'));
  });
  const toBase64 = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    return btoa(text);
  };
  const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));`;

// The helpers, and the app's database as `db` (made with the app's layout if the page has not
// made it yet).
export const OPEN_APP_DATABASE = `${DATABASE_HELPERS}
  const db = await openDatabase('velmora');`;

// The stored rows of the document `args.docId` (snapshot first, then updates), as base64.
export const DOC_ROWS = `${OPEN_APP_DATABASE}
  const tx = db.transaction(['docs', 'doc_updates']);
  const [row, updates] = await Promise.all([
    read(tx.objectStore('docs').get(args.docId)),
    read(tx.objectStore('doc_updates').index('docId').getAll(args.docId)),
  ]);
  db.close();
  return [...(row ? [row.snapshot] : []), ...updates.map((update) => update.bytes)].map(toBase64);`;

// Everything the program stores: each document's rows, each blob with the SHA-256 the page
// computes of its stored bytes (the bytes themselves only for small blobs).
const STORED = `${OPEN_APP_DATABASE}
  const tx = db.transaction(['docs', 'doc_updates', 'blobs']);
  const [rows, updates, blobs] = await Promise.all([
    read(tx.objectStore('docs').getAll()),
    read(tx.objectStore('doc_updates').getAll()),
    read(tx.objectStore('blobs').getAll()),
  ]);
  db.close();
  const docs = {};
  for (const row of rows) (docs[row.docId] ??= []).push(toBase64(row.snapshot));
  for (const row of updates) (docs[row.docId] ??= []).push(toBase64(row.bytes));
  const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
  const stored = [];
  for (const blob of blobs) {
    const bytes = blob.bytes instanceof Blob ? new Uint8Array(await blob.bytes.arrayBuffer()) : blob.bytes;
    stored.push({
      hash: blob.hash,
      mime: blob.mime,
      size: blob.size,
      length: bytes.length,
      digest: hex(await crypto.subtle.digest('SHA-256', bytes)),
      ...(bytes.length <= 65536 ? { bytes: toBase64(bytes) } : {}),
    });
  }
  return { docs, blobs: stored };`;

/** The program's documents (decoded from their stored rows) and blobs, by id and hash. */
export async function programStore(driver) {
  const { docs, blobs } = await inPage(driver, STORED);
  const decoded = new Map();
  for (const [docId, rows] of Object.entries(docs)) {
    const doc = new loro.LoroDoc();
    doc.importBatch(rows.map((text) => new Uint8Array(Buffer.from(text, 'base64'))));
    decoded.set(docId, doc);
  }
  return { docs: decoded, blobs: new Map(blobs.map((blob) => [blob.hash, blob])) };
}

const HAS_UPDATE_ROWS = `${OPEN_APP_DATABASE}
  const count = await read(db.transaction('doc_updates').objectStore('doc_updates').count());
  db.close();
  return count > 0;`;

/** Waits until the program's first boot has made its database and stored its device entry. */
export function firstBootStored(driver) {
  return waitFor(() => inPage(driver, HAS_UPDATE_ROWS), { what: 'the first boot to store its device entry' });
}

// Pseudo-random bytes from a seed; the same text runs in the page, so 40 MiB need not cross the
// WebDriver connection to be seeded there.
export function seededBytes(length, seed) {
  const bytes = new Uint8Array(length);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < length; i += 4) {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    for (let k = 0; k < 4 && i + k < length; k++) bytes[i + k] = (x >>> (8 * k)) & 0xff;
  }
  return bytes;
}

// Writes document rows and blobs straight into the program's store, as the app itself lays them
// out; blobs with their bytes inline, as earlier versions stored them (the app reads both).
const SEED = `${OPEN_APP_DATABASE}
  const tx = db.transaction(['docs', 'doc_updates', 'blobs'], 'readwrite');
  const savedAt = Date.now();
  for (const { docId, snapshot } of args.snapshots) tx.objectStore('docs').put({ docId, snapshot: fromBase64(snapshot), savedAt });
  for (const { docId, bytes } of args.updates) tx.objectStore('doc_updates').add({ docId, bytes: fromBase64(bytes), savedAt });
  const seeded = (${seededBytes.toString()});
  for (const blob of args.blobs) {
    const bytes = blob.bytes !== undefined ? fromBase64(blob.bytes) : seeded(blob.size, blob.seed);
    tx.objectStore('blobs').put({ hash: blob.hash, bytes, mime: blob.mime, size: bytes.length });
  }
  await ended(tx);
  db.close();`;

export function seedProgram(driver, { snapshots = [], updates = [], blobs = [] }) {
  return inPage(driver, SEED, { snapshots, updates, blobs });
}

/** Reloads the page, so that the app reads everything fresh, and waits for it to mount again. */
export async function reloadApp(driver) {
  await driver.navigate().refresh();
  await waitFor(() => driver.executeScript(`return (document.getElementById('app')?.childElementCount ?? 0) > 0`), {
    what: 'the app to mount after the reload',
  });
}
