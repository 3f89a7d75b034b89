// mDNS advertisement and discovery between test hosts that each run the whole listener,
// inside network namespaces joined by veth pairs: nothing is sent on the machine's own
// interfaces. Each host gets its own host name (and so device name) and data directory.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { describe, it } from 'node:test';
import { Host } from './support/host.mjs';
import { waitFor } from './support/wait.mjs';

const vethPair = fileURLToPath(new URL('../support/veth-pair.sh', import.meta.url));
let namespaceCount = 0;

function namespaces(t, count) {
  const names = Array.from({ length: count }, () => `vlm-${process.pid}-${namespaceCount++}`);
  t.after(() => execFileSync(vethPair, ['down', ...names]));
  return names;
}

function link(nsA, nsB, ifA, ifB, prefix) {
  execFileSync(vethPair, ['up', nsA, nsB, ifA, ifB, prefix]);
}

async function startIn(t, ns, hostname, env = {}) {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-mdns-'));
  t.after(() => fs.rmSync(data, { recursive: true, force: true }));
  const prefix = ['ip', 'netns', 'exec', ns, 'unshare', '--uts', 'sh', '-c',
    'hostname "$0" && exec "$@"', hostname];
  const host = await Host.start('listener', { prefix, env: { XDG_DATA_HOME: data, ...env } });
  t.after(() => host.kill());
  return host;
}

// Every mDNS packet that reaches `address` inside `ns`, as the sniffer reports it.
async function sniff(t, ns, address) {
  const script = fileURLToPath(new URL('./support/mdns-sniffer.mjs', import.meta.url));
  const child = spawn('ip', ['netns', 'exec', ns, process.execPath, script, address]);
  t.after(() => child.kill('SIGKILL'));
  const sniffer = { packets: [] };
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    if (line === 'listening') sniffer.listening = true;
    else sniffer.packets.push(JSON.parse(line));
  });
  await waitFor(() => sniffer.listening, { what: 'the sniffer' });
  return sniffer;
}

// Records with TTL 0 in responses from `from`: withdrawals.
function goodbyes(sniffer, from) {
  return sniffer.packets
    .filter((p) => p.from === from && p.response)
    .flatMap((p) => p.records.filter((r) => r.section === 'answer' && r.ttl === 0));
}

async function peersOf(host, predicate, what, timeoutMs = 15000) {
  return waitFor(async () => {
    const peers = await host.peers();
    return predicate(peers) && peers;
  }, { what, timeoutMs, intervalMs: 100 });
}

describe('mDNS', () => {
  it('lets two devices find each other, never themselves, and forget one that left', async (t) => {
    const [nsA, nsB] = namespaces(t, 2);
    link(nsA, nsB, 'veth-a', 'veth-b', '10.200.0');
    const sniffer = await sniff(t, nsB, '10.200.0.2');
    const a = await startIn(t, nsA, 'alpha.local');
    const b = await startIn(t, nsB, 'beta');

    const seenByA = await peersOf(a, (peers) => peers.length > 0, 'alpha to see beta');
    const seenByB = await peersOf(b, (peers) => peers.length > 0, 'beta to see alpha');
    const desktop = (name, addr, port) => ({ name, kind: 'desktop', addr, port });
    assert.deepEqual(seenByA, [desktop('beta', '10.200.0.2', b.port)]);
    assert.deepEqual(seenByB, [desktop('alpha', '10.200.0.1', a.port)]);

    // Quiet for longer than 10 s, each worker registers again; unchanged, that must send
    // nothing (a new registration would first send goodbyes, records with TTL 0).
    await sleep(25000);
    assert.deepEqual(goodbyes(sniffer, '10.200.0.1'), [], 'goodbyes before the exit');
    await a.stop();
    await waitFor(() => goodbyes(sniffer, '10.200.0.1').length > 0, { what: "alpha's goodbyes" });
    await peersOf(b, (peers) => peers.length === 0, 'beta to forget alpha', 5000);
    await b.stop();
  });

  it('keeps a running peer listed and lists it again after it was dropped', async (t) => {
    // The records of a running peer are only refreshed, which the responder reports to no one;
    // resolving anew every 500 ms stands for every 60 s.
    const [nsA, nsB] = namespaces(t, 2);
    link(nsA, nsB, 'veth-a', 'veth-b', '10.203.0');
    const fast = { VELMORA_MDNS_RESOLVE_MS: '500' };
    const a = await startIn(t, nsA, 'alpha', fast);
    const b = await startIn(t, nsB, 'beta', fast);
    await peersOf(b, (peers) => peers.length > 0, 'beta to see alpha');

    // Seconds after it was first resolved, alpha must have been seen again lately: read 177 s
    // from now, it is still less than 180 s old.
    await sleep(5000);
    assert.deepEqual((await b.peers(177)).map((p) => p.name), ['alpha']);
    // 181 s from now it is stale whenever it was seen; dropped, the next resolution brings it
    // back.
    assert.deepEqual(await b.peers(181), []);
    await peersOf(b, (peers) => peers.length > 0, 'beta to list alpha again', 5000);
    for (const host of [a, b]) await host.stop();
  });

  it('leaves out an interface named docker0', async (t) => {
    // A is joined to B by its docker0 and to C by another link; only C may see A.
    const [nsA, nsB, nsC] = namespaces(t, 3);
    link(nsA, nsB, 'docker0', 'eth0', '10.201.0');
    link(nsA, nsC, 'eth1', 'eth0', '10.202.0');
    const a = await startIn(t, nsA, 'alpha');
    const b = await startIn(t, nsB, 'beta');
    const c = await startIn(t, nsC, 'gamma');

    const seenByC = await peersOf(c, (peers) => peers.length > 0, 'gamma to see alpha');
    assert.deepEqual(seenByC, [
      { name: 'alpha', kind: 'desktop', addr: '10.202.0.1', port: a.port },
    ]);
    await peersOf(a, (peers) => peers.length > 0, 'alpha to see gamma');
    // Discovery over a link takes about a second; give the docker0 link several.
    await sleep(4000);
    assert.deepEqual((await a.peers()).map((p) => p.name), ['gamma']);
    assert.deepEqual(await b.peers(), []);
    assert.deepEqual((await c.peers()).map((p) => p.addr), ['10.202.0.1']);
    for (const host of [a, b, c]) await host.stop();
  });
});
