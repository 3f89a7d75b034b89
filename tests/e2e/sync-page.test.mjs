// The sync page of the real program with devices on the local network: each test peer in a
// network namespace of its own, joined to the program's by a veth pair, advertises itself over
// mDNS; the page lists it under its label, syncs with it at a click and reports the outcome.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { sha256Hex } from '../support/lan-peer.mjs';
import { startAdvertisedPeer } from './support/advertised-peer.mjs';
import { firstBootStored, programStore, seedProgram, seededBytes } from './support/app-database.mjs';
import { openSyncPage, peersOf, syncButton, syncFromSyncPage, syncOutcomeOnSyncPage } from './support/desktops.mjs';
import { linkedNamespace } from './support/linked-namespace.mjs';
import { startSession } from './support/session.mjs';
import { waitFor } from './support/wait.mjs';

const LABEL = 'Lab bench';
let namespace;
let session;
let driver;
let peer;

before(async () => {
  namespace = linkedNamespace('10.201.0');
  peer = await startAdvertisedPeer(namespace, LABEL);
  session = await startSession();
  driver = session.driver;
  // A navigation while the first boot still makes the database leaves the new page's storage
  // waiting in this web view: let the boot finish first.
  await firstBootStored(driver);
});

after(async () => {
  await session?.quit();
  peer?.stop();
  namespace?.remove();
});

test('the sync page lists a device found over mDNS and syncs with it', async () => {
  // The page asks for the device list every 5 s; the peer shows once the program has resolved it.
  const status = await syncFromSyncPage(session, LABEL);

  const { session: outcome, docs, blobs } = await waitFor(() => peer.reports.find((report) => report.session), {
    what: 'the peer to report its session',
  });
  assert.equal(outcome.error, undefined, outcome.error);
  const { result } = outcome;
  assert.equal(result.finished, true, 'both sides said bye');
  // What the page sent is what the peer received, and the other way round.
  assert.equal(
    status,
    `Synced. Sent ${result.docsReceived + result.blobsReceived}, received ${result.docsSent + result.blobsSent}.`,
  );
  assert.deepEqual({ docsSent: result.docsSent, blobsSent: result.blobsSent }, { docsSent: 1, blobsSent: 1 });
  // The peer held one document that the program lacked; every other one came from the program.
  assert.equal(result.docsReceived, Object.keys(docs).length - 1);

  // Each side now holds the other's documents and blobs.
  const afterSync = await programStore(driver);
  assert.deepEqual([...afterSync.docs.keys()].toSorted(), Object.keys(docs).toSorted());
  for (const [docId, doc] of afterSync.docs) assert.deepEqual(doc.toJSON(), docs[docId], docId);
  assert.deepEqual(afterSync.docs.get('attempts').toJSON(), { attempts: { t1: 'score 9/10' } });
  assert.deepEqual([...afterSync.blobs.keys()].toSorted(), blobs.toSorted());
});

/** Runs `body` with a peer of `mode` advertised as `label` in a namespace of its own. */
async function withPeer(prefix, label, mode, body) {
  const linked = linkedNamespace(prefix);
  let other;
  try {
    other = await startAdvertisedPeer(linked, label, mode);
    return await body(other, linked);
  } finally {
    other?.stop();
    linked.remove();
  }
}

test('a device that breaks off after our blob-want gives the error alert, never "Synced."', async () => {
  await withPeer('10.202.0', 'Flaky box', 'break-after-want', async (flaky) => {
    const { status, alert } = await syncOutcomeOnSyncPage(session, 'Flaky box');
    assert.equal(alert, 'Error: LAN sync interrupted');
    assert.equal(status, '');
    const { session: outcome } = await waitFor(() => flaky.reports.find((report) => report.session), {
      what: 'the peer to report its session',
    });
    assert.equal(outcome.result.finished, false);
    assert.ok(outcome.result.log.some((message) => message.t === 'blob-want'));
  });
});

test('a device advertised under two names at one address and port is listed once and syncs', async () => {
  await withPeer('10.203.0', 'Twin box', 'twice', async (twin, linked) => {
    await openSyncPage(session);
    await waitFor(async () => (await peersOf(session)).filter((entry) => entry.addr === linked.address).length === 2, {
      what: 'both advertisements to be resolved',
      timeoutMs: 30000,
    });
    await syncButton(session, 'Twin box');
    const names = await driver.executeScript(
      `return [...document.querySelectorAll('ul.peers li .name')].map((name) => name.textContent.trim());`,
    );
    assert.deepEqual(
      names.filter((name) => name === 'Twin box'),
      ['Twin box'],
    );
    assert.ok(names.includes(LABEL), 'the other device is still listed');

    assert.match(await syncFromSyncPage(session, 'Twin box'), /^Synced\. /);
    const { session: outcome } = await waitFor(() => twin.reports.find((report) => report.session), {
      what: 'the peer to report its session',
    });
    assert.equal(outcome.error, undefined, outcome.error);
    assert.equal(outcome.result.finished, true, 'both sides said bye');
  });
});

test('a file too large to travel stays behind while every document and every other file arrives', async () => {
  const MiB = 1024 * 1024;
  // Base64 makes the 52 MB file a message above the peer link's 64 MiB.
  const files = [1, 2, 3].map((seed) => ({ size: MiB, seed, mime: 'application/pdf' }));
  files.push({ size: 52_000_000, seed: 4, mime: 'video/mp4' });
  const seeded = files.map((file) => ({ hash: sha256Hex(seededBytes(file.size, file.seed)), ...file }));
  const tooLarge = seeded.at(-1).hash;
  await seedProgram(driver, { blobs: seeded });

  await withPeer('10.204.0', 'Archive box', 'sync', async (archive) => {
    const status = await syncFromSyncPage(session, 'Archive box');
    const { session: outcome, docs, blobs } = await waitFor(() => archive.reports.find((report) => report.session), {
      what: 'the peer to report its session',
    });
    assert.equal(outcome.error, undefined, outcome.error);
    const { result } = outcome;
    assert.equal(result.finished, true, 'both sides said bye');
    // The large file came as a stand-in without its bytes, which the peer refused to store.
    assert.deepEqual(result.refused, [tooLarge]);
    for (const { hash } of seeded.slice(0, 3)) assert.ok(blobs.includes(hash), hash);
    assert.ok(!blobs.includes(tooLarge));

    const program = await programStore(driver);
    for (const [docId, doc] of program.docs) assert.deepEqual(docs[docId], doc.toJSON(), docId);
    assert.equal(
      status,
      `Synced. Sent ${result.docsReceived + result.blobsReceived - 1}, received ${result.docsSent + result.blobsSent}. ` +
        '1 file(s) above about 48 MB could not travel between the devices.',
    );
  });
});
