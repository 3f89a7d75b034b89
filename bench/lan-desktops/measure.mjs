// LAN sync between two real programs in two linked namespaces, against the same messages over
// one bare WebSocket between the same namespaces, in one run. Run through
// bench/lan-desktops/run.sh. Prints the figures on stdout; exits non-zero only when a run failed.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { setTimeout as sleep } from 'node:timers/promises';
import { loro } from '../../tests/support/chromium.mjs';
import { benchRounds, fixed, median, now } from '../figures.mjs';
import { startBareServer } from '../lan-sync/start-bare-server.mjs';
import { sha256Hex } from '../../tests/support/lan-peer.mjs';
import {
  firstBootStored,
  OPEN_APP_DATABASE,
  reloadApp,
  seedProgram,
  seededBytes,
} from '../../tests/e2e/support/app-database.mjs';
import { openSyncPage, syncButton, syncOutcome } from '../../tests/e2e/support/desktops.mjs';
import { startDisplay } from '../../tests/e2e/support/display.mjs';
import { inPage } from '../../tests/e2e/support/in-page.mjs';
import { linkedNamespace } from '../../tests/e2e/support/linked-namespace.mjs';
import { resetPeaks, statusKb } from '../../tests/e2e/support/process-memory.mjs';
import { startSession } from '../../tests/e2e/support/session.mjs';

const WebSocket = createRequire(new URL('../../tests/package.json', import.meta.url))('ws');

const ROUNDS = benchRounds(3); // the first is a warm-up
const TIME_GOAL = 2;
// What each program grows by during the sync, against the bytes moved; the size it had already
// (mostly the web process with software GL) is no part of the sync.
const MEMORY_GOAL = 2;
const DOCS = 1000; // the workspace document and 999 annotation documents
// BENCH_BLOBS sets another number of 10 MB files, to see how memory goes with the size of a sync.
const BLOBS = Number(process.env.BENCH_BLOBS ?? 10);
if (!Number.isInteger(BLOBS) || BLOBS < 1) throw new Error('BENCH_BLOBS must be a positive integer');
const BLOB_SIZE = 10_000_000;
const MiB = 1024 * 1024;

const b64 = (bytes) => Buffer.from(bytes).toString('base64');

// --- A's workspace ------------------------------------------------------------------------------

const annIds = Array.from({ length: DOCS - 1 }, (_, i) => `ann:doc-${String(i).padStart(4, '0')}`);
const snapshots = new Map();
{
  const workspace = new loro.LoroDoc();
  workspace.setPeerId('7001');
  for (const [i, id] of annIds.entries()) workspace.getMap('documents').set(id.slice(4), `Revision sheet ${i}`);
  workspace.commit();
  snapshots.set('ws:bench', workspace.export({ mode: 'snapshot' }));
  for (const [i, id] of annIds.entries()) {
    const doc = new loro.LoroDoc();
    doc.setPeerId('7001');
    const annotations = doc.getMap('annotations');
    annotations.set(`h${i}`, `highlight on page ${i % 40}`);
    annotations.set(`n${i}`, `note: revise section ${i % 12}`);
    doc.commit();
    snapshots.set(id, doc.export({ mode: 'snapshot' }));
  }
}
// Seeded in the page from their seeds, so that 100 MB need not cross the driver's connection.
const blobs = Array.from({ length: BLOBS }, (_, i) => {
  const bytes = seededBytes(BLOB_SIZE, 0x5eed + i);
  return { hash: sha256Hex(bytes), size: BLOB_SIZE, seed: 0x5eed + i, mime: 'application/pdf', bytes };
});

// What A sends B in a sync, as the baseline moves it: every document as a snapshot, every blob.
const messages = [
  ...[...snapshots].map(([docId, bytes]) => JSON.stringify({ t: 'doc-update', doc_id: docId, mode: 'snapshot', payload: b64(bytes) })),
  ...blobs.map(({ hash, mime, bytes }) => JSON.stringify({ t: 'blob-data', hash, mime, bytes: b64(bytes) })),
];
const movedBytes = messages.reduce((sum, text) => sum + Buffer.byteLength(text), 0);

