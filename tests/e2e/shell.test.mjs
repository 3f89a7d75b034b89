// The shell as the web app sees it: embedded page, content policy, bridge, window.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { By } from 'selenium-webdriver';
import { invokeIn } from './support/in-page.mjs';
import { sessionPerTest } from './support/session-per-test.mjs';
import { waitFor } from './support/wait.mjs';

const ORIGIN = 'velmora://localhost';

let session;
let driver;

sessionPerTest(async (started) => {
  session = started;
  driver = started.driver;
  await appMounted();
});

// The app replaces the empty #app of the served page once its module has run.
function appMounted() {
  return waitFor(() => driver.executeScript('return document.querySelector("#app")?.childElementCount > 0'), {
    what: 'the app to mount into #app',
  });
}

// The page as served, before the app rewrites it: the app sets its own titles and resets
// unknown themes, so the inline script's work can only be seen before the app's module runs.
// A same-origin frame keeps its first window when it loads its source, so a capturing listener
// on it sees the new document turn "interactive": after the inline script, before any module.
async function servedPage(path) {
  const parsed = await driver.executeAsyncScript(
    `const [path, done] = arguments;
     const frame = document.createElement('iframe');
     let parsed = null;
     frame.src = path;
     frame.onload = () => {
       frame.remove();
       done(parsed);
     };
     document.body.append(frame);
     frame.contentWindow.addEventListener('readystatechange', () => {
       const doc = frame.contentDocument;
       if (doc.readyState !== 'interactive') return;
       parsed = {
         url: doc.URL,
         title: doc.title,
         theme: doc.documentElement.dataset.theme,
         uiScale: doc.documentElement.style.getPropertyValue('--ui-scale'),
         appMounted: doc.querySelector('#app').childElementCount > 0,
       };
     }, true);`,
    path,
  );
  assert.ok(parsed, `the frame never showed ${path} parsed`);
  return parsed;
}

function invoke(command, args) {
  return invokeIn(driver, command, args);
}

// Each test starts once the app has mounted into the served page's #app.
test('the page is served from the embedded files', async () => {
  const url = await driver.getCurrentUrl();
  assert.ok(url.startsWith(`${ORIGIN}/`), url);
  const served = await servedPage('/');
  assert.equal(served.url, `${ORIGIN}/`);
  assert.equal(served.title, 'Velmora');
});

test('the inline script applies the theme and size from storage before the app runs', async () => {
  const cases = [
    { saved: {}, theme: 'indigo', uiScale: '1' },
    { saved: { 'velmora-theme': 'forest', 'velmora-ui-scale': 'large' }, theme: 'forest', uiScale: '1.12' },
  ];
  for (const { saved, theme, uiScale } of cases) {
    await driver.executeScript(
      `localStorage.clear();
       for (const [key, value] of Object.entries(arguments[0])) localStorage.setItem(key, value);`,
      saved,
    );
    const served = await servedPage('/');
    assert.deepEqual(
      { theme: served.theme, uiScale: served.uiScale, appMounted: served.appMounted },
      { theme, uiScale, appMounted: false },
      JSON.stringify(saved),
    );
  }
});

