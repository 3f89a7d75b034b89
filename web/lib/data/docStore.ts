import { decodeImportBlobMeta, LoroDoc, VersionVector } from 'loro-crdt';
import { ChangeCounter } from './changeCounter.svelte';
import { crdtError } from './crdtError';
import { appendUpdateRows, compactDocRows, listStoredDocIds, readDocRows, type StoredDoc } from './docRows';
import { pagePeer } from './pagePeer';
import { withWebLock } from './webLock';

/** Unwritten local updates are appended this long after the first of them. */
export const WRITE_DELAY_MS = 400;
/** A document with this many stored updates is folded into a snapshot. */
export const COMPACT_AT = 64;

export interface LoadedDocEntry {
  readonly docId: string;
  readonly doc: LoroDoc;
}

interface Loaded extends LoadedDocEntry {
  /** Local updates not yet in storage, oldest first. */
  readonly pending: Uint8Array[];
  /** Local updates taken from `pending` by the write under way. */
  writing: Uint8Array[];
  storedUpdates: number;
  timer: ReturnType<typeof setTimeout> | undefined;
  /** The tail of this document's writes: one write at a time keeps rows in commit order. */
  writes: Promise<void>;
}

const loading = new Map<string, Promise<Loaded>>();
const loaded: Loaded[] = [];
const byDoc = new WeakMap<LoroDoc, Loaded>();
const counters = new Map<string, ChangeCounter>();
let afterFlush: () => void = () => {};
/** Set once the device took a new device id in this page; wins over what a load read before. */
let switchedPeerId: `${number}` | undefined;
let pageHooksInstalled = false;

/** The page's one copy of a document: loaded on first use, kept for the page's lifetime. */
export async function getDoc(docId: string): Promise<LoroDoc> {
  return (await load(docId)).doc;
}

export function loadedDocs(): LoadedDocEntry[] {
  return loaded.map(({ docId, doc }) => ({ docId, doc }));
}

/** Moves on every change of the document, local or imported; reactive inside effects. */
export function changeCount(docId: string): number {
  return counterOf(docId).value;
}

export function listDocIds(): Promise<string[]> {
  return listStoredDocIds();
}

export function setAfterFlush(listener: () => void): void {
  afterFlush = listener;
}

/**
 * Gives every loaded document the new peer id, after the device took a new device id; loads
 * still in flight, which may have read the old id, take it as they finish.
 */
export function setLoadedPeerId(peerId: `${number}`): void {
  switchedPeerId = peerId;
  for (const entry of loaded) entry.doc.setPeerId(peerId);
}

/**
 * The version of a loaded document that storage holds: its whole history less the local updates
 * that are not stored yet. Whatever leaves the device is taken up to here: operations sent before
 * they are stored and then lost to a failed write or a closed page would come back with other
 * content under the same ids, written after a reload, and no copy would load any more.
 */
export function storedVersion(doc: LoroDoc): VersionVector {
  const version = doc.oplogVersion();
  const entry = byDoc.get(doc);
  const unstored = entry === undefined ? [] : [...entry.writing, ...entry.pending];
  if (unstored.length === 0) return version;
  const ends = version.toJSON();
  for (const bytes of unstored) {
    for (const [peer, start] of decodeImportBlobMeta(bytes, false).partialStartVersionVector.toJSON()) {
      if ((ends.get(peer) ?? 0) > start) ends.set(peer, start);
    }
  }
  return new VersionVector(ends);
}

export function docIdOf(doc: LoroDoc): string | undefined {
  return byDoc.get(doc)?.docId;
}

/** Writes pending local updates of one loaded document, or of all; the first failure is thrown. */
export async function flushDocs(docId?: string): Promise<void> {
  const targets = docId === undefined ? [...loaded] : loaded.filter((entry) => entry.docId === docId);
  let failure: unknown = null;
  for (const entry of targets) {
    try {
      await queueWrite(entry, () => writePending(entry));
    } catch (error) {
      failure ??= error;
    }
  }
  if (failure !== null) throw failure;
}

/**
 * Imports snapshots or updates of one document from elsewhere and stores them at once: a batch of
 * one document. What imported is stored even when a later array failed, or a reload would lose
 * it; the first failure is thrown.
 */
export async function importUpdates(docId: string, updates: readonly Uint8Array[]): Promise<void> {
  const failed = (await importDocBatch(updates.map((bytes) => ({ docId, bytes })))).find((outcome) => outcome !== null);
  if (failed) throw failed.error;
}

/** One import of a batch: a snapshot or an update of one document. */
export interface DocImport {
  readonly docId: string;
  readonly bytes: Uint8Array;
}

/** How one import of a batch went: null, or its failure. */
export type DocImportOutcome = { readonly error: unknown } | null;

/**
 * Imports a batch from elsewhere, each entry into its document, with one storage read for the
 * documents not loaded yet and one write for every entry that imported: a peer that sends a
 * thousand documents would otherwise wait for two storage round trips per document. Gives, per
 * entry and in order, null or its failure. Once an entry fails to import, the later entries of
 * its document, which may build on it, fail the same way without being tried; a failed write is
 * the failure of every entry that imported.
 */
