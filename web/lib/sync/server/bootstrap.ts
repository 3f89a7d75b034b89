import { getDeviceId } from '../../data/deviceId';
import { readMeta, writeMeta } from '../../data/meta';
import { ensureSampleDataPeer } from '../../data/peerRegistry';
import { createHttpTransport } from './httpTransport';
import { runServerSync, startServerSync } from './serverSync';

const BOOTSTRAPPED_KEY = 'bootstrapped';

let attempt: Promise<void> | null = null;

/**
 * Every data access awaits this. A device that bootstrapped before starts the engine at once;
 * otherwise the server's manifest decides: without an answer the data access goes on without
 * the server and the next one tries again; with one, the server's documents arrive first.
 */
export function syncBootstrap(): Promise<void> {
  attempt ??= bootstrap();
  return attempt;
}

async function bootstrap(): Promise<void> {
  const transport = createHttpTransport(await getDeviceId());
  if ((await readMeta(BOOTSTRAPPED_KEY)) === true) {
    startServerSync(transport);
    return;
  }
  let listed: number;
  try {
    listed = (await transport.manifest()).length;
  } catch {
    attempt = null;
    return;
  }
  startServerSync(transport);
  // Queued behind the run that the start queued, so both have ended when this one has.
  if (listed > 0) await runServerSync();
  await ensureSampleDataPeer();
  await writeMeta(BOOTSTRAPPED_KEY, true);
}
