// What a peer can make the real program hold or wait for: peers that connect before the page
// listens, flood it, ask for much and never read, or take connections and go silent. Each test
// checks that a good peer still syncs meanwhile, or, for a peer that the program syncs with and
// that floods it, that the sync ends by its time limit.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { readdir, readFile, readlink } from 'node:fs/promises';
import { afterEach, test } from 'node:test';
import WebSocket from 'ws';
import { createPeerStore, sha256Hex, syncWith, waitForResponder } from '../support/lan-peer.mjs';
import { startAdvertisedPeer } from './support/advertised-peer.mjs';
import { firstBootStored, reloadApp, seedProgram, seededBytes } from './support/app-database.mjs';
import { openSyncPage, syncButton, syncEnded } from './support/desktops.mjs';
import { inPage, peerPort } from './support/in-page.mjs';
import { linkedNamespace } from './support/linked-namespace.mjs';
import { statusKb } from './support/process-memory.mjs';
import { startSession } from './support/session.mjs';
import { waitFor } from './support/wait.mjs';

const MiB = 1024 * 1024;

let session;

afterEach(async () => {
  await session?.quit();
  session = undefined;
});

const residentBytes = async (pid) => (await statusKb(pid, 'VmRSS')) * 1024;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// How long the program's own command takes to answer the page, in milliseconds.
const p2pInfoTime = (driver) =>
  inPage(driver, `const started = performance.now(); await native.invoke('p2p_info', {}); return performance.now() - started;`);

// A peer of its own, with one document of its own, that has nothing the program lacks to wait on.
function goodPeer(deviceId) {
  return createPeerStore({ deviceId });
}

// The IPv4 port that a process named velmora listens on, once it does; read from /proc, so that
// it is known the moment the port opens, before the page could tell.
async function listeningPort() {
  const inodes = new Set();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if ((await readFile(`/proc/${entry}/comm`, 'utf8')).trim() !== 'velmora') continue;
      for (const fd of await readdir(`/proc/${entry}/fd`)) {
        const target = await readlink(`/proc/${entry}/fd/${fd}`).catch(() => '');
        const inode = /^socket:\[(\d+)\]$/.exec(target)?.[1];
        if (inode) inodes.add(inode);
      }
    } catch {
      // The process ended meanwhile.
    }
  }
  for (const line of (await readFile('/proc/net/tcp', 'utf8')).split('\n').slice(1)) {
    const fields = line.trim().split(/\s+/);
    // Listening (0A) on every address, owned by the program.
    if (fields[3] === '0A' && fields[1]?.startsWith('00000000:') && inodes.has(fields[9])) {
      return parseInt(fields[1].split(':')[1], 16);
    }
  }
  return null;
}

test('a peer that says hello the moment the port opens is answered and syncs', async () => {
  const starting = startSession();
  try {
    let port = null;
    // Polled from the start: the port opens before the page's responder listens.
    for (let i = 0; i < 6000 && port === null; i++) {
      port = await listeningPort();
      if (port === null) await sleep(5);
    }
    assert.ok(port, 'the program never listened');
    const peer = goodPeer('00000000-0000-4000-8000-0000000000e1');
    const result = await syncWith(`ws://127.0.0.1:${port}/`, peer, { timeoutMs: 20000 });
    assert.equal(result.finished, true, 'both sides said bye');
  } finally {
    // Quit after the test, however it ended.
    session = await starting;
  }
});

