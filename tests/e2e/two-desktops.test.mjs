// Two real programs on one network: A in the runner's namespace, B in a second one joined to it
// by a veth pair, each with its own host name, data and X display. They find each other over
// mDNS, a sync started on A's sync page brings A's documents and blobs to B, auto-sync brings
// edits made on both sides together, and B announces A leaving and coming back.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { rm } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { loro } from '../support/chromium.mjs';
import { sha256Hex } from '../support/lan-peer.mjs';
import {
  firstBootStored,
  OPEN_APP_DATABASE,
  programStore,
  reloadApp,
  seedProgram,
  seededBytes,
} from './support/app-database.mjs';
import { openSyncPage, peersOf, storesEqual, syncButton, syncFromSyncPage } from './support/desktops.mjs';
import { startDisplay } from './support/display.mjs';
import { inPage, invokeIn } from './support/in-page.mjs';
import { linkedNamespace } from './support/linked-namespace.mjs';
import { startSession } from './support/session.mjs';
import { waitFor } from './support/wait.mjs';

let namespace;
let displayA;
let displayB;
let a;
let b;

const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const run = promisify(execFile);

function startA(dataHome = null) {
  return startSession({ hostname: 'desk-a', display: displayA.display, dataHome });
}

async function booted(session) {
  await firstBootStored(session.driver);
  return session;
}

// Keeps every toast text the page shows, since toasts go away after a while.
const RECORD_TOASTS = `
  window.__toastsSeen = [];
  new MutationObserver(() => {
    for (const item of document.querySelectorAll('.ds-toast__text')) {
      if (!item.dataset.seen) {
        item.dataset.seen = '1';
        window.__toastsSeen.push(item.textContent.trim());
      }
    }
  }).observe(document.body, { childList: true, subtree: true });`;

function toastSeen(session, text, what) {
  return waitFor(async () => (await session.driver.executeScript('return window.__toastsSeen ?? []')).includes(text), {
    what,
    timeoutMs: 30000,
  });
}

function docWith(peerId, edit) {
  const doc = new loro.LoroDoc();
  doc.setPeerId(peerId);
  edit(doc);
  doc.commit();
  return doc;
}

const BLOB_COUNT = `${OPEN_APP_DATABASE}
  const count = await read(db.transaction('blobs').objectStore('blobs').count());
  db.close();
  return count;`;

before(async () => {
  namespace = linkedNamespace('10.202.0');
  displayA = await startDisplay();
  displayB = await startDisplay();
  [a, b] = await Promise.all([startA(), startSession({ hostname: 'desk-b', namespace, display: displayB.display })]);
  await Promise.all([booted(a), booted(b)]);
});

after(async () => {
  await Promise.allSettled([a?.quit(), b?.quit()]);
  await Promise.allSettled([displayA?.stop(), displayB?.stop()]);
  namespace?.remove();
});

// Ids of the program's visible windows on `display`, by the process id that the toolkit sets on
// them; xdotool exits 1 when there are none.
async function windowsOn(display, session) {
  const search = ['search', '--onlyvisible', '--pid', String(await session.programPid())];
  try {
    const { stdout } = await run('xdotool', search, { env: { ...process.env, DISPLAY: display }, timeout: 5000 });
    return stdout.split('\n').filter(Boolean);
  } catch (error) {
    if (error.code === 1) return [];
    throw error;
  }
}

test("each program's window shows on its own display, none on the other's", async () => {
  for (const [session, own, other] of [
    [a, displayA, displayB],
    [b, displayB, displayA],
  ]) {
    assert.equal((await windowsOn(own.display, session)).length, 1, `a window on ${own.display}`);
    assert.deepEqual(await windowsOn(other.display, session), [], `no window on ${other.display}`);
  }
});

