// The sync page of the real program with a device on the local network: a test peer in a second
// network namespace, joined to the program's by a veth pair, advertises itself over mDNS; the page
// lists it under its label, syncs with it at a click and reports the counts.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { firstBootStored, programStore } from './support/app-database.mjs';
import { linkedNamespace } from './support/linked-namespace.mjs';
import { startSession } from './support/session.mjs';
import { waitFor } from './support/wait.mjs';

const LABEL = 'Lab bench';
let namespace;
let session;
let driver;
let peer;
const reports = [];

async function startPeer() {
  const script = fileURLToPath(new URL('./support/mdns-peer.mjs', import.meta.url));
  peer = spawn('ip', ['netns', 'exec', namespace.name, process.execPath, script, namespace.address, LABEL], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  readline.createInterface({ input: peer.stdout }).on('line', (line) => reports.push(JSON.parse(line)));
  await waitFor(() => reports.length > 0, { what: 'the peer to advertise itself' });
}

before(async () => {
  namespace = linkedNamespace('10.201.0');
  await startPeer();
  session = await startSession();
  driver = session.driver;
  // A navigation while the first boot still makes the database leaves the new page's storage
  // waiting in this web view: let the boot finish first.
  await firstBootStored(driver);
});

after(async () => {
  await session?.quit();
  peer?.stdin.end();
  namespace?.remove();
});

test('the sync page lists a device found over mDNS and syncs with it', async () => {
  await driver.get('velmora://localhost/sync');
  // The page asks for the device list every 5 s; the peer shows once the program has resolved it.
  const syncButton = await waitFor(
    () =>
      driver.executeScript(
        `return [...document.querySelectorAll('ul.peers li')]
           .find((item) => item.querySelector('.name')?.textContent.trim() === arguments[0])
           ?.querySelector('button') ?? null;`,
        LABEL,
      ),
    { what: `the page to list ${LABEL}`, timeoutMs: 30000 },
  );
  await syncButton.click();
  const status = await waitFor(
    async () => {
      const [text, alert] = await driver.executeScript(
        `return ['[data-testid="sync-status"]', '[role="alert"]'].map((selector) =>
           document.querySelector(selector)?.textContent.trim() ?? '');`,
      );
      assert.equal(alert, '', 'the page reports a failed sync');
      return text.startsWith('Synced.') && text;
    },
    { what: 'the sync to finish', timeoutMs: 70000 },
  );

  const { session: outcome, docs, blobs } = await waitFor(() => reports.find((report) => report.session), {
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
