// LAN sync into the real program against the same bytes over one bare WebSocket, in one run.
// Run through bench/lan-sync/run.sh, which provides the namespace, the display and
// VELMORA_BUILD_DIR. Prints the figures on stdout; exits non-zero only when a run failed.
import { randomBytes } from 'node:crypto';
import { createRequire } from 'node:module';
import { loro } from '../../tests/support/chromium.mjs';
import { benchRounds, fixed, median, now } from '../figures.mjs';
import { startBareServer } from './start-bare-server.mjs';
import { createPeerStore, syncWith, waitForResponder } from '../../tests/support/lan-peer.mjs';
import { DATABASE_HELPERS, OPEN_APP_DATABASE } from '../../tests/e2e/support/app-database.mjs';
import { inPage, peerPort } from '../../tests/e2e/support/in-page.mjs';
import { resetPeaks, statusKb } from '../../tests/e2e/support/process-memory.mjs';
import { liveProcesses, startSession } from '../../tests/e2e/support/session.mjs';

// The peer's own client library: wrapping its send and emit records what the peer does, when.
const WebSocket = createRequire(new URL('../../tests/package.json', import.meta.url))('ws');

const ROUNDS = benchRounds(4); // the first is a warm-up
const GOAL = 2;
const DOCS = 1000; // the workspace document and 999 annotation documents
const BLOBS = 10;
const BLOB_SIZE = 10_000_000; // base64 in JSON makes each a 13.3 MB message, one frame
const MiB = 1024 * 1024;
const SYNC_TIMEOUT_MS = 300_000;

const typeOf = (head) => /"t":"([^"]+)"/.exec(head)?.[1] ?? '?';

// --- what the peer holds ----------------------------------------------------------------------

const PEER_ID = '7001';
const annIds = Array.from({ length: DOCS - 1 }, (_, i) => `ann:doc-${String(i).padStart(4, '0')}`);
const snapshots = new Map();
{
  const workspace = new loro.LoroDoc();
  workspace.setPeerId(PEER_ID);
  const listing = workspace.getMap('documents');
  for (const [i, id] of annIds.entries()) listing.set(id.slice(4), `Revision sheet ${i}`);
  workspace.commit();
  snapshots.set('workspace', workspace.export({ mode: 'snapshot' }));
  for (const [i, id] of annIds.entries()) {
    const doc = new loro.LoroDoc();
    doc.setPeerId(PEER_ID);
    const annotations = doc.getMap('annotations');
    annotations.set(`h${i}`, `highlight on page ${i % 40}`);
    annotations.set(`n${i}`, `note: revise section ${i % 12}`);
    annotations.set('colour', ['yellow', 'green', 'blue'][i % 3]);
    doc.commit();
    snapshots.set(id, doc.export({ mode: 'snapshot' }));
  }
}
// The blobs, hashed and encoded once; a sync against the fresh program leaves them as they are.
const blobStore = createPeerStore();
for (let i = 0; i < BLOBS; i++) blobStore.addBlob(new Uint8Array(randomBytes(BLOB_SIZE)), 'application/pdf');
const blobBytes = BLOBS * BLOB_SIZE;

// A fresh store for every round: a sync imports the program's documents into the peer's.
function peerStore() {
  const store = createPeerStore();
  for (const [id, bytes] of snapshots) {
    const doc = new loro.LoroDoc();
    doc.import(bytes);
    store.docs.set(id, doc);
  }
  for (const [hash, blob] of blobStore.blobs) store.blobs.set(hash, blob);
  return store;
}

// --- recording the peer ------------------------------------------------------------------------

let recording = null; // { sends: [[time, args]], received: [[time, type]] } while a sync runs
const originalSend = WebSocket.prototype.send;
WebSocket.prototype.send = function send(...args) {
  recording?.sends.push([now(), args]);
  return originalSend.apply(this, args);
};
const originalEmit = WebSocket.prototype.emit;
WebSocket.prototype.emit = function emit(event, ...args) {
  if (event === 'message' && recording !== null) recording.received.push([now(), typeOf(args[0].subarray(0, 40).toString())]);
  return originalEmit.call(this, event, ...args);
};
const sentType = (args) => (typeof args[0] === 'string' ? typeOf(args[0].slice(0, 40)) : 'fragment');

// --- the program's processes ------------------------------------------------------------------

/** The program's UI process and WebKit's helpers: what this process started, less the driver. */
async function programProcesses() {
  const table = await liveProcesses();
  const found = [];
  const open = [process.pid];
  while (open.length > 0) {
    const parent = open.pop();
    for (const [pid, { name, parent: of }] of table) {
      if (of !== parent) continue;
      open.push(pid);
      if (name !== 'WebKitWebDriver' && name !== 'node') found.push({ pid, name });
    }
  }
  return found;
}