test('each lists the other under its device name within 10 s', async () => {
  const [seenByA, seenByB] = await Promise.all([
    waitFor(async () => (await peersOf(a)).find((peer) => peer.name === 'desk-b'), { what: 'A to list B', timeoutMs: 10000 }),
    waitFor(async () => (await peersOf(b)).find((peer) => peer.name === 'desk-a'), { what: 'B to list A', timeoutMs: 10000 }),
  ]);
  assert.equal(seenByA.addr, namespace.address);
  assert.equal(seenByB.addr, namespace.localAddress);
  assert.equal(seenByA.kind, 'desktop');
  const [, portOfB] = (await invokeIn(b.driver, 'p2p_info', {})).value;
  assert.equal(seenByA.port, portOfB);
});

test("a sync from A's sync page brings A's documents and blobs to B", async () => {
  const notes = docWith('51', (doc) => {
    doc.getMap('documents').set('doc-7', 'Organic chemistry');
    doc.getText('note').insert(0, 'Chapter 4');
  });
  const handout = new Uint8Array(Buffer.from('%PDF-1.4 handout', 'utf8'));
  const scan = new Uint8Array(300 * 1024).map((_, i) => (i * 31) % 251);
  await seedProgram(a.driver, {
    snapshots: [{ docId: 'ann:doc-7', snapshot: b64(notes.export({ mode: 'snapshot' })) }],
    blobs: [
      { hash: sha256Hex(handout), mime: 'application/pdf', bytes: b64(handout) },
      { hash: sha256Hex(scan), mime: 'image/png', bytes: b64(scan) },
    ],
  });
  await reloadApp(a.driver);
  const fromA = await programStore(a.driver);
  const beforeB = await programStore(b.driver);

  const status = await syncFromSyncPage(a, 'desk-b');

  // Every document differs between two fresh devices (each wrote its own device entry), so each
  // side sent all of its documents; only A had blobs.
  assert.equal(status, `Synced. Sent ${fromA.docs.size + fromA.blobs.size}, received ${beforeB.docs.size}.`);
  const onB = await programStore(b.driver);
  for (const [docId, doc] of fromA.docs) {
    const held = onB.docs.get(docId);
    assert.ok(held, `B holds ${docId}`);
    // B's copy holds all of A's operations.
    for (const [peer, counter] of doc.oplogVersion().toJSON()) assert.ok((held.oplogVersion().get(peer) ?? 0) >= counter, docId);
  }
  assert.deepEqual(onB.docs.get('ann:doc-7').toJSON(), notes.toJSON());
  for (const [hash, blob] of fromA.blobs) {
    assert.equal(onB.blobs.get(hash)?.digest, hash);
    assert.equal(onB.blobs.get(hash).mime, blob.mime);
  }
  assert.ok(storesEqual(await programStore(a.driver), onB), 'A and B hold the same after one sync');
});