test('a flood of texts leaves memory bounded, commands answered and another sync running', async () => {
  session = await startSession();
  const { driver } = session;
  const url = `ws://127.0.0.1:${await peerPort(driver)}/`;
  await waitForResponder(url);
  const pid = await session.programPid();
  const before = await residentBytes(pid);

  const flooder = new WebSocket(url, { perMessageDeflate: false });
  await once(flooder, 'open');
  const text = JSON.stringify({ t: 'noise', pad: 'x'.repeat(1000) });
  let flooding = true;
  let sent = 0;
  const flood = (async () => {
    while (flooding) {
      // As fast as the program takes them: only the socket's own buffer waits here.
      while (flooding && flooder.bufferedAmount < MiB) {
        flooder.send(text);
        sent += 1;
      }
      await sleep(1);
    }
  })();

  let peak = before;
  let slowest = 0;
  const started = Date.now();
  const other = syncWith(url, goodPeer('00000000-0000-4000-8000-0000000000e2'), { timeoutMs: 30000 });
  while (Date.now() - started < 10000) {
    slowest = Math.max(slowest, await p2pInfoTime(driver));
    peak = Math.max(peak, await residentBytes(pid));
    await sleep(250);
  }
  const result = await other;
  flooding = false;
  await flood;
  flooder.close();
  console.log(`flood: ${sent} texts; slowest p2p_info ${Math.round(slowest)} ms; growth ${Math.round((peak - before) / MiB)} MiB`);
  assert.equal(result.finished, true, 'the other peer synced during the flood');
  assert.ok(slowest < 1000, `p2p_info took ${Math.round(slowest)} ms during the flood`);
  assert.ok(peak - before < 150 * MiB, `the program grew by ${Math.round((peak - before) / MiB)} MiB`);
});

test('a peer that asks 200 times for a 4 MiB blob and never reads holds little', async () => {
  session = await startSession();
  const { driver } = session;
  await firstBootStored(driver);
  const size = 4 * MiB;
  const hash = sha256Hex(seededBytes(size, 0x5eed));
  await seedProgram(driver, { blobs: [{ hash, size, seed: 0x5eed, mime: 'application/pdf' }] });
  await reloadApp(driver);
  const url = `ws://127.0.0.1:${await peerPort(driver)}/`;
  await waitForResponder(url);
  const pid = await session.programPid();
  const before = await residentBytes(pid);

  const staller = new WebSocket(url, { perMessageDeflate: false, maxPayload: 64 * MiB });
  await once(staller, 'open');
  const offered = new Promise((resolve) => {
    staller.on('message', (data) => {
      const message = JSON.parse(data.toString());
      if (message.t === 'blob-have' && message.hashes.includes(hash)) resolve();
    });
  });
  staller.send(JSON.stringify({ t: 'hello', protocol: 1, device_id: '00000000-0000-4000-8000-0000000000e3', docs: [] }));
  await offered;
  staller.send(JSON.stringify({ t: 'blob-have', hashes: [] }));
  for (let i = 0; i < 200; i++) staller.send(JSON.stringify({ t: 'blob-want', hashes: [hash] }));
  // From now on nothing is read: what the program writes stays in the socket's buffers.
  staller._socket.pause();

  let peak = before;
  const other = syncWith(url, goodPeer('00000000-0000-4000-8000-0000000000e4'), { timeoutMs: 30000 });
  const started = Date.now();
  while (Date.now() - started < 8000) {
    peak = Math.max(peak, await residentBytes(pid));
    await sleep(250);
  }
  const result = await other;
  console.log(`stalled wants: growth ${Math.round((peak - before) / MiB)} MiB`);
  assert.equal(result.finished, true, 'the other peer synced meanwhile');
  assert.equal(result.blobsReceived, 1);
  // Answered all, the wants would hold about 1 GiB of base64.
  assert.ok(peak - before < 250 * MiB, `the program grew by ${Math.round((peak - before) / MiB)} MiB`);
  staller.terminate();
  const after = await syncWith(url, goodPeer('00000000-0000-4000-8000-0000000000e5'), { timeoutMs: 30000 });
  assert.equal(after.finished, true, 'a peer synced after the staller left');
});

test('connections that one address opens and leaves silent do not keep another device out', async () => {
  session = await startSession();
  const url = `ws://127.0.0.1:${await peerPort(session.driver)}/`;
  await waitForResponder(url);
  const sockets = [];
  let opened = 0;
  await Promise.all(
    Array.from({ length: 64 }, async () => {
      const socket = new WebSocket(url, { perMessageDeflate: false });
      sockets.push(socket);
      // Those over the cap are closed as soon as they are accepted: an error, then a close.
      const outcome = await new Promise((resolve) => {
        socket.on('error', () => {});
        socket.on('open', () => resolve('open'));
        socket.on('close', () => resolve('closed'));
      });
      if (outcome === 'open') opened += 1;
    }),
  );
  assert.equal(opened, 8, 'silent connections held from one address');
  const result = await syncWith(url, goodPeer('00000000-0000-4000-8000-0000000000e6'), {
    timeoutMs: 30000,
    localAddress: '127.0.0.2',
  });
  assert.equal(result.finished, true, 'another device synced');
  for (const socket of sockets) socket.terminate();
});

