// The built web app in headless Chromium, served with the desktop program's content policy.
// Run `npm run build` in web/ first (web's "test:browser" script does both).
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { launchChromium, openPage as openBrowserPage, web } from '../support/chromium.mjs';
import { startStaticServer } from '../support/static-server.mjs';

const dist = `${web}dist`;

// What the desktop program injects before any page script: commands that are not built yet
// reject the way the program rejects unknown commands.
const SHELL_BRIDGE = `Object.defineProperty(window, '__native__', {
  value: Object.freeze({
    invoke: (cmd) => Promise.reject('Command ' + cmd + ' not found'),
    listen: () => () => {},
    emit: () => {},
  }),
});`;

let server;
let browser;

before(async () => {
  assert.ok(existsSync(`${dist}/index.html`), 'web/dist is missing: run npm run build in web/');
  server = await startStaticServer(dist);
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

function openPage({ shell, serverUrl, viewport }) {
  const settings = serverUrl ? `localStorage.setItem('velmora.serverUrl', ${JSON.stringify(serverUrl)});` : '';
  return openBrowserPage(browser, { initScript: (shell ? SHELL_BRIDGE : '') + settings, viewport });
}

async function routeShown(page) {
  await page.waitForSelector('.app[data-route]');
  return page.getAttribute('.app', 'data-route');
}

describe('the app inside the desktop shell', () => {
  it('starts on the window\'s /index.html as the root page and stores the workspace', async () => {
    const { page, problems, close } = await openPage({ shell: true });
    const response = await page.goto(`${server.url}/index.html`);
    assert.match(response.headers()['content-security-policy'], /script-src 'self' 'wasm-unsafe-eval' blob: 'sha256-/);

    assert.equal(await routeShown(page), 'dashboard');
    assert.equal(new URL(page.url()).pathname, '/');
    assert.ok(await page.evaluate(() => document.documentElement.classList.contains('desktop-shell')));
    await page.getByRole('heading', { name: 'Welcome to Velmora' }).waitFor();
    assert.deepEqual(await page.locator('.frame-nav a').allTextContents(), ['Dashboard', 'Sync', 'Settings']);

    // Publishing the device identity loads the CRDT library's wasm under the policy and commits.
    const rows = await page.waitForFunction(() =>
      new Promise((resolve) => {
        const open = indexedDB.open('velmora');
        open.onsuccess = () => {
          const count = open.result.transaction('doc_updates').objectStore('doc_updates').count();
          count.onsuccess = () => resolve(count.result > 0 ? count.result : null);
        };
        open.onerror = () => resolve(null);
      }),
    );
    assert.ok((await rows.jsonValue()) >= 1);
    assert.deepEqual(problems, []);
    await close();
  });

  it('routes /sync to the sync route and an unknown path to the not-found page', async () => {
    const { page, problems, close } = await openPage({ shell: true });
    await page.goto(`${server.url}/sync`);
    assert.equal(await routeShown(page), 'sync');
    assert.equal(await page.locator('.frame-crumbs').textContent(), 'Sync');

    await page.goto(`${server.url}/no/such/page`);
    assert.equal(await routeShown(page), 'notfound');
    await page.getByRole('heading', { name: 'Page not found' }).waitFor();

    // In-app links move through the History API without loading the page again.
    await page.evaluate(() => {
      window.stillThisPage = true;
    });
    await page.getByRole('link', { name: 'Sync' }).click();
    await page.waitForSelector('.app[data-route="sync"]');
    assert.equal(new URL(page.url()).pathname, '/sync');
    assert.equal(await page.evaluate(() => window.stillThisPage), true);
    await page.goBack();
    await page.waitForSelector('.app[data-route="notfound"]');
    assert.deepEqual(problems, []);
    await close();
  });

  it('stores the chosen language and reloads in it', async () => {
    const { page, problems, close } = await openPage({ shell: true });
    await page.goto(`${server.url}/sync`);
    await routeShown(page);
    assert.equal(await page.evaluate(() => localStorage.getItem('PARAGLIDE_LOCALE')), null);

    await Promise.all([page.waitForEvent('load'), page.selectOption('[data-testid="language-switch"]', 'fr')]);

    assert.equal(await page.evaluate(() => localStorage.getItem('PARAGLIDE_LOCALE')), 'fr');
    await routeShown(page);
    assert.equal(await page.locator('.frame-crumbs').textContent(), 'Synchro');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'fr');
    assert.deepEqual(problems, []);
    await close();
  });
});

describe('the pages show without a sign-in', () => {
  for (const [where, options] of [
    ['the desktop shell with a server address', { shell: true, serverUrl: 'http://127.0.0.1:9' }],
    ['a browser', { shell: false }],
    ['a browser with a server address', { shell: false, serverUrl: 'http://127.0.0.1:9' }],
  ]) {
    it(`in ${where}`, async () => {
      const { page, close } = await openPage(options);
      await page.goto(`${server.url}/`);
      await page.getByRole('heading', { name: 'Welcome to Velmora' }).waitFor();
      await close();
    });
  }
});

describe('the app in a browser', () => {
  it('loads under the policy and offers no sync page', async () => {
    const { page, problems, close } = await openPage({ shell: false });
    await page.goto(`${server.url}/`);
    assert.equal(await routeShown(page), 'dashboard');
    assert.deepEqual(await page.locator('.frame-nav a').allTextContents(), ['Dashboard']);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('desktop-shell')), false);
    assert.deepEqual(problems, []);

    // The policy is in force: an inline script that is not the page's own is refused.
    const violation = page.waitForEvent('console', (message) =>
      message.text().startsWith('policy violation: script-src-elem'),
    );
    const ran = await page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.injectedScriptRan = true;';
      document.head.append(script);
      return window.injectedScriptRan === true;
    });
    assert.equal(ran, false);
    await violation;
    await close();
  });
});

