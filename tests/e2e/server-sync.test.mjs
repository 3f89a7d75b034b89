// The desktop program with a server address stored syncs with the test server: its edits reach
// the server, come back to a browser page that opens the app from the server, and the browser's
// edits come back to the program.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchChromium, loro, openPage, web } from '../support/chromium.mjs';
import { startSyncServer } from '../support/sync-server.mjs';
import { DOC_ROWS } from './support/app-database.mjs';
import { inPage } from './support/in-page.mjs';
import { startSession } from './support/session.mjs';
import { waitFor } from './support/wait.mjs';

let server;
let session;
let browser;

before(async () => {
  server = await startSyncServer({ dist: `${web}dist` });
});

after(async () => {
  await browser?.close();
  await session?.quit();
  await server?.close();
});

/** The devices that a copy of the workspace lists, by kind, from its stored rows or updates. */
function devicesOf(updates) {
  const doc = new loro.LoroDoc();
  if (updates.length > 0) doc.importBatch(updates);
  return Object.values(doc.getMap('devices').toJSON());
}

const fromBase64 = (texts) => texts.map((text) => new Uint8Array(Buffer.from(text, 'base64')));

test('edits travel from the program to the server, on to a browser page, and back', async () => {
  session = await startSession();
  const { driver } = session;
  await driver.executeScript('localStorage.setItem("velmora.serverUrl", arguments[0] + "/")', server.url);
  await driver.navigate().refresh();

  // The program's boot publishes its device entry, and the engine pushes it.
  await waitFor(() => devicesOf(server.updates('workspace')).length === 1, {
    what: 'the program to push its workspace',
  });
  const [deviceName] = await inPage(driver, "return native.invoke('p2p_info', {});");
  assert.deepEqual(
    devicesOf(server.updates('workspace')).map(({ name, kind }) => ({ name, kind })),
    [{ name: deviceName, kind: 'desktop' }],
  );
  assert.ok(server.requests.every(({ path }) => path.startsWith('/api/sync/')));

  // A browser that opens the app from the server pulls the program's entry, then adds its own.
  browser = await launchChromium();
  const { page, problems, close } = await openPage(browser);
  await page.goto(`${server.url}/`);
  await waitFor(() => devicesOf(server.updates('workspace')).length === 2, {
    what: 'the browser to push its own entry',
  });
  const inBrowser = await page.evaluate(`(async (args) => { ${DOC_ROWS} })({ docId: 'workspace' })`);
  assert.equal(devicesOf(fromBase64(inBrowser)).length, 2);
  assert.deepEqual(problems, []);
  await close();

  // Back online, the program runs again and takes the browser's entry.
  await driver.executeScript('window.dispatchEvent(new Event("online"))');
  await waitFor(
    async () => devicesOf(fromBase64(await inPage(driver, DOC_ROWS, { docId: 'workspace' }))).length === 2,
    { what: 'the program to pull the browser\'s entry' },
  );
});