// --- the page --------------------------------------------------------------------------------

// A second listener beside the app's: when each frame's text reached the page, for the breakdown.
const MARK_ARRIVALS = `
  window.__benchArrivals = [];
  native.listen('p2p-message', ({ payload }) => {
    window.__benchArrivals.push([performance.timeOrigin + performance.now(), payload.message.slice(0, 40)]);
  });
  return true;`;

// What the program stored, read straight from its database after the sync.
const STORED = `${OPEN_APP_DATABASE}
  const tx = db.transaction(['docs', 'doc_updates', 'blobs']);
  const [snapshotIds, updateIds, hashes] = await Promise.all([
    read(tx.objectStore('docs').getAllKeys()),
    new Promise((resolve, reject) => {
      const ids = new Set();
      const cursor = tx.objectStore('doc_updates').index('docId').openKeyCursor();
      cursor.onsuccess = () => {
        if (cursor.result === null) return resolve([...ids]);
        ids.add(cursor.result.key);
        cursor.result.continue();
      };
      cursor.onerror = () => reject(cursor.error);
    }),
    read(tx.objectStore('blobs').getAllKeys()),
  ]);
  db.close();
  return { docIds: [...new Set([...snapshotIds, ...updateIds])], hashes };`;

// Untimed, after a sync: what the page's own steps cost on their own, in a scratch database laid
// out like the app's. Per document, the transactions an import of a new document makes (its rows
// read, the device id read in a read-write transaction, one update row appended); per blob
// message, each step from the event's text to the stored record.
const PAGE_COSTS = `${DATABASE_HELPERS}
  const clock = () => performance.now();
  const median = (values) => values.toSorted((a, b) => a - b)[values.length >> 1];
  const name = 'bench-scratch-' + Date.now();
  const db = await openDatabase(name);
  try {
    const meta = db.transaction('meta', 'readwrite');
    meta.objectStore('meta').put({ key: 'deviceId', value: 'x' });
    await ended(meta);
    const row = new Uint8Array(args.docBytes);
    const docStart = clock();
    for (let i = 0; i < args.docs; i++) {
      const docId = 'ann:scratch-' + i;
      const rows = db.transaction(['docs', 'doc_updates']);
      rows.objectStore('docs').get(docId);
      rows.objectStore('doc_updates').index('docId').getAll(docId);
      const device = db.transaction('meta', 'readwrite');
      device.objectStore('meta').get('deviceId');
      await Promise.all([ended(rows), ended(device)]);
      const append = db.transaction('doc_updates', 'readwrite');
      append.objectStore('doc_updates').add({ docId, bytes: row, savedAt: Date.now() });
      await ended(append);
    }
    const perDoc = (clock() - docStart) / args.docs;
    const appendStart = clock();
    for (let i = 0; i < args.docs; i++) {
      const append = db.transaction('doc_updates', 'readwrite');
      append.objectStore('doc_updates').add({ docId: 'ann:again-' + i, bytes: row, savedAt: Date.now() });
      await ended(append);
    }
    const perAppend = (clock() - appendStart) / args.docs;

    const steps = { outer_parse: [], inner_parse: [], decode: [], sha256: [], idb_put: [] };
    for (let round = 0; round < 3; round++) {
      const bytes = new Uint8Array(args.blobSize);
      for (let at = 0; at < bytes.length; at += 65536) crypto.getRandomValues(bytes.subarray(at, at + 65536));
      let binary = '';
      for (let at = 0; at < bytes.length; at += 32768) binary += String.fromCharCode.apply(null, bytes.subarray(at, at + 32768));
      const inner = JSON.stringify({ t: 'blob-data', hash: 'f'.repeat(64), mime: 'application/pdf', bytes: btoa(binary) });
      const outer = JSON.stringify({ conn_id: 1, message: inner });
      let t = clock();
      const payload = JSON.parse(outer);
      steps.outer_parse.push(clock() - t);
      t = clock();
      const message = JSON.parse(payload.message);
      steps.inner_parse.push(clock() - t);
      t = clock();
      // As the app decodes: the engine's own conversion where it has one.
      let decoded;
      if (typeof Uint8Array.fromBase64 === 'function') {
        decoded = Uint8Array.fromBase64(message.bytes);
      } else {
        const text = atob(message.bytes);
        decoded = new Uint8Array(text.length);
        for (let i = 0; i < text.length; i++) decoded[i] = text.charCodeAt(i);
      }
      steps.decode.push(clock() - t);
      t = clock();
      await crypto.subtle.digest('SHA-256', decoded);
      steps.sha256.push(clock() - t);
      t = clock();
      const put = db.transaction('blobs', 'readwrite');
      put.objectStore('blobs').put({ hash: String(round), bytes: new Blob([decoded]), mime: message.mime, size: decoded.length });
      await ended(put);
      steps.idb_put.push(clock() - t);
    }
    return { perDoc, perAppend, blob: Object.fromEntries(Object.entries(steps).map(([key, values]) => [key, median(values)])) };
  } finally {
    db.close();
    await new Promise((resolve) => {
      const drop = indexedDB.deleteDatabase(name);
      drop.onsuccess = drop.onerror = drop.onblocked = () => resolve();
    });
  }`;

