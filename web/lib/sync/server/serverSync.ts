import type { LoroDoc, VersionVector } from 'loro-crdt';
import { getDoc, importUpdates, loadedDocs, setAfterFlush, storedVersion } from '../../data/docStore';
import { readSyncState, writeSyncState } from '../../data/meta';
import { annotationDocId, documents } from '../../data/workspace';
import { exportChunks } from './chunks';
import type { ManifestEntry, SyncTransport } from './transport';
import { frontiersWithin, sameVersion } from './versions';

/** A burst of local writes gives one run, this long after the last of them. */
export const SYNC_DEBOUNCE_MS = 300;

let transport: SyncTransport | null = null;
let started = false;
let paused = false;
let timer: ReturnType<typeof setTimeout> | undefined;
// Runs are strictly serial. A run waiting for the one under way takes in every trigger that comes
// meanwhile, so however fast local writes come, at most two runs are ever queued.
let underWay: Promise<void> | null = null;
let waiting: Promise<void> | null = null;
/** Per document, the version its last run or beacon of this page sent (or found sent). */
const sentVersions = new Map<string, Uint8Array>();

/** Makes the transport current; the first call of the page wires the triggers and queues a run. */
export function startServerSync(current: SyncTransport): void {
  transport = current;
  if (started) return;
  started = true;
  setAfterFlush(scheduleServerSync);
  window.addEventListener('online', () => void runServerSync());
  window.addEventListener('pagehide', beaconUnpushed);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') beaconUnpushed();
  });
  void runServerSync();
}

/**
 * Starts a run, or queues one behind the run under way, or joins the run already queued; the
 * promise settles when that run has ended and never rejects.
 */
export function runServerSync(): Promise<void> {
  if (underWay === null) return begin();
  waiting ??= underWay.then(() => {
    waiting = null;
    return begin();
  });
  return waiting;
}

function begin(): Promise<void> {
  const run = runOnce().finally(() => {
    underWay = null;
  });
  underWay = run;
  return run;
}

/** The after-flush handler: a run 300 ms after the last local write. */
export function scheduleServerSync(): void {
  if (transport === null || paused) return;
  clearTimeout(timer);
  timer = setTimeout(() => {
    timer = undefined;
    void runServerSync();
  }, SYNC_DEBOUNCE_MS);
}

/** Held while a past version is on preview; a run under way goes on to its end. */
export function pauseServerSync(): void {
  paused = true;
}

export function resumeServerSync(): void {
  if (!paused) return;
  paused = false;
  void runServerSync();
}

/**
 * One run over every document. A document that fails (an update that does not import, an error
 * answer, a lost connection, storage) is left for the next run and the others go on. When no
 * answer came, the manifest is asked once more: a server that does not answer it either ends the
 * run, or every other document would wait for it in turn.
 */
async function runOnce(): Promise<void> {
  const current = transport;
  if (current === null || paused) return;
  let manifest: ManifestEntry[];
  let docIds: string[];
  try {
    manifest = await current.manifest();
    docIds = await listSyncDocIds(manifest);
  } catch (error) {
    console.warn('sync failed:', error);
    return;
  }
  const listed = new Set(manifest.map((entry) => entry.doc_id));
  for (const docId of docIds) {
    try {
      await syncDocWithServer(current, docId, listed);
    } catch (error) {
      console.warn('sync failed:', error);
      if (isUnanswered(error) && !(await stillAnswers(current))) return;
    }
  }
}

/** The client's failure when no answer could be read: the network, or a server gone silent. */
function isUnanswered(error: unknown): boolean {
  return typeof error === 'object' && error !== null && 'status' in error && error.status === 0;
}

async function stillAnswers(current: SyncTransport): Promise<boolean> {
  try {
    await current.manifest();
    return true;
  } catch {
    return false;
  }
}

/**
 * The documents of one run: the workspace, the attempts, the annotations of every course
 * document the workspace lists now, then whatever the manifest adds, each once.
 */
export async function listSyncDocIds(manifest: readonly ManifestEntry[]): Promise<string[]> {
  const ids = new Set(['workspace', 'attempts']);
  // Straight from the store: the accessors wait for the bootstrap, which may be waiting for us.
  // A workspace that does not load fails in its own sync; the other documents still go.
  const workspace = await getDoc('workspace').catch(() => null);
  for (const documentId of workspace === null ? [] : documents(workspace).keys()) ids.add(annotationDocId(documentId));
  for (const entry of manifest) ids.add(entry.doc_id);
  return [...ids];
}

/**
 * Pulls, imports and pushes one document, then records how far it got. Rejects on any failure,
 * before its row moves. `listed`, the documents of the server's manifest, shows whether the
 * server still holds what this device synced.
 */
export async function syncDocWithServer(current: SyncTransport, docId: string, listed?: ReadonlySet<string>): Promise<void> {
  const doc = await getDoc(docId);
  const key = `${current.name}:${docId}`;
  // A server that lost a document this device synced (wiped, restored from an older backup, or
  // another server at the address) gets it whole again, and everything it holds is pulled anew.
  let row = listed === undefined || listed.has(docId) ? await readSyncState(key) : undefined;
  let pulled = await current.pull(docId, row?.cursor ?? 0);
  if (row !== undefined && cursorWentBack(pulled.latestSeq, row.cursor)) {
    row = undefined;
    pulled = await current.pull(docId, 0);
  }
  await importUpdates(docId, pulled.updates);
  // The version and the chunks are taken together: edits made during the push go next time.
  const stored = storedVersion(doc);
  const version = stored.encode();
  const lastPushed = row?.lastPushedVV;
  if (lastPushed === undefined || !sameVersion(lastPushed, version)) {
    const chunks = chunksAfter(doc, lastPushed, stored);
    if (chunks.length > 0) await current.push(docId, chunks);
  }
  sentVersions.set(docId, version);
  await writeSyncState({ key, cursor: pulled.latestSeq, lastPushedVV: version, lastSyncAt: Date.now() });
}

/** The stored updates after `sent` (an encoded version; the whole history when absent). */
function chunksAfter(doc: LoroDoc, sent: Uint8Array | undefined, stored: VersionVector): Uint8Array[] {
  return exportChunks(doc, sent === undefined ? undefined : frontiersWithin(doc, sent, stored), stored);
}

/** Cursors are the server's own; numbered ones show a server that went back to an earlier state. */
function cursorWentBack(latestSeq: unknown, cursor: unknown): boolean {
  return typeof latestSeq === 'number' && typeof cursor === 'number' && latestSeq < cursor;
}

/**
 * Sends what no run or beacon of this page has sent of every loaded document, as far as it is
 * stored, as the page goes away. The stored rows stay: the next run pushes the same changes again, which imports as nothing.
 */
export function beaconUnpushed(): void {
  const beacon = transport?.beacon?.bind(transport);
  if (beacon === undefined) return;
  for (const { docId, doc } of loadedDocs()) {
    try {
      const stored = storedVersion(doc);
      const version = stored.encode();
      const sent = sentVersions.get(docId);
      if (sent !== undefined && sameVersion(sent, version)) continue;
      const chunks = chunksAfter(doc, sent, stored);
      if (chunks.length > 0) beacon(docId, chunks);
      sentVersions.set(docId, version);
    } catch (error) {
      // The page is going away; the next run sends these changes anyway.
      console.warn('sync failed:', error);
    }
  }
}
