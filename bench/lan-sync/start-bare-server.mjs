// Starts bare-server.mjs, through `prefix` (a command such as `ip netns exec NS`) when given, and
// gives { child, port } once it listens.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export async function startBareServer({ prefix = [], host } = {}) {
  const server = fileURLToPath(new URL('./bare-server.mjs', import.meta.url));
  const [command, ...args] = [...prefix, process.execPath, server, ...(host ? [host] : [])];
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
  const [line] = await Promise.race([once(lines, 'line'), once(child, 'exit').then(() => [null])]);
  clearTimeout(timer);
  if (line === null) throw new Error('the bare WebSocket server did not start');
  return { child, port: Number(line) };
}