// --- memory --------------------------------------------------------------------------------------

/** The UI process, then the web engine's web and network processes, which store the page's data. */
async function programProcesses(session) {
  const pid = await session.programPid();
  const children = (await readFile(`/proc/${pid}/task/${pid}/children`, 'utf8')).split(' ').filter(Boolean).map(Number);
  const engine = { web: [], network: [] };
  for (const child of children) {
    const name = (await readFile(`/proc/${child}/comm`, 'utf8')).trim();
    if (name.startsWith('WebKitWebProces')) engine.web.push(child);
    if (name.startsWith('WebKitNetworkPr')) engine.network.push(child);
  }
  return { native: [pid], ...engine };
}

const PARTS = ['native', 'web', 'network'];
const pidsOf = (processes) => PARTS.flatMap((part) => processes[part]);

// --- one round ----------------------------------------------------------------------------------

const STORED_COUNTS = `${OPEN_APP_DATABASE}
  const tx = db.transaction(['docs', 'doc_updates', 'blobs']);
  const ids = new Set([...(await read(tx.objectStore('docs').getAllKeys()))]);
  const cursor = tx.objectStore('doc_updates').index('docId').openKeyCursor();
  await new Promise((resolve, reject) => {
    cursor.onsuccess = () => {
      if (cursor.result === null) return resolve();
      ids.add(cursor.result.key);
      cursor.result.continue();
    };
    cursor.onerror = () => reject(cursor.error);
  });
  const hashes = await read(tx.objectStore('blobs').getAllKeys());
  db.close();
  return { docIds: [...ids], hashes };`;

async function programRound(a, namespace, display, round) {
  // A new name each round: A may still list the B of the round before.
  const name = `bench-b${round}`;
  const b = await startSession({ hostname: name, namespace, display });
  try {
    await firstBootStored(b.driver);
    await openSyncPage(a);
    const button = await syncButton(a, name);
    const processes = { a: await programProcesses(a), b: await programProcesses(b) };
    if (!(await resetPeaks([...pidsOf(processes.a), ...pidsOf(processes.b)]))) throw new Error('resetting the peaks takes root');
    // What each program held as the sync began: most of a program at rest is the web engine's.
    const atStart = {};
    for (const side of ['a', 'b']) {
      atStart[side] = 0;
      for (const pid of pidsOf(processes[side])) atStart[side] += await statusKb(pid, 'VmRSS');
    }
    const start = now();
    await button.click();
    const { status, alert } = await syncOutcome(a, { timeoutMs: 300000, intervalMs: 20 });
    if (alert !== '') throw new Error(`the sync failed: ${alert}`);
    const ms = now() - start;
    const peaks = {};
    for (const side of ['a', 'b']) {
      peaks[side] = { atStart: atStart[side] };
      for (const part of PARTS) {
        peaks[side][part] = 0;
        for (const pid of processes[side][part]) peaks[side][part] += await statusKb(pid, 'VmHWM');
      }
    }
    const stored = await inPage(b.driver, STORED_COUNTS);
    const ids = new Set(stored.docIds);
    const missing = [...snapshots.keys()].filter((id) => !ids.has(id)).length;
    const missingBlobs = blobs.filter(({ hash }) => !stored.hashes.includes(hash)).length;
    if (missing > 0 || missingBlobs > 0) throw new Error(`B lacks ${missing} documents and ${missingBlobs} blobs (${status})`);
    return { ms, peaks };
  } finally {
    await b.quit();
  }
}

// --- the baseline ----------------------------------------------------------------------------

