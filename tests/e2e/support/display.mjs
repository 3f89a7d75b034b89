// The one way the tests and benchmarks start an X display: an Xvfb on a free display number.
// Node tests import startDisplay; shell scripts run this file as a program through display.sh.
// No window manager here: a window shows and takes input without one (the e2e runner adds one).
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { pathToFileURL } from 'node:url';
import { waitFor } from './wait.mjs';

const NUMBERS = { first: 90, last: 189 };

// Xvfb's lock file, seen from every namespace, names the server that holds a display number.
async function holderOf(number) {
  try {
    return Number((await readFile(`/tmp/.X${number}-lock`, 'utf8')).trim());
  } catch {
    return null;
  }
}

// Each try is cut off, so that a server that hangs cannot hold the wait.
function accepts(display) {
  return new Promise((resolve) => {
    execFile('xdotool', ['getdisplaygeometry'], { env: { ...process.env, DISPLAY: display }, timeout: 5000 }, (error) =>
      resolve(!error),
    );
  });
}

async function stop(server) {
  if (server.exitCode !== null || server.signalCode !== null) return;
  const exited = once(server, 'exit');
  server.kill('SIGTERM');
  await exited;
}

// Answers 'ours' once `server` holds `number` and accepts connections, 'taken' when another server
// holds it or ours gave up on it.
function claim(server, number) {
  return waitFor(
    async () => {
      if (server.exitCode !== null || server.signalCode !== null) return 'taken';
      const holder = await holderOf(number);
      if (holder === null) return null;
      if (holder !== server.pid) return 'taken';
      return (await accepts(`:${number}`)) && 'ours';
    },
    { what: `Xvfb on :${number}`, timeoutMs: 30000 },
  );
}

/**
 * Starts an Xvfb on the first display number that no server holds. Gives { display, stop }:
 * `display` for DISPLAY (clients in another network namespace reach it through its socket in
 * /tmp/.X11-unix); `stop` ends the server.
 */
export async function startDisplay() {
  let errors = '';
  for (let number = NUMBERS.first; number <= NUMBERS.last; number++) {
    if (existsSync(`/tmp/.X${number}-lock`)) continue;
    // The server ends with the test process, however that ends, and so frees its number. With
    // -noreset it keeps running when a program's last window goes: a program started meanwhile
    // would connect to a server that is resetting and could hang.
    const xvfb = ['Xvfb', `:${number}`, '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'];
    const server = spawn('setpriv', ['--pdeathsig', 'TERM', ...xvfb], { stdio: ['ignore', 'ignore', 'pipe'] });
    errors = '';
    server.stderr.on('data', (chunk) => (errors = (errors + chunk).slice(-2000)));
    let ours = false;
    try {
      ours = (await claim(server, number)) === 'ours';
    } finally {
      if (!ours) await stop(server);
    }
    if (ours) return { display: `:${number}`, stop: () => stop(server) };
  }
  throw new Error(`no free display number for Xvfb\n${errors}`);
}

// As a program: prints the display on a line of its own, then keeps it until its standard input
// closes (the script that started it has ended, however it ended) or a signal asks it to stop.
if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const { display, stop } = await startDisplay();
  process.stdout.write(`${display}\n`);
  const end = () => stop().then(() => process.exit(0));
  process.stdin.on('close', end).resume();
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, end);
}