test('the served policy refuses inline scripts and eval but allows WebAssembly', async () => {
  const outcome = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const refusals = [];
    document.addEventListener('securitypolicyviolation', (e) => refusals.push(e.effectiveDirective));
    const attempt = (fn) => { try { fn(); return 'ran'; } catch (e) { return e.name; } };
    const result = {
      evalString: attempt(() => eval('1')),
      newFunction: attempt(() => new Function('return 1')),
    };

    const inline = document.createElement('script');
    inline.textContent = 'window.__ran = true;';
    document.head.append(inline);

    // A blob script is admitted, so it shows that added scripts do run when allowed.
    const url = URL.createObjectURL(new Blob(['window.__blobRan = true;'], { type: 'text/javascript' }));
    const blob = document.createElement('script');
    blob.src = url;
    blob.onload = blob.onerror = async () => {
      result.inlineRan = '__ran' in window;
      result.blobRan = window.__blobRan;
      result.refusals = refusals;
      const wasm = new Uint8Array([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00]);
      try {
        result.wasm = (await WebAssembly.compile(wasm)) instanceof WebAssembly.Module;
      } catch (e) {
        result.wasm = String(e);
      }
      done(result);
    };
    document.head.append(blob);
  `);
  assert.equal(outcome.evalString, 'EvalError');
  assert.equal(outcome.newFunction, 'EvalError');
  assert.equal(outcome.inlineRan, false);
  assert.equal(outcome.blobRan, true);
  assert.ok(
    outcome.refusals.some((d) => d.startsWith('script-src')),
    JSON.stringify(outcome.refusals),
  );
  assert.equal(outcome.wasm, true);
});

test('the bridge rejects unknown commands and module commands outside the ACL', async () => {
  const cases = [
    { command: 'no_such_command', args: {}, error: 'Command no_such_command not found' },
    {
      command: 'plugin:fs|read_file',
      args: { path: '/etc/passwd' },
      error: 'Command plugin:fs|read_file not allowed by ACL',
    },
  ];
  for (const { command, args, error } of cases) {
    assert.deepEqual(await invoke(command, args), { error }, command);
  }
});

test('the five application commands answer from the app page without permission entries', async () => {
  const info = await invoke('p2p_info', {});
  assert.ok(Array.isArray(info.value) && info.value.length === 2, JSON.stringify(info));
  assert.equal(typeof info.value[0], 'string');
  assert.equal(typeof info.value[1], 'number');
  assert.ok(Array.isArray((await invoke('p2p_peers', {})).value));
  assert.deepEqual(await invoke('p2p_send', { connId: 0, message: 'hello' }), { value: false });
  const status = await invoke('converter_status', {});
  assert.deepEqual(Object.keys(status.value ?? {}), ['soffice', 'pandoc', 'pdf_engine']);
  assert.deepEqual(await invoke('convert_to_pdf', { filename: 'README', bytesB64: '' }), {
    error: 'the file has no extension to convert from',
  });
  assert.deepEqual(await invoke('p2p_send', { connId: -1, message: 'x' }), {
    error: 'invalid args `connId` for command `p2p_send`: invalid value: integer `-1`, expected u64',
  });
});

test('a client-side route is served the app page under the policy', async () => {
  const route = `${ORIGIN}/course/42`;
  await driver.get(route);
  await appMounted();
  assert.equal(await driver.getCurrentUrl(), route);
  assert.equal(
    await driver.executeScript('try { eval("1"); return "ran"; } catch (e) { return e.name; }'),
    'EvalError',
  );
  const served = await servedPage('/course/42');
  assert.deepEqual(
    { url: served.url, title: served.title, theme: served.theme },
    { url: route, title: 'Velmora', theme: 'indigo' },
  );
});

// The driver reports the window's client area here (the same as innerWidth x innerHeight).
test('the window opens at 1280 x 800 and keeps its minimum size', async () => {
  const window = driver.manage().window();
  const size = async () => {
    const { width, height } = await window.getRect();
    return { width, height };
  };
  assert.deepEqual(await size(), { width: 1280, height: 800 });

  // A size above the minimum is granted, so the refusal below is the minimum at work.
  await window.setRect({ width: 900, height: 700 });
  assert.deepEqual(await size(), { width: 900, height: 700 });

  await window.setRect({ width: 500, height: 400 });
  const shrunk = await size();
  assert.ok(shrunk.width >= 800 && shrunk.height >= 600, JSON.stringify(shrunk));
  const inner = await driver.executeScript('return { width: innerWidth, height: innerHeight }');
  assert.ok(inner.width >= 800 && inner.height >= 600, JSON.stringify(inner));
});

// The conversion's error texts send the user to the settings page: the navigation leads there.
test('the navigation lists the settings page, which shows the tools the program finds', async () => {
  const links = await driver.findElements(By.css('nav.frame-bar .frame-nav a'));
  assert.deepEqual(await Promise.all(links.map((link) => link.getText())), ['Dashboard', 'Sync', 'Settings']);
  await links[2].click();
  await waitFor(() => driver.executeScript('return document.querySelector(".app")?.dataset.route === "settings"'), {
    what: 'the settings page to show',
  });
  assert.equal(await driver.getCurrentUrl(), `${ORIGIN}/settings`);
  assert.equal(await driver.findElement(By.css('h1')).getText(), 'Settings');
  const tools = await waitFor(
    () =>
      driver.executeScript(`
        const rows = [...document.querySelectorAll('.converter-status dt')].map((dt) => dt.textContent.trim());
        return rows.length === 3 ? rows : null;`),
    { what: 'the tools in use' },
  );
  assert.deepEqual(tools, ['LibreOffice', 'pandoc', 'PDF engine']);
});