/** A's messages over one connection to the bare server, then `bye`; ends with the server's answer. */
function bareRound(url) {
  return new Promise((resolve, reject) => {
    const start = now();
    const socket = new WebSocket(url, { perMessageDeflate: false, maxPayload: 64 * MiB });
    const timer = setTimeout(() => socket.terminate(), 300000);
    socket.on('open', () => {
      for (const text of messages) socket.send(text);
      socket.send(JSON.stringify({ t: 'bye' }));
    });
    socket.on('message', () => socket.close(1000));
    socket.on('error', reject);
    socket.on('close', (code) => {
      clearTimeout(timer);
      if (code === 1000 || code === 1005) resolve(now() - start);
      else reject(new Error(`the bare transfer ended with ${code}`));
    });
  });
}

// --- the run -------------------------------------------------------------------------------------

const namespace = linkedNamespace('10.205.0');
const { child: bare, port: barePort } = await startBareServer({ prefix: ['ip', 'netns', 'exec', namespace.name], host: namespace.address });
// Each program on a display of its own, as on two desktops: A on the one the run started, which
// nothing else uses, B on a second one.
const displayB = await startDisplay();
const a = await startSession({ hostname: 'bench-a' });
const program = [];
const baseline = [];
const memory = [];
try {
  await firstBootStored(a.driver);
  await a.driver.manage().setTimeouts({ script: 180000 });
  await seedProgram(a.driver, {
    snapshots: [...snapshots].map(([docId, bytes]) => ({ docId, snapshot: b64(bytes) })),
    blobs: blobs.map(({ hash, size, seed, mime }) => ({ hash, size, seed, mime })),
  });
  await reloadApp(a.driver);
  await sleep(1000);
  for (let round = 0; round < ROUNDS; round++) {
    const sync = await programRound(a, namespace, displayB.display, round);
    const bareMs = await bareRound(`ws://${namespace.address}:${barePort}/`);
    console.error(`# round ${round}${round === 0 ? ' (warm-up)' : ''}: programs ${fixed(sync.ms)} ms, bare ${fixed(bareMs)} ms`);
    if (round === 0) continue;
    program.push(sync.ms);
    baseline.push(bareMs);
    memory.push(sync.peaks);
  }
} finally {
  bare.kill('SIGTERM');
  await a.quit();
  await displayB.stop();
  namespace.remove();
}

const programMs = median(program);
const bareMs = median(baseline);
const ratio = programMs / bareMs;
const peakOf = (side, part) => median(memory.map((peaks) => peaks[side][part])) * 1024;
console.log(`# ${program.length} measured rounds (medians) after one warm-up; A sent ${messages.length} messages, ${movedBytes} bytes`);
console.log(`lan_desktops_ms programs=${fixed(programMs)} bare_ws=${fixed(bareMs)} ratio=${fixed(ratio, 2)} docs=${DOCS} blob_bytes=${BLOBS * BLOB_SIZE}`);
const totalOf = (side) => PARTS.reduce((sum, part) => sum + peakOf(side, part), 0);
const growthOf = (side) => totalOf(side) - peakOf(side, 'atStart');
for (const side of ['a', 'b']) {
  console.log(
    `peak_rss_${side} ${PARTS.map((part) => `${part}=${fixed(peakOf(side, part) / MiB)}MiB`).join(' ')} ` +
      `total/moved=${fixed(totalOf(side) / movedBytes, 2)} at_start=${fixed(peakOf(side, 'atStart') / MiB)}MiB ` +
      `growth/moved=${fixed(growthOf(side) / movedBytes, 2)}`,
  );
}
const worst = (measure) => Math.max(...['a', 'b'].map((side) => measure(side) / movedBytes));
const memoryRatio = worst(totalOf);
const growthRatio = worst(growthOf);
console.log(`goal: time at most ${TIME_GOAL} x: ${ratio <= TIME_GOAL ? 'met' : 'not met'}; the peak above each program's size as the sync began at most ${MEMORY_GOAL} x the bytes moved: ${growthRatio <= MEMORY_GOAL ? 'met' : 'not met'}`);
console.log(`# whole peak RSS against the bytes moved: ${fixed(memoryRatio, 2)} x (context)`);
