// A device on the network that takes the connection and then never answers: the sync started on
// the sync page fails after its time limit with "LAN sync timed out", and the connection is closed.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startAdvertisedPeer } from '../e2e/support/advertised-peer.mjs';
import { firstBootStored } from '../e2e/support/app-database.mjs';
import { syncOutcomeOnSyncPage } from '../e2e/support/desktops.mjs';
import { linkedNamespace } from '../e2e/support/linked-namespace.mjs';
import { startSession } from '../e2e/support/session.mjs';
import { waitFor } from '../e2e/support/wait.mjs';

let namespace;
let session;
let peer;

before(async () => {
  namespace = linkedNamespace('10.203.0');
  peer = await startAdvertisedPeer(namespace, 'Silent box', 'silent');
  session = await startSession();
  await firstBootStored(session.driver);
});

after(async () => {
  await session?.quit();
  peer?.stop();
  namespace?.remove();
});

test('a peer that never answers makes the sync fail with "LAN sync timed out" and loses the connection', async () => {
  const started = Date.now();
  const { status, alert } = await syncOutcomeOnSyncPage(session, 'Silent box', 90000);
  assert.equal(status, '');
  assert.equal(alert, 'Error: LAN sync timed out');
  assert.ok(Date.now() - started >= 59000, 'the sync waited for its time limit');
  assert.ok(peer.reports.some((report) => report.connected));
  await waitFor(() => peer.reports.some((report) => report.closed !== undefined), {
    what: 'the program to close the connection',
  });
});
