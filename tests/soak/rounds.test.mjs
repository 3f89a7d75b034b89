// Two programs on one network under churn: 20 rounds of edits on both sides, each followed by a
// random disruption (the link taken down and up again, or one side killed and started again on
// its data), with auto-sync on at both ends. At the end both hold the same, with every edit.
// SOAK_SEED repeats a run; the seed in use is printed.
import assert from 'node:assert/strict';
import { rm } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { loro } from '../support/chromium.mjs';
import { firstBootStored, programStore, reloadApp, seedProgram } from '../e2e/support/app-database.mjs';
import { peersOf, storesEqual, syncFromSyncPage } from '../e2e/support/desktops.mjs';
import { startDisplay } from '../e2e/support/display.mjs';
import { peerPort } from '../e2e/support/in-page.mjs';
import { linkedNamespace } from '../e2e/support/linked-namespace.mjs';
import { startSession } from '../e2e/support/session.mjs';
import { waitFor } from '../e2e/support/wait.mjs';

const ROUNDS = 20;
const DOC_IDS = ['ann:soak-1', 'ann:soak-2', 'attempts'];
const seed = Number(process.env.SOAK_SEED ?? Date.now() % 2 ** 31);

// xorshift: a run is repeatable from its seed.
let state = seed || 1;
function random() {
  state ^= state << 13;
  state >>>= 0;
  state ^= state >>> 17;
  state ^= state << 5;
  state >>>= 0;
  return state / 2 ** 32;
}
const pick = (items) => items[Math.floor(random() * items.length)];

let namespace;
const sides = {};
const made = []; // every edit: { docId, key, value }
let nextPeer = 1000;

function start(name) {
  const { namespace: inside, dataHome, display: { display } } = sides[name];
  return startSession({ hostname: `soak-${name}`, namespace: inside, dataHome, display });
}

async function restart(name) {
  const side = sides[name];
  side.session = await start(name);
  await firstBootStored(side.session.driver);
}

// Edits as the app stores them: update rows that depend on nothing, each from a peer of its own,
// so that every one of them must reach the other side by sync.
async function edit(name, round) {
  const updates = [];
  for (let i = 0; i < 1 + Math.floor(random() * 3); i++) {
    const docId = pick(DOC_IDS);
    const key = `r${round}-${name}-${i}`;
    const value = `${name} in round ${round}`;
    const doc = new loro.LoroDoc();
    doc.setPeerId(String(nextPeer++));
    doc.getMap('edits').set(key, value);
    doc.commit();
    updates.push({ docId, bytes: Buffer.from(doc.export({ mode: 'update' })).toString('base64') });
    made.push({ docId, key, value });
  }
  const { driver } = sides[name].session;
  await seedProgram(driver, { updates });
  // The app reads them as it boots again, and auto-sync runs at start.
  await reloadApp(driver);
}

before(async () => {
  console.log(`SOAK_SEED=${seed}`);
  namespace = linkedNamespace('10.204.0');
  sides.a = { namespace: null, display: await startDisplay() };
  sides.b = { namespace, display: await startDisplay() };
  for (const name of ['a', 'b']) {
    const session = await start(name);
    sides[name].session = session;
    sides[name].dataHome = session.dataHome;
    await firstBootStored(session.driver);
    await session.driver.executeScript(`localStorage.setItem('velmora.autoSync', '1');`);
  }
});

after(async () => {
  for (const side of Object.values(sides)) {
    await side.session?.quit().catch(() => {});
    await side.display.stop();
    // The first session made the folder; restarted ones leave it in place.
    await rm(side.dataHome, { recursive: true, force: true });
  }
  namespace?.remove();
});

test(`${ROUNDS} rounds of edits and disruptions end with equal stores holding every edit`, async () => {
  for (let round = 0; round < ROUNDS; round++) {
    for (const name of ['a', 'b']) if (random() < 0.8) await edit(name, round);
    const disruption = pick(['link', 'kill-a', 'kill-b', 'none']);
    if (disruption === 'link') {
      namespace.setLink(false);
      await sleep(500 + random() * 2500);
      namespace.setLink(true);
    } else if (disruption !== 'none') {
      const name = disruption.slice(-1);
      // Sometimes in the middle of the sync that the reload started.
      await sleep(random() * 1500);
      await sides[name].session.kill();
      await restart(name);
    }
    await sleep(random() * 3000);
  }

  // One sync from A's sync page once all is calm brings both level at the latest. A B that was
  // just restarted listens on a new port, which A lists once mDNS has told it.
  const portOfB = await peerPort(sides.b.session.driver);
  await waitFor(async () => (await peersOf(sides.a.session)).some((peer) => peer.name === 'soak-b' && peer.port === portOfB), {
    what: "A to list B's current port",
    timeoutMs: 60000,
  });
  await syncFromSyncPage(sides.a.session, 'soak-b');
  const [onA, onB] = await waitFor(
    async () => {
      const stores = await Promise.all([programStore(sides.a.session.driver), programStore(sides.b.session.driver)]);
      return storesEqual(...stores) && stores;
    },
    { what: 'both stores to hold the same', timeoutMs: 120000 },
  );
  for (const { docId, key, value } of made) {
    assert.equal(onA.docs.get(docId)?.getMap('edits').get(key), value, `A holds ${key} in ${docId}`);
    assert.equal(onB.docs.get(docId)?.getMap('edits').get(key), value, `B holds ${key} in ${docId}`);
  }
});