test('with auto-sync on at both ends, edits made on both sides meet', async () => {
  // Concurrent edits of one shared document and one document new on each side.
  const base = (await programStore(a.driver)).docs.get('ann:doc-7');
  const editOn = (peerId, edit) => {
    const doc = base.fork();
    doc.setPeerId(peerId);
    edit(doc);
    doc.commit();
    return { docId: 'ann:doc-7', bytes: b64(doc.export({ mode: 'update', from: base.oplogVersion() })) };
  };
  const onlyA = docWith('61', (doc) => doc.getMap('attempts').set('q1', 'A: 8/10'));
  const onlyB = docWith('62', (doc) => doc.getMap('attempts').set('q2', 'B: 6/10'));
  const blobA = new Uint8Array(Buffer.from('scan from A', 'utf8'));
  const blobB = new Uint8Array(Buffer.from('scan from B', 'utf8'));
  await Promise.all(
    [
      [a, '63', 'from A', onlyA, 'ann:only-a', blobA],
      [b, '64', 'from B', onlyB, 'ann:only-b', blobB],
    ].map(async ([session, peerId, text, only, onlyId, blob]) => {
      await seedProgram(session.driver, {
        snapshots: [{ docId: onlyId, snapshot: b64(only.export({ mode: 'snapshot' })) }],
        updates: [editOn(peerId, (doc) => doc.getMap('annotations').set(peerId, text))],
        blobs: [{ hash: sha256Hex(blob), mime: 'image/png', bytes: b64(blob) }],
      });
      await session.driver.executeScript(`localStorage.setItem('velmora.autoSync', '1');`);
      // Auto-sync runs at start: the reload starts it with the seeded edits in storage.
      await reloadApp(session.driver);
    }),
  );

  const [onA, onB] = await waitFor(
    async () => {
      const stores = await Promise.all([programStore(a.driver), programStore(b.driver)]);
      return storesEqual(...stores) && stores;
    },
    { what: 'both stores to hold the same', timeoutMs: 90000 },
  );
  assert.deepEqual(onA.docs.get('ann:doc-7').getMap('annotations').toJSON(), { 63: 'from A', 64: 'from B' });
  assert.deepEqual(onB.docs.get('ann:only-a').toJSON(), onlyA.toJSON());
  assert.deepEqual(onA.docs.get('ann:only-b').toJSON(), onlyB.toJSON());
  assert.ok(onA.blobs.has(sha256Hex(blobB)) && onB.blobs.has(sha256Hex(blobA)));
});

test("B announces A leaving when A's window closes, and A coming back", async () => {
  await b.driver.executeScript(RECORD_TOASTS);
  await a.quit();
  a = null;
  await toastSeen(b, 'desk-a left the network.', "B's departure toast");
  assert.equal((await peersOf(b)).some((peer) => peer.name === 'desk-a'), false);

  a = await startA();
  await toastSeen(b, 'desk-a is on the network.', "B's arrival toast");
  assert.ok((await peersOf(b)).some((peer) => peer.name === 'desk-a'));
});

test('A killed while its blobs cross the link: B keeps what arrived whole, and the next sync completes', async () => {
  const MiB = 1024 * 1024;
  const large = [1, 2, 3, 4].map((seed) => ({ size: 24 * MiB, seed, mime: 'application/pdf' }));
  await seedProgram(a.driver, { blobs: large.map((blob) => ({ ...blob, hash: sha256Hex(seededBytes(blob.size, blob.seed)) })) });
  await reloadApp(a.driver);
  const heldByA = await programStore(a.driver);
  const blobsOnB = await inPage(b.driver, BLOB_COUNT);

  await openSyncPage(a);
  const button = await syncButton(a, 'desk-b');
  await button.click();
  // The first large blob stored on B: the others are still to come or on their way.
  await waitFor(async () => (await inPage(b.driver, BLOB_COUNT)) > blobsOnB, {
    what: 'the first large blob to reach B',
    timeoutMs: 60000,
    intervalMs: 20,
  });
  const dataOfA = a.dataHome;
  await a.kill();
  a = null;

  // B's session ended with the connection; everything it stored is whole.
  const onB = await programStore(b.driver);
  assert.ok(onB.blobs.size > blobsOnB && onB.blobs.size < blobsOnB + large.length, `B holds ${onB.blobs.size} blobs`);
  for (const [hash, blob] of onB.blobs) assert.equal(blob.digest, hash, `the bytes B stored under ${hash}`);
  for (const docId of heldByA.docs.keys()) assert.ok(onB.docs.has(docId), `B holds ${docId}`);

  try {
    a = await startA(dataOfA);
    await firstBootStored(a.driver);
    await syncFromSyncPage(a, 'desk-b');
    const [afterA, afterB] = await Promise.all([programStore(a.driver), programStore(b.driver)]);
    assert.ok(storesEqual(afterA, afterB), 'A and B hold the same after the next sync');
    for (const blob of large) assert.ok(afterB.blobs.has(sha256Hex(seededBytes(blob.size, blob.seed))));
    await a.quit();
    a = null;
  } finally {
    await rm(dataOfA, { recursive: true, force: true });
  }
});
