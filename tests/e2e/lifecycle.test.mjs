// Start-up failure and orderly shutdown of the program, started directly as a user would.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterEach, beforeEach, test } from 'node:test';
import { promisify } from 'node:util';
import { binary } from './support/program.mjs';
import { waitFor } from './support/wait.mjs';

const run = promisify(execFile);

let dataHome;
let child;

beforeEach(async () => {
  dataHome = await mkdtemp(path.join(tmpdir(), 'velmora-e2e-'));
});

afterEach(async () => {
  // Only a failed test leaves the program running.
  if (child && child.exitCode === null && child.signalCode === null) {
    const exited = once(child, 'exit');
    child.kill('SIGKILL');
    await exited;
  }
  child = undefined;
  await rm(dataHome, { recursive: true, force: true });
});

function start(name, extraEnv = {}) {
  const env = { ...process.env, XDG_DATA_HOME: dataHome, ...extraEnv };
  delete env.VELMORA_AUTOMATION;
  child = spawn(binary(name), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8').on('data', (text) => (stderr += text));
  // 'close' comes once stderr has been read to its end.
  const exit = once(child, 'close').then(([code, signal]) => ({ code, signal, stderr }));
  return { exit };
}

// Ids of the windows titled exactly "Velmora"; xdotool exits 1 when there are none.
async function velmoraWindows() {
  try {
    const { stdout } = await run('xdotool', ['search', '--name', '^Velmora$']);
    return stdout.split('\n').filter(Boolean);
  } catch (error) {
    if (error.code === 1) return [];
    throw error;
  }
}

// One builds a failure result, the other throws a value that is no exception.
for (const program of ['velmora-context-fails', 'velmora-context-throws']) {
  test(`a failed context creation (${program}) exits with 101 and one line`, async () => {
    const { exit } = start(program);
    let exited = false;
    const result = exit.then((value) => {
      exited = true;
      return value;
    });
    // Watch for a window for as long as the program runs.
    const seen = [];
    await waitFor(
      async () => {
        seen.push(...(await velmoraWindows()));
        return exited;
      },
      { what: `${program} to exit`, intervalMs: 20 },
    );
    const { code, signal, stderr } = await result;

    assert.deepEqual({ code, signal }, { code: 101, signal: null });
    const lines = stderr.split('\n');
    assert.equal(lines.length, 2, JSON.stringify(stderr));
    assert.equal(lines[1], '');
    assert.match(lines[0], /failed to create the generated application context/);
    assert.deepEqual(seen, []);
  });
}

test('closing the window exits with 0 after withdrawing the mDNS announcement once', async () => {
  const probe = path.join(dataHome, 'exit-probe');
  const { exit } = start('velmora-exit-probe', { VELMORA_EXIT_PROBE: probe });
  const [window] = await waitFor(
    async () => {
      const windows = await velmoraWindows();
      return windows.length > 0 && windows;
    },
    { what: 'the window "Velmora" to appear' },
  );

  // The window manager sends WM_DELETE_WINDOW, as the title bar's close button does.
  await run('wmctrl', ['-i', '-c', window]);
  const { code, signal } = await exit;

  assert.deepEqual({ code, signal }, { code: 0, signal: null });
  assert.equal(await readFile(probe, 'utf8'), 'shutdown_mdns\n');
});
