// The server sync engine in real browsers against the test sync server: two pages with storage
// of their own (two browser contexts) open the app from the server, edit documents through the
// app's data layer, and end with equal documents, all of which the server holds.
// Run `npm run build:harness` in web/ first.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { launchChromium, loro, openPage, web } from '../support/chromium.mjs';
import { startSyncServer } from '../support/sync-server.mjs';

const dist = `${web}dist-harness`;

let server;
let browser;

before(async () => {
  assert.ok(existsSync(`${dist}/testing/harness.html`), 'web/dist-harness is missing: run npm run build:harness in web/');
  server = await startSyncServer({ dist });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

/** A page of its own storage with the app booted; `call` runs a harness function in it. */
async function device() {
  const opened = await openPage(browser);
  await boot(opened.page);
  return { ...opened, call: caller(opened.page) };
}

async function boot(page, load = () => page.goto(`${server.url}/testing/harness.html`)) {
  await load();
  await page.waitForFunction(() => 'velmoraHarness' in window);
}

function caller(page) {
  return (name, ...args) => page.evaluate(([name, args]) => window.velmoraHarness[name](...args), [name, args]);
}

/** Waits until the page has entered itself in the workspace's devices; gives its peer id. */
async function published(call) {
  for (let i = 0; i < 100; i++) {
    const { peerId, published } = await call('identity');
    if (published) return peerId;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail('the page never published its identity');
}

/** What the server holds of a document, as JSON. */
function onServer(docId) {
  const doc = new loro.LoroDoc();
  doc.importBatch(server.updates(docId));
  return doc.toJSON();
}

describe('server sync between two browsers', () => {
  it('brings both to the same documents, all of them on the server', async () => {
    const a = await device();
    assert.equal(await a.call('edit', 'workspace', 'fromA', 1), null);
    assert.equal(await a.call('addDocument', 'd1'), null);
    assert.equal(await a.call('edit', 'ann:d1', 'noteA', 'on page 1'), null);
    assert.equal(await a.call('edit', 'attempts', 'tryA', true), null);
    await a.call('sync');

    // The second device's first data access waits for the server's documents.
    const b = await device();
    assert.deepEqual((await b.call('contents', ['ann:d1']))['ann:d1'], { items: { noteA: 'on page 1' } });
    assert.equal(await b.call('edit', 'workspace', 'fromB', 2), null);
    assert.equal(await b.call('addDocument', 'd2'), null);
    assert.equal(await b.call('edit', 'ann:d2', 'noteB', 'on page 2'), null);
    assert.equal(await b.call('edit', 'ann:d1', 'noteB', 'beside A'), null);
    await b.call('sync');
    await a.call('sync');

    const ids = ['workspace', 'attempts', 'ann:d1', 'ann:d2'];
    const onA = await a.call('contents', ids);
    assert.deepEqual(await b.call('contents', ids), onA);
    assert.deepEqual(onA['ann:d1'], { items: { noteA: 'on page 1', noteB: 'beside A' } });
    assert.deepEqual(Object.keys(onA.workspace.documents), ['d1', 'd2']);
    assert.equal(Object.keys(onA.workspace.devices).length, 2);
    for (const docId of ids) assert.deepEqual(onServer(docId), onA[docId], docId);
    assert.deepEqual([...a.problems, ...b.problems], []);
    await a.close();
    await b.close();
  });

  it('sends what a run has not sent yet when the page goes away', async () => {
    const a = await device();
    await a.call('sync');
    // Runs are held, as during a preview; the beacon does not look at that.
    await a.call('pause');
    assert.equal(await a.call('edit', 'workspace', 'lastWords', 'sent by beacon'), null);
    await a.page.close({ runBeforeUnload: true });
    await a.close();

    await waitForServer(() => onServer('workspace').items?.lastWords === 'sent by beacon');
  });
});

describe('pages of one browser profile', () => {
  it('never edit as one peer: opened together, reloaded, and joined by a third, everything loads', async () => {
    const profile = await openPage(browser);
    const pages = [profile.page, await profile.another()];
    await Promise.all(pages.map((page) => boot(page)));
    const calls = pages.map(caller);
    const peers = [];
    for (const round of ['first', 'second']) {
      if (round === 'second') await Promise.all(pages.map((page) => boot(page, () => page.reload())));
      for (const [i, call] of calls.entries()) {
        peers.push(await published(call));
        assert.equal(await call('edit', 'workspace', `${round}${i}`, true), null);
        await call('sync');
      }
    }
    const third = await profile.another();
    await boot(third);
    const thirdCall = caller(third);
    peers.push(await published(thirdCall));
    await thirdCall('sync');
    for (const call of calls) await call('sync');

    // The server also holds what earlier tests wrote into its workspace.
    const edits = ['first0', 'first1', 'second0', 'second1'];
    const stored = (await thirdCall('stored', ['workspace'])).workspace;
    const held = onServer('workspace');
    for (const workspace of [stored, held]) {
      assert.equal(typeof workspace, 'object', String(workspace));
      for (const key of edits) assert.equal(workspace.items[key], true, key);
      for (const peer of peers) assert.ok(peer in workspace.devices, `no device entry for ${peer}`);
    }
    assert.deepEqual(profile.problems, []);
    await profile.close();
  });
});

describe('a server that lost its data', () => {
  it('gets the page\'s documents whole when it starts again empty at the same address', async () => {
    const a = await device();
    assert.equal(await a.call('edit', 'workspace', 'beforeLoss', 1), null);
    assert.equal(await a.call('edit', 'attempts', 'tryA', true), null);
    await a.call('sync');
    const { port } = server;
    await server.close();
    server = await startSyncServer({ dist, port });

    await a.call('sync');
    const ids = ['workspace', 'attempts'];
    const onA = await a.call('contents', ids);
    for (const docId of ids) assert.deepEqual(onServer(docId), onA[docId], docId);
    assert.deepEqual(a.problems, []);
    await a.close();
  });
});

async function waitForServer(condition) {
  for (let i = 0; i < 100 && !condition(); i++) await new Promise((resolve) => setTimeout(resolve, 100));
  assert.ok(condition(), 'the server never received it');
}
