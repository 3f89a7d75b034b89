// Headless Chromium for the browser tests, driven by playwright-core (a test dependency of the
// web app) with Debian's Chromium: it never downloads a browser of its own.
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

export const web = fileURLToPath(new URL('../../web/', import.meta.url));
const fromWeb = createRequire(`${web}package.json`);
const { chromium } = fromWeb('playwright-core');

/** The CRDT library as the web app has it, for reading back what pages and servers hold. */
export const loro = fromWeb('loro-crdt');

// No background traffic: the machines these run on have no outside network.
const FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** Playwright gives every launch a fresh, temporary --user-data-dir. */
export function launchChromium() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: FLAGS });
}

/**
 * A page in a fresh profile (its own storage) that records every console error, page error and
 * policy violation in `problems`. `viewport` ({ width, height }) replaces Playwright's 1280 x 720;
 * `another()` opens one more page of the same profile, watched the same way.
 */
export async function openPage(browser, { initScript, viewport } = {}) {
  const context = await browser.newContext(viewport ? { viewport } : {});
  if (initScript) await context.addInitScript(initScript);
  const problems = [];
  const another = async () => {
    const page = await context.newPage();
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(`console: ${message.text()}`);
    });
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    await page.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (event) => {
        console.error(`policy violation: ${event.violatedDirective} ${event.blockedURI}`);
      });
    });
    return page;
  };
  return { page: await another(), another, problems, close: () => context.close() };
}
