// Starts mdns-peer.mjs inside a linked namespace and collects the lines it reports.
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { waitFor } from './wait.mjs';

/** Gives { reports, stop } once the peer is advertised; `reports` grows as the peer reports. */
export async function startAdvertisedPeer(namespace, label, mode = 'sync') {
  const script = fileURLToPath(new URL('./mdns-peer.mjs', import.meta.url));
  const child = spawn('ip', ['netns', 'exec', namespace.name, process.execPath, script, namespace.address, label, mode], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const reports = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => reports.push(JSON.parse(line)));
  await waitFor(() => reports.length > 0, { what: 'the peer to advertise itself' });
  return { reports, stop: () => child.stdin.end() };
}
