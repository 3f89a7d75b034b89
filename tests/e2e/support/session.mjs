// A WebDriver session on a fresh instance of the program, through WebKitWebDriver.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Builder, Capabilities } from 'selenium-webdriver';
import { binary } from './program.mjs';
import { waitFor } from './wait.mjs';

const DRIVER = '/usr/bin/WebKitWebDriver';

// Inside the test's own network namespace nothing else takes the port between close and use.
async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

async function driverAnswers(url) {
  try {
    const response = await fetch(`${url}/status`);
    return response.ok;
  } catch {
    return false;
  }
}

// Every live process: its name, and its parent.
export async function liveProcesses() {
  const processes = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = await readFile(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // it ended meanwhile
    }
    // After the name in parentheses (which may hold anything) come the state and the parent.
    const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    const [state, parent] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (state !== 'Z') processes.set(Number(entry), { name, parent: Number(parent) });
  }
  return processes;
}

// Live processes whose parent is pid: the program the driver started, while it runs.
async function runningChildren(pid) {
  return [...(await liveProcesses())].filter(([, { parent }]) => parent === pid).map(([child]) => child);
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = once(child, 'exit');
  child.kill('SIGTERM');
  await exited;
}

/**
 * Starts the driver, which starts the program. `hostname` gives the program a host name of its
 * own (and so its device name); `namespace` ({ name, address }) runs both inside that network
 * namespace, the driver listening on the namespace's address so that the test can reach it.
 * `dataHome` starts the program on the data of an earlier session and leaves it in place; by
 * default the program gets a fresh folder, removed when the session quits. `display` (as DISPLAY
 * says it) shows the program there instead of on the runner's display.
 */
export async function startSession({ hostname = null, namespace = null, dataHome: given = null, display = null } = {}) {
  const dataHome = given ?? (await mkdtemp(path.join(tmpdir(), 'velmora-e2e-')));
  const removeData = () => (given ? Promise.resolve() : rm(dataHome, { recursive: true, force: true }));
  // A namespace of the test's own holds nothing else: any port is free there.
  const host = namespace?.address ?? '127.0.0.1';
  const port = namespace ? 4444 : await freePort();
  const url = `http://${host}:${port}`;
  const prefix = [
    ...(namespace ? ['ip', 'netns', 'exec', namespace.name] : []),
    ...(hostname ? ['unshare', '--uts', 'sh', '-c', 'hostname "$0" && exec "$@"', hostname] : []),
  ];
  const [command, ...args] = [...prefix, DRIVER, `--port=${port}`, ...(namespace ? [`--host=${host}`] : [])];
  // The driver hands its own environment to the program it starts; each step above execs the next.
  // Their messages pass through this process: were they handed the test runner's pipe itself, a
  // driver left running by a killed test would keep the runner waiting for that pipe to close.
  const driverProcess = spawn(command, args, {
    env: { ...process.env, VELMORA_AUTOMATION: '1', XDG_DATA_HOME: dataHome, ...(display && { DISPLAY: display }) },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  driverProcess.stderr.pipe(process.stderr, { end: false });
  let driver;
  try {
    await waitFor(() => driverAnswers(url), { what: 'WebKitWebDriver to answer /status' });
    const capabilities = new Capabilities()
      .setBrowserName('velmora')
      .set('webkitgtk:browserOptions', { binary: binary('velmora'), args: [] });
    driver = await new Builder().usingServer(url).withCapabilities(capabilities).build();
  } catch (error) {
    await stop(driverProcess);
    await removeData();
    throw error;
  }

  async function quit() {
    try {
      await driver.quit();
      await waitFor(async () => (await runningChildren(driverProcess.pid)).length === 0, {
        what: 'the program to exit once the session closed its view',
      });
    } finally {
      await stop(driverProcess);
      await removeData();
    }
  }

  // The program's process id, for looking at its memory.
  async function programPid() {
    const [pid] = await runningChildren(driverProcess.pid);
    assert.ok(pid, 'the program is not running');
    return pid;
  }

  // The process id of the program's web process (the page's), which runs below the program.
  async function webProcessPid() {
    const program = await programPid();
    const processes = await liveProcesses();
    const below = (pid) => {
      for (let at = processes.get(pid)?.parent; at !== undefined && at > 1; at = processes.get(at)?.parent) {
        if (at === program) return true;
      }
      return false;
    };
    const [pid] = [...processes].filter(([entry, { name }]) => name.startsWith('WebKitWebProc') && below(entry)).map(([entry]) => entry);
    assert.ok(pid, 'the program has no web process');
    return pid;
  }

  // Ends the program without warning, as a crash or a power cut would. Its data stays, for a
  // session started on it; the caller removes it.
  async function kill() {
    process.kill(await programPid(), 'SIGKILL');
    await stop(driverProcess);
  }

  return { driver, dataHome, quit, kill, programPid, webProcessPid };
}