describe('the sync page in a browser', () => {
  it('finds no device, refreshes to none, and keeps the auto-sync choice without starting a sync', async () => {
    const { page, problems, close } = await openPage({ shell: false });
    await page.goto(`${server.url}/sync`);
    assert.equal(await routeShown(page), 'sync');
    const none = page.getByText('No device found on this network yet.');
    await none.waitFor();
    assert.equal(await page.locator('.peers li').count(), 0);

    // From here on a browser has nothing to ask: no request, no socket.
    const traffic = [];
    page.on('request', (request) => traffic.push(request.url()));
    page.on('websocket', (socket) => traffic.push(socket.url()));
    // A macrotask in the page lets the promises that a click started settle first.
    const settle = () => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));

    const refresh = page.getByRole('button', { name: 'Refresh' });
    await refresh.click();
    await settle();
    await none.waitFor();
    assert.equal(await page.locator('.peers li').count(), 0);
    assert.equal(await refresh.isEnabled(), true);
    assert.equal(await page.getByTestId('sync-status').count(), 0);

    const autoSync = page.getByRole('checkbox', { name: 'Auto-sync with nearby devices' });
    assert.equal(await autoSync.isChecked(), false);
    assert.equal(await page.evaluate(() => localStorage.getItem('velmora.autoSync')), null);
    await autoSync.check();
    await settle();
    assert.equal(await page.evaluate(() => localStorage.getItem('velmora.autoSync')), '1');
    await autoSync.uncheck();
    assert.equal(await page.evaluate(() => localStorage.getItem('velmora.autoSync')), null);
    await autoSync.check();
    await settle();
    assert.deepEqual(traffic, []);
    assert.equal(await page.locator('.peers li').count(), 0);

    // The choice outlives the page.
    await page.reload();
    assert.equal(await routeShown(page), 'sync');
    assert.equal(await page.getByRole('checkbox', { name: 'Auto-sync with nearby devices' }).isChecked(), true);
    await none.waitFor();
    assert.deepEqual(problems, []);
    await close();
  });
});

