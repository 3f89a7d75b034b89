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
    stored.push({
      hash: blob.hash,
      mime: blob.mime,
      size: blob.size,
      length: blob.bytes.length,
      digest: hex(await crypto.subtle.digest('SHA-256', blob.bytes)),
      ...(blob.bytes.length <= 65536 ? { bytes: toBase64(blob.bytes) } : {}),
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
