import type { Result } from 'neverthrow';
import { fromBase64, toBase64 } from '../../base64';
import { api, type ApiError, type RequestOptions } from '../../server/api';
import { endpoints } from '../../server/endpoints';
import { storedServerUrl } from '../../settings/deviceSettings';
import type { ManifestEntry, SyncPullResult, SyncTransport } from './transport';

/**
 * A server that takes a sync request and then goes silent must not hold every data access; one
 * that keeps sending, over a slow link, is let finish.
 */
export const SYNC_SILENCE_MS = 30_000;

// A 401 is an ordinary failure of a run: the sync never signs anybody out.
const OPTIONS: RequestOptions = { handleUnauthorized: false, silenceMs: SYNC_SILENCE_MS };

/**
 * The server's sync interface. `deviceId` is sent with every push for the page's lifetime, even
 * if the device takes a new id later.
 */
export function createHttpTransport(deviceId: string): SyncTransport {
  const body = (docId: string, chunks: readonly Uint8Array[]) => ({
    doc_id: docId,
    device_id: deviceId,
    updates: chunks.map(toBase64),
  });
  return {
    name: 'http',
    async manifest() {
      return manifestEntries(answer(await api.get(endpoints.syncManifest, OPTIONS)));
    },
    async pull(docId, afterSeq) {
      const url = endpoints.syncUpdates({ doc_id: docId, after_seq: String(afterSeq ?? 0) });
      return pullResult(answer(await api.get(url, OPTIONS)));
    },
    async push(docId, chunks) {
      if (chunks.length === 0) return;
      answer(await api.post(endpoints.syncPush, body(docId, chunks), OPTIONS));
    },
    beacon(docId, chunks) {
      if (chunks.length === 0 || typeof navigator.sendBeacon !== 'function') return;
      // The stored address, not the one the page booted with: it may have changed since.
      const url = storedServerUrl() + endpoints.syncPush;
      navigator.sendBeacon(url, new Blob([JSON.stringify(body(docId, chunks))], { type: 'application/json' }));
    },
  };
}

/** The value of a successful answer; the client's error is thrown as it is. */
function answer(result: Result<unknown, ApiError>): unknown {
  if (result.isErr()) throw result.error;
  return result.value;
}

function manifestEntries(body: unknown): ManifestEntry[] {
  const docs = field(body, 'docs');
  if (!Array.isArray(docs) || !docs.every((entry) => typeof field(entry, 'doc_id') === 'string')) {
    throw new Error('The server sent a manifest without a list of documents');
  }
  return docs as ManifestEntry[];
}

function pullResult(body: unknown): SyncPullResult {
  const updates = field(body, 'updates');
  if (!Array.isArray(updates) || !updates.every((update) => typeof field(update, 'payload') === 'string')) {
    throw new Error('The server sent updates without a list of payloads');
  }
  return {
    updates: updates.map((update) => fromBase64((update as { payload: string }).payload)),
    latestSeq: field(body, 'latest_seq'),
  };
}

function field(value: unknown, key: string): unknown {
  return typeof value === 'object' && value !== null ? (value as Record<string, unknown>)[key] : undefined;
}
