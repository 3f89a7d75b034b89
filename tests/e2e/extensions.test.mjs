// The dialog, file-system and opener extensions and the window queries, through the real page
// bridge, in the build whose desktop opener and native dialogs only write to a log
// (tests/support/seams.cpp).
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, stat, symlink } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterEach, beforeEach, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { binary } from './support/program.mjs';
import { invokeIn } from './support/in-page.mjs';
import { startSession } from './support/session.mjs';
import { sessionPerTest } from './support/session-per-test.mjs';
import { waitFor } from './support/wait.mjs';

const variant = binary('velmora-seams');

let work;
let seamLog;
let savePath;
let openPath;
let session;
let driver;

// startSession runs the build's "velmora" with this process's environment: for the session,
// that name leads to the variant and the seam settings are set.
async function startVariant() {
  const programs = path.join(work, 'programs');
  await mkdir(programs);
  await symlink(variant, path.join(programs, 'velmora'));
  const settings = {
    VELMORA_BUILD_DIR: programs,
    VELMORA_SEAM_LOG: seamLog,
    VELMORA_SEAM_SAVE_PATH: savePath,
    VELMORA_SEAM_OPEN_PATH: openPath,
  };
  const before = Object.fromEntries(Object.keys(settings).map((name) => [name, process.env[name]]));
  Object.assign(process.env, settings);
  try {
    return await startSession();
  } finally {
    for (const [name, value] of Object.entries(before)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  }
}

beforeEach(async () => {
  work = await mkdtemp(path.join(tmpdir(), 'velmora-extensions-'));
  seamLog = path.join(work, 'seam.log');
  savePath = path.join(work, 'saved.bin');
  openPath = path.join(work, 'picked.txt');
});

sessionPerTest(
  async (started) => {
    session = started;
    driver = started.driver;
    await waitFor(() => driver.executeScript('return document.readyState === "complete"'), {
      what: 'the page to load',
    });
  },
  { start: startVariant },
);

afterEach(async () => {
  await rm(work, { recursive: true, force: true });
});

function invoke(command, args) {
  return invokeIn(driver, command, args);
}

async function seamLines() {
  try {
    return (await readFile(seamLog, 'utf8')).split('\n').filter(Boolean);
  } catch (error) {
    if (error.code === 'ENOENT') return [];
    throw error;
  }
}

test('module commands outside the permission tables are refused', async () => {
  for (const [command, args] of [
    ['plugin:fs|read_file', { path: '/etc/passwd' }],
    ['plugin:fs|exists', { path: '/etc/passwd' }],
    ['plugin:dialog|confirm', { message: 'x' }],
    ['plugin:dialog|ask', { message: 'x' }],
    ['plugin:opener|open_path', { path: '/etc/passwd' }],
  ]) {
    assert.deepEqual(await invoke(command, args), { error: `Command ${command} not allowed by ACL` });
  }
  assert.deepEqual(await seamLines(), []);
});

test('open_url follows the scope both ways and only permitted URLs reach the desktop', async () => {
  const cases = [
    { args: { url: 'https://example.org/a?b=1' }, answer: { value: null } },
    { args: { url: 'https://example.org/b', with: 'firefox' }, answer: { value: null } },
    { args: { url: 'mailto:someone@example.org' }, answer: { value: null } },
    {
      args: { url: 'mailto:someone@example.org', with: 'thunderbird' },
      answer: { error: 'Not allowed to open url mailto:someone@example.org with thunderbird' },
    },
    { args: { url: 'file:///etc/passwd' }, answer: { error: 'Not allowed to open url file:///etc/passwd' } },
    {
      args: { url: 'javascript:alert(1)//https://example.org' },
      answer: { error: 'Not allowed to open url javascript:alert(1)//https://example.org' },
    },
    {
      args: { url: 5 },
      answer: { error: 'invalid args `url` for command `plugin:opener|open_url`: expected a string' },
    },
  ];
  for (const { args, answer } of cases) {
    assert.deepEqual(await invoke('plugin:opener|open_url', args), answer, JSON.stringify(args));
  }
  assert.deepEqual(await invoke('plugin:opener|reveal_item_in_dir', { path: savePath }), { value: null });
  assert.deepEqual(await seamLines(), [
    'open_url https://example.org/a?b=1 -',
    'open_url https://example.org/b firefox',
    'open_url mailto:someone@example.org -',
    `reveal ${savePath}`,
  ]);
});

test('only a path chosen in the save dialog can be written', async () => {
  const bytes = [0, 1, 127, 128, 255];
  const forbidden = { error: `forbidden path: ${savePath}` };
  assert.deepEqual(await invoke('plugin:fs|write_file', { path: savePath, contents: bytes }), forbidden);

  assert.deepEqual(await invoke('plugin:dialog|save', { title: 'Export', defaultPath: 'notes.bin' }), {
    value: savePath,
  });
  assert.deepEqual(await invoke('plugin:fs|write_file', { path: savePath, contents: bytes }), { value: null });
  assert.deepEqual([...(await readFile(savePath))], bytes);

  // Through a handle: the count of bytes comes back and they land after the first ones.
  const { value: rid } = await invoke('plugin:fs|open', { path: savePath, options: { append: true } });
  assert.equal(typeof rid, 'number');
  assert.deepEqual(await invoke('plugin:fs|write', { rid, data: [7, 8] }), { value: 2 });
  assert.deepEqual([...(await readFile(savePath))], [...bytes, 7, 8]);

  const other = path.join(work, 'other.bin');
  // The same file by a path that is not in normal form is refused too.
  for (const target of [other, `${work}/programs/../saved.bin`]) {
    assert.deepEqual(await invoke('plugin:fs|write_file', { path: target, contents: [1] }), {
      error: `forbidden path: ${target}`,
    });
  }
  await assert.rejects(stat(other), { code: 'ENOENT' });
});

test('the open dialog answers a path, or a list of paths when several may be chosen', async () => {
  assert.deepEqual(await invoke('plugin:dialog|open', {}), { value: openPath });
  assert.deepEqual(
    await invoke('plugin:dialog|open', { multiple: true, filters: [{ name: 'Text', extensions: ['txt'] }] }),
    { value: [openPath] },
  );
  assert.deepEqual(await invoke('plugin:dialog|open', { multiple: 'yes' }), {
    error: 'invalid args `multiple` for command `plugin:dialog|open`: expected a boolean',
  });
  // A path to read from is not one to write to.
  assert.deepEqual(await invoke('plugin:fs|write_file', { path: openPath, contents: [1] }), {
    error: `forbidden path: ${openPath}`,
  });
});

test('window.alert shows a message at once and window.confirm is refused as a promise', async () => {
  const outcome = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const alerted = window.alert('hi');
    const answer = window.confirm('x');
    answer.then(
      (value) => done({ alerted: alerted === undefined, promise: answer instanceof Promise, value }),
      (error) => done({ alerted: alerted === undefined, promise: answer instanceof Promise, error }),
    );
  `);
  assert.deepEqual(outcome, {
    alerted: true, // returned undefined at once
    promise: true,
    error: 'Command plugin:dialog|confirm not allowed by ACL',
  });
  assert.deepEqual(await waitFor(seamLines, { what: 'the message in the seam log' }), ['message hi']);
  assert.equal(await driver.executeScript('return typeof window.prompt'), 'function');
});

test('links meant for another window go to the desktop, other clicks stay with the page', async () => {
  await driver.executeScript(`
    window.__clicks = [];
    document.addEventListener('click', (event) => {
      const link = event.target.closest('a');
      window.__clicks.push(link.id);
      if (link.id === 'claimed') event.preventDefault();
    });
    const panel = document.createElement('div');
    panel.style.cssText = 'position:fixed;top:0;left:0;z-index:2147483647;background:white';
    panel.innerHTML = [
      '<a id="plain" href="https://example.org/plain">plain</a>',
      '<a id="blank" target="_blank" href="https://example.org/blank"><b id="inner">blank</b></a>',
      '<a id="claimed" target="_blank" href="https://example.org/claimed">claimed</a>',
      '<a id="file" target="_blank" href="file:///etc/passwd">file</a>',
      '<a id="modified" href="mailto:someone@example.org">modified</a>',
    ].join(' ');
    document.body.append(panel);
  `);
  const click = async (id) => (await driver.findElement({ id })).click();
  await click('plain');
  await click('claimed');
  await click('file');
  await click('inner');
  await driver
    .actions()
    .keyDown(Key.CONTROL)
    .click(await driver.findElement({ id: 'modified' }))
    .keyUp(Key.CONTROL)
    .perform();

  const expected = ['open_url https://example.org/blank -', 'open_url mailto:someone@example.org -'];
  await waitFor(async () => (await seamLines()).length >= expected.length, {
    what: 'the opened links in the seam log',
  });
  // The earlier clicks were handled before the later ones, so a line of theirs would be here.
  assert.deepEqual(await seamLines(), expected);
  assert.deepEqual(await driver.executeScript('return window.__clicks'), [
    'plain',
    'claimed',
    'file',
    'blank',
    'modified',
  ]);
  assert.ok((await driver.getCurrentUrl()).startsWith('velmora://localhost/'));
});

test('window and webview queries answer from the window', async () => {
  const answers = {};
  for (const command of [
    'inner_size',
    'outer_size',
    'title',
    'is_resizable',
    'is_maximized',
    'is_visible',
    'is_minimized',
    'is_decorated',
    'scale_factor',
    'theme',
    'get_all_windows',
    'available_monitors',
  ]) {
    answers[command] = await invoke(`plugin:window|${command}`, {});
  }
  assert.deepEqual(answers.inner_size, { value: { width: 1280, height: 800 } });
  assert.ok(answers.outer_size.value.width >= 1280, JSON.stringify(answers.outer_size));
  assert.deepEqual(answers.title, { value: 'Velmora' });
  assert.deepEqual(answers.is_resizable, { value: true });
  assert.deepEqual(answers.is_maximized, { value: false });
  assert.deepEqual(answers.is_visible, { value: true });
  assert.deepEqual(answers.is_minimized, { value: false });
  assert.deepEqual(answers.is_decorated, { value: true });
  assert.deepEqual(answers.scale_factor, { value: 1 });
  assert.deepEqual(answers.theme, { value: 'light' });
  assert.deepEqual(answers.get_all_windows, { value: ['main'] });
  assert.equal(answers.available_monitors.value.length, 1);
  const { name, ...monitor } = answers.available_monitors.value[0];
  assert.ok(name === null || typeof name === 'string', JSON.stringify(name));
  assert.deepEqual(monitor, { size: { width: 1920, height: 1080 }, position: { x: 0, y: 0 }, scaleFactor: 1 });
  assert.deepEqual(await invoke('plugin:window|monitor_from_point', { x: 100, y: 100 }), {
    value: answers.available_monitors.value[0],
  });
  assert.deepEqual(await invoke('plugin:window|monitor_from_point', { x: 5000, y: 100 }), { value: null });

  assert.deepEqual(await invoke('plugin:window|title', { label: 'elsewhere' }), { error: 'window not found' });
  assert.deepEqual(await invoke('plugin:window|activity_name', {}), {
    error: 'plugin:window|activity_name is not available on this platform',
  });
  assert.deepEqual(await invoke('plugin:webview|get_all_webviews', {}), { value: ['main'] });
  assert.deepEqual(await invoke('plugin:webview|webview_size', {}), { value: { width: 1280, height: 800 } });
  assert.deepEqual(await invoke('plugin:webview|internal_toggle_devtools', {}), {
    error: 'plugin:webview|internal_toggle_devtools is not available on this platform',
  });
  // Commands outside the default set stay refused.
  assert.deepEqual(await invoke('plugin:window|set_title', { value: 'x' }), {
    error: 'Command plugin:window|set_title not allowed by ACL',
  });
});

test('internal_toggle_maximize maximises the window and restores it', async () => {
  const maximized = async () => (await invoke('plugin:window|is_maximized', {})).value;
  assert.deepEqual(await invoke('plugin:window|internal_toggle_maximize', {}), { value: null });
  await waitFor(maximized, { what: 'the window to be maximised' });
  await waitFor(async () => (await invoke('plugin:window|inner_size', {})).value.width > 1280, {
    what: 'the maximised window to grow',
  });
  await invoke('plugin:window|internal_toggle_maximize', {});
  await waitFor(async () => !(await maximized()), { what: 'the window to be restored' });
});
