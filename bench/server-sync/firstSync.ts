import { toBase64 } from '../../web/lib/base64';
import { freshPage } from '../../web/lib/data/testing/freshPage';
import { elapsedMs } from './rounds';

const DEVICE_ID = 'bench-device';

interface SyncServer {
  readonly url: string;
  updates(docId: string): Uint8Array[];
}

/**
 * A first sync by the app's engine: a fresh page, whose storage holds `snapshot` as `docId`,
 * syncs that document with the server. Only the sync is timed.
 */
export async function engineFirstSync(server: SyncServer, docId: string, snapshot: Uint8Array, chunks: number): Promise<number> {
  freshPage();
  const { writeSetting } = await import('../../web/lib/settings/storage');
  const { SERVER_URL_KEY } = await import('../../web/lib/settings/deviceSettings');
  const { restoreServerConnection } = await import('../../web/lib/server/serverConnection');
  const { importUpdates } = await import('../../web/lib/data/docStore');
  const { syncDocWithServer } = await import('../../web/lib/sync/server/serverSync');
  const { createHttpTransport } = await import('../../web/lib/sync/server/httpTransport');
  writeSetting(SERVER_URL_KEY, server.url);
  restoreServerConnection();
  await importUpdates(docId, [snapshot]);
  const ms = await elapsedMs(() => syncDocWithServer(createHttpTransport(DEVICE_ID), docId));
  expectStored(server, docId, chunks);
  return ms;
}

/** The same chunks in one bare POST of a ready body; only the request and its answer are timed. */
export async function barePost(server: SyncServer, docId: string, chunks: readonly Uint8Array[]): Promise<number> {
  const body = JSON.stringify({ doc_id: docId, device_id: DEVICE_ID, updates: chunks.map(toBase64) });
  const ms = await elapsedMs(async () => {
    const response = await fetch(`${server.url}/api/sync/updates`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body,
    });
    if (!response.ok) throw new Error(`The server refused the post: ${response.status}`);
    await response.json();
  });
  expectStored(server, docId, chunks.length);
  return ms;
}

// A figure of a sync that stored nothing would be meaningless, so such a run fails.
function expectStored(server: SyncServer, docId: string, chunks: number): void {
  const stored = server.updates(docId).length;
  if (stored !== chunks) throw new Error(`The server holds ${stored} updates of ${docId}, not ${chunks}`);
}
