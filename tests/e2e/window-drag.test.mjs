// Moving and maximising the window by the page header, with real pointer presses from the
// display server (xdotool) and the window manager (openbox) doing the move.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { afterEach, test } from 'node:test';
import { promisify } from 'node:util';
import { sessionPerTest } from './support/session-per-test.mjs';
import { waitFor } from './support/wait.mjs';

const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args.map(String));

let session;
let driver;
let windowId;

// A failed test may leave the button down.
afterEach(async () => {
  await xdotool('mouseup', 1).catch(() => {});
});

sessionPerTest(async (started) => {
  session = started;
  driver = started.driver;
  await waitFor(() => driver.executeScript('return document.querySelector("header[data-drag-region] h1") !== null'), {
    what: 'the app to show its header',
  });
  // The only window titled exactly "Velmora": the tests run one program at a time.
  windowId = await waitFor(
    async () => {
      // xdotool fails while there is none.
      const { stdout } = await xdotool('search', '--onlyvisible', '--name', '^Velmora$').catch(() => ({ stdout: '' }));
      const ids = stdout.split('\n').filter(Boolean);
      return ids.length === 1 && ids[0];
    },
    { what: 'the window "Velmora" to be shown' },
  );
});

// The window's position and size as xdotool reports them; the tests compare them only with
// each other.
async function geometry() {
  const { stdout } = await xdotool('getwindowgeometry', '--shell', windowId);
  const value = (name) => Number(new RegExp(`^${name}=(-?\\d+)$`, 'm').exec(stdout)[1]);
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

// Puts the pointer on the element's centre and answers where that is on the screen. xdotool
// places the pointer relative to the window's client area itself; the page is not scaled here.
async function pointAt(selector) {
  const centre = await driver.executeScript(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`,
    selector,
  );
  await xdotool('mousemove', '--window', windowId, centre.x, centre.y);
  const { stdout } = await xdotool('getmouselocation', '--shell');
  const value = (name) => Number(new RegExp(`^${name}=(\\d+)$`, 'm').exec(stdout)[1]);
  return { x: value('X'), y: value('Y') };
}

// Presses where the pointer is (`from`), moves it by `by` and releases. The window manager takes
// over the pointer only once the page has answered the press, so the pointer keeps moving
// (within a pixel of the target) until the window has moved or a while has passed.
async function pressAndMove(from, by) {
  const before = await geometry();
  await xdotool('mousedown', 1);
  let moved = false;
  for (let step = 0; step < 15 && !moved; step += 1) {
    await xdotool('mousemove', from.x + by.x + (step % 2), from.y + by.y);
    await new Promise((resolve) => setTimeout(resolve, 100));
    const now = await geometry();
    moved = now.x !== before.x || now.y !== before.y;
  }
  await xdotool('mousemove', from.x + by.x, from.y + by.y);
  await xdotool('mouseup', 1);
  return { before, after: await geometry() };
}

// A double press as a person makes it: the first press lasts long enough for the move to start.
async function doublePress() {
  await xdotool('mousedown', 1, 'sleep', 0.15, 'mouseup', 1, 'sleep', 0.05, 'mousedown', 1, 'mouseup', 1);
}

test('a press and move on the header moves the window with the pointer', async () => {
  const { before, after } = await pressAndMove(await pointAt('header h1'), { x: 150, y: 100 });
  assert.deepEqual(
    { x: after.x - before.x, y: after.y - before.y, width: after.width, height: after.height },
    { x: 150, y: 100, width: before.width, height: before.height },
  );
});

test('a press and move on a link in the header leaves the window where it is', async () => {
  const { before, after } = await pressAndMove(await pointAt('header .frame-brand'), { x: 150, y: 100 });
  assert.deepEqual(after, before);
});

test('a click on the header that has ended leaves the window in place as the pointer moves on', async () => {
  const from = await pointAt('header h1');
  const before = await geometry();
  await xdotool('click', 1);
  for (let step = 0; step < 10; step += 1) {
    await xdotool('mousemove', from.x + 15 * step, from.y + 10 * step);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.deepEqual(await geometry(), before);
});

test('a double press on the header maximises the window and another restores it', async () => {
  const screen = await xdotool('getdisplaygeometry').then(({ stdout }) => stdout.trim().split(' ').map(Number));
  const normal = await geometry();
  await pointAt('header h1');
  await doublePress();
  const maximised = await waitFor(
    async () => {
      const now = await geometry();
      return now.width === screen[0] && now;
    },
    { what: 'the window to fill the screen width' },
  );
  assert.ok(maximised.height > normal.height, JSON.stringify(maximised));

  // Presses at the same spot within the double-click time count on (a third and a fourth
  // click), as a person's would; let that time pass first.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  await pointAt('header h1');
  await doublePress();
  const restored = await waitFor(
    async () => {
      const now = await geometry();
      return now.width === normal.width && now;
    },
    { what: 'the window to return to its size' },
  );
  assert.deepEqual(restored, normal);
});
