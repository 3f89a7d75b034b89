// A second network namespace joined to the runner's own by a veth pair, for tests with a device
// on the local network. Only the runner's namespace and the new one see the link.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const vethPair = fileURLToPath(new URL('../../support/veth-pair.sh', import.meta.url));
let made = 0;

/**
 * Makes the namespace, with PREFIX.2/24 inside it and PREFIX.1/24 on the runner's end. Gives
 * { name, address, localAddress, setLink, remove }: `setLink(up)` takes the link down or up from
 * the runner's end; `remove` ends what still runs there and deletes both. Its name starts with the
 * runner's namespace's, so the runner's namespace script removes it too if the test cannot.
 */
export function linkedNamespace(prefix) {
  const runner = process.env.VELMORA_NETNS;
  assert.ok(runner, 'run through tests/e2e/run.sh, inside its namespace');
  const index = made++;
  const name = `${runner}-${process.pid}-${index}`;
  const [local, remote] = [`vlm-l${index}`, `vlm-r${index}`];
  const ip = (...args) => execFileSync('ip', args);
  ip('netns', 'add', name);
  ip('-n', name, 'link', 'set', 'lo', 'up');
  ip('link', 'add', local, 'type', 'veth', 'peer', 'name', remote, 'netns', name);
  ip('addr', 'add', `${prefix}.1/24`, 'dev', local);
  ip('-n', name, 'addr', 'add', `${prefix}.2/24`, 'dev', remote);
  ip('link', 'set', local, 'multicast', 'on', 'up');
  ip('-n', name, 'link', 'set', remote, 'multicast', 'on', 'up');
  return {
    name,
    address: `${prefix}.2`,
    localAddress: `${prefix}.1`,
    setLink: (up) => ip('link', 'set', local, up ? 'up' : 'down'),
    // Deleting the namespace takes the link with it.
    remove: () => execFileSync(vethPair, ['down', name]),
  };
}