export async function importDocBatch(batch: readonly DocImport[]): Promise<DocImportOutcome[]> {
  const loads = await Promise.allSettled(loadAll(batch.map(({ docId }) => docId)));
  const outcomes: DocImportOutcome[] = [];
  const imported = new Map<Loaded, Uint8Array[]>();
  const failed = new Map<Loaded, DocImportOutcome>();
  for (const [i, { bytes }] of batch.entries()) {
    const load = loads[i]!;
    if (load.status === 'rejected') {
      outcomes.push({ error: load.reason });
      continue;
    }
    const earlier = failed.get(load.value);
    if (earlier !== undefined) {
      outcomes.push(earlier);
      continue;
    }
    try {
      load.value.doc.import(bytes);
    } catch (error) {
      const outcome = { error: crdtError(error) };
      failed.set(load.value, outcome);
      outcomes.push(outcome);
      continue;
    }
    const rows = imported.get(load.value) ?? [];
    rows.push(bytes);
    imported.set(load.value, rows);
    outcomes.push(null);
  }
  if (imported.size === 0) return outcomes;
  try {
    await storeBatch(imported);
  } catch (error) {
    return outcomes.map((outcome) => outcome ?? { error });
  }
  return outcomes;
}

function load(docId: string): Promise<Loaded> {
  return loadAll([docId])[0]!;
}

/** Each document's load, in the order of the ids; those not loaded yet are read together. */
function loadAll(docIds: readonly string[]): Promise<Loaded>[] {
  const missing = [...new Set(docIds.filter((docId) => !loading.has(docId)))];
  if (missing.length > 0) {
    const read = Promise.all([readDocRows(missing), pagePeer()]);
    for (const [i, docId] of missing.entries()) {
      const promise = read.then(([stored, peer]) => newEntry(docId, stored[i]!, peer.peerId));
      loading.set(docId, promise);
      promise.catch(() => loading.delete(docId));
    }
  }
  return docIds.map((docId) => loading.get(docId)!);
}

function newEntry(docId: string, stored: StoredDoc, peerId: `${number}`): Loaded {
  const doc = new LoroDoc();
  doc.setPeerId(switchedPeerId ?? peerId);
  doc.setRecordTimestamp(true);
  try {
    doc.importBatch([...(stored.snapshot ? [stored.snapshot] : []), ...stored.updates]);
  } catch (error) {
    doc.free();
    throw crdtError(error);
  }
  const entry: Loaded = {
    docId,
    doc,
    pending: [],
    writing: [],
    storedUpdates: stored.updates.length,
    timer: undefined,
    writes: Promise.resolve(),
  };
  const counter = counterOf(docId);
  doc.subscribe(() => counter.bump());
  doc.subscribeLocalUpdates((bytes) => {
    entry.pending.push(bytes);
    scheduleWrite(entry);
  });
  byDoc.set(doc, entry);
  loaded.push(entry);
  installPageHooks();
  return entry;
}

function counterOf(docId: string): ChangeCounter {
  let counter = counters.get(docId);
  if (counter === undefined) {
    counter = new ChangeCounter();
    counters.set(docId, counter);
  }
  return counter;
}

function queueWrite(entry: Loaded, write: () => Promise<void>): Promise<void> {
  const run = entry.writes.then(write);
  entry.writes = run.catch(() => {});
  return run;
}

async function writePending(entry: Loaded): Promise<void> {
  clearTimeout(entry.timer);
  entry.timer = undefined;
  const batch = entry.pending.splice(0);
  if (batch.length === 0) return;
  entry.writing = batch;
  try {
    await storeUpdates(entry, batch);
  } catch (error) {
    entry.pending.unshift(...batch);
    scheduleWrite(entry);
    throw error;
  } finally {
    entry.writing = [];
  }
  afterFlush();
}

async function storeUpdates(entry: Loaded, updates: readonly Uint8Array[]): Promise<void> {
  await appendUpdateRows(updates.map((bytes) => ({ docId: entry.docId, bytes })));
  entry.storedUpdates += updates.length;
  await compactIfDue(entry);
}

/** Stores the imports of several documents in one write, after each one's earlier writes. */
async function storeBatch(updates: ReadonlyMap<Loaded, readonly Uint8Array[]>): Promise<void> {
  const entries = [...updates.keys()];
  const write = Promise.all(entries.map((entry) => entry.writes)).then(() =>
    appendUpdateRows(entries.flatMap((entry) => updates.get(entry)!.map((bytes) => ({ docId: entry.docId, bytes })))),
  );
  for (const entry of entries) entry.writes = write.catch(() => {});
  await write;
  for (const entry of entries) {
    entry.storedUpdates += updates.get(entry)!.length;
    if (entry.storedUpdates >= COMPACT_AT) await queueWrite(entry, () => compactIfDue(entry));
  }
}

async function compactIfDue(entry: Loaded): Promise<void> {
  if (entry.storedUpdates < COMPACT_AT) return;
  try {
    entry.storedUpdates = await withWebLock(`velmora:compact:${entry.docId}`, () => compactDocRows(entry.docId));
  } catch (error) {
    // The updates are stored; compaction is tried again after the next write.
    console.warn('Compacting the workspace failed', error);
  }
}

function scheduleWrite(entry: Loaded): void {
  if (entry.timer !== undefined) return;
  entry.timer = setTimeout(() => {
    entry.timer = undefined;
    queueWrite(entry, () => writePending(entry)).catch((error: unknown) => {
      console.warn('Persisting the workspace failed, retrying', error);
    });
  }, WRITE_DELAY_MS);
}

// A hidden page may be closed or killed without notice, so pending updates go out at once.
function installPageHooks(): void {
  if (pageHooksInstalled) return;
  pageHooksInstalled = true;
  const flushNow = () => {
    flushDocs().catch((error: unknown) => console.warn('Persisting the workspace failed, retrying', error));
  };
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') flushNow();
  });
  window.addEventListener('pagehide', flushNow);
}
