// The sync page of the real program with a device on the local network: a test peer in a second
// network namespace, joined to the program's by a veth pair, advertises itself over mDNS; the page
// lists it under its label, syncs with it at a click and reports the counts.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import readline from 'node:readline';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { firstBootStored, programStore } from './support/app-database.mjs';
import { startSession } from './support/session.mjs';
import { waitFor } from './support/wait.mjs';

const LABEL = 'Lab bench';
const PEER_ADDRESS = '10.201.0.2';
const namespace = `vlm-sync-page-${process.pid}`;

let session;
let driver;
let peer;
const reports = [];

// The link lives in the runner's own namespace: refuse to touch the interfaces of any other.
function linkToPeerNamespace() {
  assert.ok(process.env.VELMORA_E2E_IN_NETNS, 'run through tests/e2e/run.sh, inside its namespace');
  const ip = (...args) => execFileSync('ip', args);
  ip('netns', 'add', namespace);
  ip('-n', namespace, 'link', 'set', 'lo', 'up');
  ip('link', 'add', 'vlm-page', 'type', 'veth', 'peer', 'name', 'vlm-peer', 'netns', namespace);
  ip('addr', 'add', '10.201.0.1/24', 'dev', 'vlm-page');
  ip('-n', namespace, 'addr', 'add', `${PEER_ADDRESS}/24`, 'dev', 'vlm-peer');
  ip('link', 'set', 'vlm-page', 'multicast', 'on', 'up');
  ip('-n', namespace, 'link', 'set', 'vlm-peer', 'multicast', 'on', 'up');
}

async function startPeer() {
  const script = fileURLToPath(new URL('./support/mdns-peer.mjs', import.meta.url));
  peer = spawn('ip', ['netns', 'exec', namespace, process.execPath, script, PEER_ADDRESS, LABEL], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  readline.createInterface({ input: peer.stdout }).on('line', (line) => reports.push(JSON.parse(line)));
  await waitFor(() => reports.length > 0, { what: 'the peer to advertise itself' });
}

before(async () => {
  linkToPeerNamespace();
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
  // Deleting the namespace ends what still runs there and takes the link with it.
  execFileSync(fileURLToPath(new URL('../support/veth-pair.sh', import.meta.url)), ['down', namespace]);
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