async function programRound(index, { pageCosts = false } = {}) {
  const session = await startSession();
  try {
    const { driver } = session;
    const url = `ws://127.0.0.1:${await peerPort(driver)}/`;
    await waitForResponder(url);
    await inPage(driver, MARK_ARRIVALS);
    const store = peerStore();
    const processes = await programProcesses();
    const peaksReset = await resetPeaks(processes.map(({ pid }) => pid));

    recording = { sends: [], received: [] };
    const start = now();
    const result = await syncWith(url, store, { timeoutMs: SYNC_TIMEOUT_MS });
    const end = now();
    const { sends, received } = recording;
    recording = null;

    const peaks = [];
    for (const { pid, name } of processes) peaks.push({ name, kb: await statusKb(pid, 'VmHWM') });

    if (!result.finished) throw new Error(`round ${index}: the program closed before both sides said bye`);
    if (result.docsSent !== DOCS || result.blobsSent !== BLOBS || result.refused.length > 0) {
      throw new Error(`round ${index}: the peer sent ${result.docsSent} documents and ${result.blobsSent} blobs`);
    }
    const stored = await inPage(driver, STORED);
    const docIds = new Set(stored.docIds);
    const missingDocs = [...store.docs.keys()].filter((id) => !docIds.has(id) && snapshots.has(id));
    const hashes = new Set(stored.hashes);
    const missingBlobs = [...store.blobs.keys()].filter((hash) => !hashes.has(hash));
    if (missingDocs.length > 0 || missingBlobs.length > 0) {
      throw new Error(`round ${index}: the program lacks ${missingDocs.length} documents and ${missingBlobs.length} blobs`);
    }
    const arrivals = await driver.executeScript('return window.__benchArrivals');
    // The scratch work takes several seconds; the driver's default script limit is 30 s.
    if (pageCosts) await driver.manage().setTimeouts({ script: 180000 });
    const costs = pageCosts
      ? await inPage(driver, PAGE_COSTS, { docs: DOCS, docBytes: snapshots.get(annIds[0]).length, blobSize: BLOB_SIZE })
      : null;
    return { ms: end - start, start, end, sends, received, arrivals, peaks, peaksReset, costs };
  } finally {
    recording = null;
    await session.quit();
  }
}

// --- the baseline ----------------------------------------------------------------------------

/** The peer's recorded sends, in order, over one connection; ends when the server's answer came. */
function bareRound(port, sends) {
  return new Promise((resolve, reject) => {
    const start = now();
    const socket = new WebSocket(`ws://127.0.0.1:${port}/`, { perMessageDeflate: false, maxPayload: 64 * MiB });
    let failure = null;
    const timer = setTimeout(() => {
      failure = new Error('the bare transfer took longer than its time limit');
      socket.terminate();
    }, SYNC_TIMEOUT_MS);
    socket.on('open', () => {
      for (const [, args] of sends) originalSend.apply(socket, args);
    });
    socket.on('message', () => socket.close(1000));
    socket.on('error', (error) => {
      failure ??= error;
    });
    socket.on('close', () => {
      clearTimeout(timer);
      if (failure !== null) reject(failure);
      else resolve(now() - start);
    });
  });
}

// --- the breakdown of one program sync, from the peer's and the page's clocks ------------------

function phases({ start, end, sends, received, arrivals }) {
  const at = (time) => time - start;
  const lastSent = (type) => at(sends.findLast(([, args]) => sentType(args) === type)?.[0] ?? start);
  const firstSent = (type) => at(sends.find(([, args]) => sentType(args) === type)?.[0] ?? start);
  const got = (type) => at(received.find(([, t]) => t === type)?.[0] ?? end);
  const arrived = arrivals.map(([time, head]) => [at(time), typeOf(head)]);
  const lastArrived = (type) => arrived.findLast(([, t]) => t === type)?.[0] ?? NaN;
  const blobArrivals = arrived.filter(([, t]) => t === 'blob-data').map(([time]) => time);
  return {
    hello: got('hello'),
    docs_sent: lastSent('blob-have'),
    docs_at_page: lastArrived('blob-have'),
    want: got('blob-want'),
    blobs_first_sent: firstSent('blob-data'),
    blobs_sent: lastSent('bye'),
    blobs_first_at_page: blobArrivals[0] ?? NaN,
    blobs_at_page: lastArrived('blob-data'),
    bye: got('bye'),
    end: at(end),
  };
}