test('our device syncing with a responder that floods texts and then pings stays bounded, and the sync times out cleanly', async () => {
  const namespace = linkedNamespace('10.204.0');
  let flooder;
  try {
    flooder = await startAdvertisedPeer(namespace, 'Flood box', 'flood');
    session = await startSession();
    const { driver } = session;
    // A navigation while the first boot still makes the database leaves the new page's storage
    // waiting in this web view.
    await firstBootStored(driver);
    await openSyncPage(session);
    const button = await syncButton(session, 'Flood box');
    // The program's own process, and the page's, which holds what the sync has yet to store.
    const pids = { program: await session.programPid(), page: await session.webProcessPid() };
    const before = { program: await residentBytes(pids.program), page: await residentBytes(pids.page) };
    await button.click();

    // Measured until the page reports the end: the sync's limit is 60 s.
    const peaks = { texts: { ...before }, pings: { ...before } };
    let slowest = 0;
    let outcome = false;
    const started = Date.now();
    while (!outcome && Date.now() - started < 90000) {
      const phase = flooder.reports.some((report) => report.pings) ? 'pings' : 'texts';
      slowest = Math.max(slowest, await p2pInfoTime(driver));
      for (const [process, pid] of Object.entries(pids)) {
        peaks[phase][process] = Math.max(peaks[phase][process], await residentBytes(pid));
      }
      outcome = await syncEnded(session);
      if (!outcome) await sleep(250);
    }
    const took = Date.now() - started;
    const closed = await waitFor(() => flooder.reports.find((report) => 'closed' in report), {
      what: `the connection to close (the page showed ${JSON.stringify(outcome)}, the peer reported ${JSON.stringify(flooder.reports)})`,
      timeoutMs: 15000,
    });
    const growth = (phase, process) => Math.round((peaks[phase][process] - before[process]) / MiB);
    console.log(
      `flooding responder: ${closed.texts} texts (${Math.round(closed.textBytes / MiB)} MiB), then ${closed.pings} pings; ` +
        `growth under texts ${growth('texts', 'program')} MiB (page ${growth('texts', 'page')} MiB), ` +
        `under pings ${growth('pings', 'program')} MiB (page ${growth('pings', 'page')} MiB); ` +
        `slowest p2p_info ${Math.round(slowest)} ms; ended after ${took} ms, close code ${closed.closed}`,
    );
    assert.deepEqual(outcome, { status: '', alert: 'Error: LAN sync timed out' });
    assert.ok(took >= 59000, `the sync ended after ${took} ms`);
    assert.ok(flooder.reports.some((report) => report.pings) && closed.pings > 0, 'the peer flooded pings before the end');
    assert.ok(slowest < 1000, `p2p_info took ${Math.round(slowest)} ms during the flood`);
    // The page holds what the sync holds (64 MiB of texts) and what the program hands it ahead
    // (64 MiB), each text up to three times over while it is handed on (the bridge's text, the
    // parsed message, the decoded bytes), and what its collector has yet to free, which swings
    // widely (330 to 590 MiB seen): its limit only tells a page that keeps what it is sent.
    const limits = { program: 200, page: 1024 };
    for (const phase of ['texts', 'pings']) {
      for (const process of ['program', 'page']) {
        assert.ok(growth(phase, process) < limits[process], `the ${process} grew by ${growth(phase, process)} MiB under ${phase}`);
      }
    }
    // Held whole, the texts alone would be far above the program's limit (2.9 to 4.3 GiB seen).
    assert.ok(closed.textBytes > 512 * MiB, `only ${Math.round(closed.textBytes / MiB)} MiB of texts were flooded`);
  } finally {
    flooder?.stop();
    namespace.remove();
  }
});
