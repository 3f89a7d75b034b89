import { getDoc, importUpdates, loadedDocs, setAfterFlush, storedVersion } from '../data/docStore';
import { readSyncState, writeSyncState } from '../data/meta';
import { annotationDocId, documents } from '../data/workspace';
import { exportChunks } from './chunks';
import type { ManifestEntry, SyncTransport } from './transport';
import { frontiersWithin, sameVersion } from './versions';

/** A burst of local writes gives one run, this long after the last of them. */
export const SYNC_DEBOUNCE_MS = 300;

let transport: SyncTransport | null = null;
let started = false;
let paused = false;
let timer: ReturnType<typeof setTimeout> | undefined;
// Runs are strictly serial: each trigger queues one more run behind the one under way.
let chain: Promise<void> = Promise.resolve();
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

/** Queues one run; the promise settles when it has ended and never rejects. */
export function runServerSync(): Promise<void> {
  chain = chain.then(runOnce);
  return chain;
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

async function runOnce(): Promise<void> {
  const current = transport;
  if (current === null || paused) return;
  try {
    const docIds = await listSyncDocIds(await current.manifest());
    for (const docId of docIds) await syncDocWithServer(current, docId);
  } catch (error) {
    console.warn('sync failed:', error);
  }
}

/**
 * The documents of one run: the workspace, the attempts, the annotations of every course
 * document the workspace lists now, then whatever the manifest adds, each once.
 */
export async function listSyncDocIds(manifest: readonly ManifestEntry[]): Promise<string[]> {
  // Straight from the store: the accessors wait for the bootstrap, which may be waiting for us.
  const workspace = await getDoc('workspace');
  const ids = new Set(['workspace', 'attempts']);
  for (const documentId of documents(workspace).keys()) ids.add(annotationDocId(documentId));
  for (const entry of manifest) ids.add(entry.doc_id);
  return [...ids];
}

/** Pulls, imports and pushes one document, then records how far it got. Rejects on any failure. */
export async function syncDocWithServer(current: SyncTransport, docId: string): Promise<void> {
  const doc = await getDoc(docId);
  const key = `${current.name}:${docId}`;
  const row = await readSyncState(key);
  const pulled = await current.pull(docId, row?.cursor ?? 0);
  await importUpdates(docId, pulled.updates);
  // The version and the chunks are taken together: edits made during the push go next time.
  const stored = storedVersion(doc);
  const version = stored.encode();
  const lastPushed = row?.lastPushedVV;
  if (lastPushed === undefined || !sameVersion(lastPushed, version)) {
    const chunks = exportChunks(doc, lastPushed === undefined ? undefined : frontiersWithin(doc, lastPushed, stored), stored);
    if (chunks.length > 0) await current.push(docId, chunks);
  }
  sentVersions.set(docId, version);
  await writeSyncState({ key, cursor: pulled.latestSeq, lastPushedVV: version, lastSyncAt: Date.now() });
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
      const chunks = exportChunks(doc, sent === undefined ? undefined : frontiersWithin(doc, sent, stored), stored);
      if (chunks.length > 0) beacon(docId, chunks);
      sentVersions.set(docId, version);
    } catch (error) {
      // The page is going away; the next run sends these changes anyway.
      console.warn('sync failed:', error);
    }
  }
}