// --- the run -----------------------------------------------------------------------------------

const { child: bare, port: barePort } = await startBareServer();
const program = [];
const baseline = [];
const breakdowns = [];
const memory = [];
let recorded = null;
let peaksReset = true;
let costs = null;
const began = Date.now();
try {
  for (let round = 0; round < ROUNDS; round++) {
    const warmUp = round === 0;
    // The warm-up records what the baseline replays; after it, the order alternates.
    const programFirst = warmUp || round % 2 === 1;
    let sync;
    let bareMs;
    if (programFirst) {
      sync = await programRound(round, { pageCosts: round === ROUNDS - 1 });
      recorded ??= sync.sends;
      bareMs = await bareRound(barePort, recorded);
    } else {
      bareMs = await bareRound(barePort, recorded);
      sync = await programRound(round, { pageCosts: round === ROUNDS - 1 });
    }
    costs = sync.costs ?? costs;
    const bareHwm = await statusKb(bare.pid, 'VmHWM');
    console.error(`# round ${round}${warmUp ? ' (warm-up)' : ''}: program ${fixed(sync.ms)} ms, bare ${fixed(bareMs)} ms`);
    if (warmUp) continue;
    program.push(sync.ms);
    baseline.push(bareMs);
    breakdowns.push(phases(sync));
    peaksReset &&= sync.peaksReset;
    memory.push({ total: sync.peaks.reduce((sum, { kb }) => sum + kb, 0), peaks: sync.peaks, bareHwm });
  }
} finally {
  bare.kill('SIGTERM');
}

const messageBytes = recorded.reduce((sum, [, [data]]) => sum + Buffer.byteLength(data), 0);
const messages = recorded.filter(([, args]) => args[1]?.fin !== false).length;
const programMs = median(program);
const bareMs = median(baseline);
const ratio = programMs / bareMs;
console.log(
  `# ${program.length} measured rounds (medians) after one warm-up; ${Math.round((Date.now() - began) / 1000)} s;` +
    ` the peer sent ${messages} messages, ${messageBytes} bytes`,
);
console.log(`lan_sync_ms program=${fixed(programMs)} bare_ws=${fixed(bareMs)} ratio=${fixed(ratio, 2)} docs=${DOCS} blob_bytes=${blobBytes}`);
console.log(`# lan_sync_ms program ${fixed(Math.min(...program))}..${fixed(Math.max(...program))}, bare_ws ${fixed(Math.min(...baseline))}..${fixed(Math.max(...baseline))} (least..most)`);
const byName = (name) => median(memory.map(({ peaks }) => peaks.filter((p) => p.name === name).reduce((s, p) => s + p.kb, 0)));
const names = [...new Set(memory.flatMap(({ peaks }) => peaks.map((p) => p.name)))];
console.log(
  `peak_rss_kb program=${median(memory.map((m) => m.total))} ${names.map((name) => `${name}=${byName(name)}`).join(' ')}` +
    ` bare_ws_server=${median(memory.map((m) => m.bareHwm))}` +
    ` (sum of VmHWM, ${peaksReset ? 'reset just before the sync' : 'since each process started'}; no goal)`,
);
const keys = Object.keys(breakdowns[0]);
console.log(`# phases, ms from connecting (medians): ${keys.map((key) => `${key}=${fixed(median(breakdowns.map((b) => b[key])))}`).join(' ')}`);
const BLOB_STEPS = ['outer_parse', 'inner_parse', 'decode', 'sha256', 'idb_put'];
if (costs !== null) {
  console.log(
    `# page steps alone (last round, scratch database): per new document ${fixed(costs.perDoc, 2)} ms` +
      ` (rows read + device id read-write + one row appended; the append alone ${fixed(costs.perAppend, 2)} ms);` +
      ` per ${BLOB_SIZE}-byte blob message ${BLOB_STEPS.filter((key) => key in costs.blob).map((key) => `${key}=${fixed(costs.blob[key])}`).join(' ')} ms`,
  );
}
console.log(`goal lan_sync_ms ratio <= ${GOAL}: ${ratio <= GOAL ? 'met' : 'not met'}`);
