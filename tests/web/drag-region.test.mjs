// The window module's page script in headless Chromium with real mouse presses: which presses on
// the page's drag regions become window moves or maximise toggles.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, beforeEach, describe, it } from 'node:test';
import { launchChromium, openPage } from '../support/chromium.mjs';

const dragScript = readFileSync(new URL('../../framework/page/drag.js', import.meta.url), 'utf8');
const PAGE_URL = 'http://drag.test/';

// The bridge as the program injects it before the page scripts, recording each command.
const BRIDGE = `window.__calls = [];
Object.defineProperty(window, '__native__', {
  value: Object.freeze({
    invoke: (cmd, args) => { window.__calls.push(cmd); return Promise.resolve(null); },
    listen: () => () => {},
    emit: () => {},
  }),
});`;

const PAGE = `<!doctype html>
<style>body { margin: 0; font: 16px sans-serif; } header { padding: 20px; } * { padding: 4px; }</style>
<header data-drag-region>
  <h1 id="title">Title <span id="inner">inner</span></h1>
  <a id="link" href="#x">link</a>
  <button id="button">button</button>
  <label id="label">label <input id="input"></label>
  <select id="select"><option>one</option></select>
  <div role="button" id="role-button">role button</div>
  <div data-drag-region="false"><span id="opted-out">opted out</span></div>
  <div id="claimed">claimed</div>
  <div id="host"></div>
</header>
<main id="outside">outside</main>
<script>
  document.querySelector('#claimed').addEventListener('mousedown', (e) => e.preventDefault());
  const shadow = document.querySelector('#host').attachShadow({ mode: 'open' });
  shadow.innerHTML = '<p id="shadowed">in a shadow tree</p>';
</script>`;

let browser;
let page;
let close;

before(async () => {
  browser = await launchChromium();
  ({ page, close } = await openPage(browser, { initScript: BRIDGE + dragScript }));
  await page.route(PAGE_URL, (route) => route.fulfill({ contentType: 'text/html', body: PAGE }));
  await page.goto(PAGE_URL);
});

after(async () => {
  await close?.();
  await browser?.close();
});

// Each test sees only its own calls. Playwright sets the click count of every press itself, so
// presses of one test after another never count as a double press.
beforeEach(async () => {
  await page.evaluate(() => {
    window.__calls.length = 0;
  });
});

// The element's centre; for the region itself, a point in its padding, where no child is.
async function centre(selector) {
  const box = await page.locator(selector).boundingBox();
  assert.ok(box, `${selector} is not shown`);
  if (selector === 'header') return { x: box.x + 10, y: box.y + 10 };
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Presses the button `count` times in a row at the element's centre and returns the commands sent.
async function press(selector, { button = 'left', count = 1 } = {}) {
  const { x, y } = await centre(selector);
  await page.mouse.click(x, y, { button, clickCount: count });
  return page.evaluate(() => window.__calls);
}

describe('presses on a drag region', () => {
  const moves = [
    { where: 'the region itself', selector: 'header' },
    { where: 'a plain child', selector: '#title' },
    { where: 'a grandchild', selector: '#inner' },
    { where: 'an element in a shadow tree inside it', selector: '#shadowed' },
  ];
  for (const { where, selector } of moves) {
    it(`start a move on ${where}`, async () => {
      assert.deepEqual(await press(selector), ['plugin:window|start_dragging']);
    });
  }

  it('toggle maximisation on the second press of a double press', async () => {
    assert.deepEqual(await press('#title', { count: 2 }), [
      'plugin:window|start_dragging',
      'plugin:window|internal_toggle_maximize',
    ]);
  });

  const ignored = [
    { where: 'a link', selector: '#link' },
    { where: 'a button', selector: '#button' },
    { where: 'a label', selector: '#label' },
    { where: 'a text field', selector: '#input' },
    { where: 'a select', selector: '#select' },
    { where: 'an element with a control role', selector: '#role-button' },
    { where: 'a part marked data-drag-region="false"', selector: '#opted-out' },
    { where: 'an element whose own handler claimed the press', selector: '#claimed' },
    { where: 'an element outside any region', selector: '#outside' },
  ];
  for (const { where, selector } of ignored) {
    it(`leave the press to the page on ${where}`, async () => {
      assert.deepEqual(await press(selector), []);
    });
  }

  it('leave other buttons to the page', async () => {
    assert.deepEqual(await press('#title', { button: 'right' }), []);
    assert.deepEqual(await press('#title', { button: 'middle' }), []);
  });

  it('start no text selection under the move', async () => {
    const from = await centre('#title');
    await page.mouse.move(from.x - 20, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 40, from.y, { steps: 5 });
    await page.mouse.up();
    assert.equal(await page.evaluate(() => String(window.getSelection())), '');
  });
});
