// Drives the peer-link test host (p2p_host): its stdout lines are events and answers, its
// stdin takes commands.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import { waitFor } from './wait.mjs';

export function hostBinary() {
  const binary = process.env.VELMORA_P2P_HOST;
  if (!binary) throw new Error('VELMORA_P2P_HOST is not set; run the tests through ctest');
  return binary;
}

export class Host {
  // `prefix` runs the host through another command, e.g. ['ip', 'netns', 'exec', 'ns1'];
  // `limits` changes the connection limits, e.g. { 'max-connections': 2 }.
  static async start(mode = 'loopback', { prefix = [], env = {}, limits = {} } = {}) {
    const changed = Object.entries(limits).map(([name, value]) => `${name}=${value}`);
    const [command, ...args] = [...prefix, hostBinary(), mode, ...changed];
    const host = new Host(spawn(command, args, { env: { ...process.env, ...env } }));
    try {
      const line = await host.next((text) => text.startsWith('port '), 'the port');
      host.port = Number(line.slice('port '.length));
      return host;
    } catch (error) {
      host.kill();
      throw error;
    }
  }

  constructor(child) {
    this.child = child;
    this.lines = [];
    this.cursor = 0; // answers are taken in order from here
    this.parsed = []; // every event so far, as { name, payload }
    this.onLine = new Set();
    this.stderr = '';
    this.exit = new Promise((resolve) => child.on('close', (code) => resolve(code)));
    child.stderr.on('data', (chunk) => (this.stderr += chunk));
    readline.createInterface({ input: child.stdout }).on('line', (text) => {
      this.lines.push(text);
      const event = text.match(/^event (\S+) (.*)$/s);
      if (event) this.parsed.push({ name: event[1], payload: JSON.parse(event[2]) });
      for (const listener of this.onLine) listener();
    });
  }

  events() {
    return this.parsed;
  }

  eventsOf(connId) {
    return this.events().filter(
      (e) => (e.name === 'p2p-closed' ? e.payload : e.payload.conn_id) === connId,
    );
  }

  async waitForEvent(predicate, what, timeoutMs) {
    return waitFor(() => this.events().find(predicate), { what, timeoutMs });
  }

  async closedEvent(connId) {
    return this.waitForEvent((e) => e.name === 'p2p-closed' && e.payload === connId,
      `p2p-closed ${connId}`);
  }

  // The next line from the cursor on that satisfies `predicate`; bounded by 20 s.
  next(predicate, what) {
    return new Promise((resolve, reject) => {
      const check = () => {
        for (; this.cursor < this.lines.length; this.cursor++) {
          if (predicate(this.lines[this.cursor])) {
            this.onLine.delete(check);
            clearTimeout(timer);
            resolve(this.lines[this.cursor++]);
            return;
          }
        }
      };
      const timer = setTimeout(() => {
        this.onLine.delete(check);
        reject(new Error(`timed out waiting for ${what} from the host (stderr: ${this.stderr})`));
      }, 20000);
      this.onLine.add(check);
      check();
    });
  }

  async command(text, answer) {
    this.child.stdin.write(`${text}\n`);
    return this.next((line) => line.startsWith(`${answer}`), answer);
  }

  // True when the text was queued.
  async send(connId, text) {
    const line = await this.command(`send ${connId} ${JSON.stringify(text)}`, 'sent ');
    return line === 'sent true';
  }

  // The list as it would be read `secondsAhead` from now; entries stale by then are dropped.
  async peers(secondsAhead = 0) {
    const line = await this.command(`peers ${secondsAhead}`, 'peers ');
    return JSON.parse(line.slice('peers '.length));
  }

  // The host's open sockets.
  async sockets() {
    const line = await this.command('sockets', 'sockets ');
    return Number(line.slice('sockets '.length));
  }

  // Lets the host open only `more` further descriptors.
  async limitFds(more) {
    assert.equal(await this.command(`limit-fds ${more}`, 'limit'), 'limited');
  }

  // Holds up (or lets go on) the host's stand-in for the page thread, which runs the events.
  async holdPage(held) {
    await this.command(held ? 'hold-page' : 'release-page', 'page ');
  }

  // Bytes of events waiting for the page thread, and the most that ever waited.
  async pageBytes() {
    const [waiting, peak] = (await this.command('page', 'page ')).split(' ').slice(1);
    return { waiting: Number(waiting), peak: Number(peak) };
  }

  // Ends the host the way the program ends and checks that no sanitizer spoke.
  async stop() {
    this.child.stdin.end('exit\n');
    const code = await this.exit;
    if (code !== 0 || /Sanitizer/.test(this.stderr)) {
      throw new Error(`the host ended with ${code}: ${this.stderr}`);
    }
  }

  kill() {
    this.child.kill('SIGKILL');
  }
}