describe("the frame's drawer", () => {
  const PHONE = { width: 390, height: 844 };
  const focusIn = (page, selector) => page.evaluate((s) => document.activeElement?.closest(s) !== null, selector);
  const bodyScrolls = (page) => page.evaluate(() => getComputedStyle(document.body).overflow !== 'hidden');

  it('at 390 px holds the navigation and the language choice, and Escape or a press outside closes it', async () => {
    const { page, problems, close } = await openPage({ shell: true, viewport: PHONE });
    await page.goto(`${server.url}/`);
    await routeShown(page);
    const menu = page.getByRole('button', { name: 'Menu' });
    const drawer = page.getByRole('dialog', { name: 'Menu' });
    assert.equal(await page.locator('.frame-nav').isVisible(), false);
    assert.equal(await menu.getAttribute('aria-expanded'), 'false');
    assert.equal(await menu.getAttribute('aria-controls'), await page.locator('.ds-drawer').getAttribute('id'));
    assert.equal(await drawer.count(), 0);

    await menu.click();
    await drawer.waitFor();
    assert.equal(await menu.getAttribute('aria-expanded'), 'true');
    assert.deepEqual(await drawer.getByRole('link').allTextContents(), ['Dashboard', 'Sync', 'Settings']);
    assert.equal(await drawer.getByRole('combobox', { name: 'Language' }).isVisible(), true);
    assert.ok(await focusIn(page, '.ds-drawer'), 'the focus is in the drawer');
    assert.equal(await bodyScrolls(page), false);
    // Tab goes round the drawer's controls and never reaches the page behind it.
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press('Tab');
      assert.ok(await focusIn(page, '.ds-drawer'), `the focus stays in the drawer after ${i + 1} Tab presses`);
    }

    await page.keyboard.press('Escape');
    await drawer.waitFor({ state: 'hidden' });
    assert.equal(await menu.getAttribute('aria-expanded'), 'false');
    assert.ok(await menu.evaluate((button) => document.activeElement === button), 'the focus is back on the menu button');
    assert.equal(await bodyScrolls(page), true);

    await menu.click();
    await drawer.waitFor();
    await page.mouse.click(20, PHONE.height / 2);
    await drawer.waitFor({ state: 'hidden' });
    assert.ok(await menu.evaluate((button) => document.activeElement === button));
    assert.equal(await routeShown(page), 'dashboard');
    assert.deepEqual(problems, []);
    await close();
  });

  it('at 390 px closes when a link is chosen, and leads there', async () => {
    const { page, problems, close } = await openPage({ shell: true, viewport: PHONE });
    await page.goto(`${server.url}/`);
    await routeShown(page);
    await page.getByRole('button', { name: 'Menu' }).click();
    await page.getByRole('dialog', { name: 'Menu' }).getByRole('link', { name: 'Settings' }).click();
    await page.waitForSelector('.app[data-route="settings"]');
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Menu' }).getAttribute('aria-expanded'), 'false');
    assert.equal(await bodyScrolls(page), true);
    assert.deepEqual(problems, []);
    await close();
  });

  it('in a browser at 390 px holds the dashboard alone, and closes when the window grows past 768 px', async () => {
    const { page, problems, close } = await openPage({ shell: false, viewport: PHONE });
    await page.goto(`${server.url}/`);
    await routeShown(page);
    await page.getByRole('button', { name: 'Menu' }).click();
    const drawer = page.getByRole('dialog', { name: 'Menu' });
    assert.deepEqual(await drawer.getByRole('link').allTextContents(), ['Dashboard']);

    await page.setViewportSize({ width: 1024, height: 768 });
    await drawer.waitFor({ state: 'hidden' });
    assert.equal(await bodyScrolls(page), true);
    assert.deepEqual(problems, []);
    await close();
  });

  it('at 1280 px is not offered: the bar holds the navigation', async () => {
    const { page, problems, close } = await openPage({ shell: true, viewport: { width: 1280, height: 800 } });
    await page.goto(`${server.url}/`);
    await routeShown(page);
    assert.equal(await page.getByRole('button', { name: 'Menu' }).count(), 0);
    assert.deepEqual(await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('link').allTextContents(), [
      'Velmora',
      'Dashboard',
      'Sync',
      'Settings',
    ]);
    assert.deepEqual(problems, []);
    await close();
  });
});
