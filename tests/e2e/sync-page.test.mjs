// The sync page of the real program with a device on the local network: a test peer in a second
// network namespace, joined to the program's by a veth pair, advertises itself over mDNS; the page
// lists it under its label, syncs with it at a click and reports the counts.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startAdvertisedPeer } from './support/advertised-peer.mjs';
import { firstBootStored, programStore } from './support/app-database.mjs';
import { syncFromSyncPage } from './support/desktops.mjs';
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
