import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeSyncServer } from './testing/fakeSyncServer';

// The two sync servers of the tests, one in memory for the unit tests and one over HTTP for the
// browser tests, answer the sync interface the same way: what the engine is tested against in
// one is what it meets in the other.

interface ServerUnderTest {
  request(path: string, init?: RequestInit): Promise<Response>;
  close(): Promise<void>;
}

// Taken before any test puts the in-memory server in its place.
const networkFetch = globalThis.fetch;

const servers: [string, () => Promise<ServerUnderTest>][] = [
  [
    'in memory',
    async () => {
      new FakeSyncServer().install();
      return {
        request: (path, init) => fetch(path, init),
        close: async () => {
          vi.unstubAllGlobals();
        },
      };
    },
  ],
  [
    'over HTTP',
    async () => {
      const { startSyncServer } = await import('../../../../tests/support/sync-server.mjs');
      const server = await startSyncServer();
      return { request: (path, init) => networkFetch(server.url + path, init), close: server.close };
    },
  ],
];

describe.each(servers)('the sync server %s', (_, start) => {
  let server: ServerUnderTest;
  beforeEach(async () => {
    server = await start();
  });
  afterEach(() => server.close());

  async function call(path: string, init?: RequestInit): Promise<{ status: number; body: unknown }> {
    const response = await server.request(path, init);
    expect(response.headers.get('Content-Type')).toMatch(/^application\/json/);
    return { status: response.status, body: await response.json() };
  }

  const push = (docId: string, updates: string[]) =>
    call('/api/sync/updates', { method: 'POST', body: JSON.stringify({ doc_id: docId, device_id: 'device-a', updates }) });
  const pull = (docId: string, afterSeq: number) =>
    call(`/api/sync/updates?doc_id=${encodeURIComponent(docId)}&after_seq=${afterSeq}`);
  const manifest = async () => (await call('/api/sync/manifest')).body;

  it('starts with no documents and pulls nothing', async () => {
    expect(await manifest()).toEqual({ docs: [] });
    expect(await pull('workspace', 0)).toEqual({ status: 200, body: { updates: [], latest_seq: 0 } });
  });

  it('numbers each document\'s updates from 1 and hands back those after a cursor', async () => {
    expect(await push('ann:d1', ['AQ==', 'Ag=='])).toEqual({ status: 200, body: { latest_seq: 2 } });
    expect(await push('workspace', ['Aw=='])).toEqual({ status: 200, body: { latest_seq: 1 } });
    expect(await push('ann:d1', ['BA=='])).toEqual({ status: 200, body: { latest_seq: 3 } });

    expect(await pull('ann:d1', 1)).toEqual({
      status: 200,
      body: { updates: [{ seq: 2, payload: 'Ag==' }, { seq: 3, payload: 'BA==' }], latest_seq: 3 },
    });
    expect(await pull('ann:d1', 3)).toEqual({ status: 200, body: { updates: [], latest_seq: 3 } });
    expect(await pull('workspace', 0)).toEqual({ status: 200, body: { updates: [{ seq: 1, payload: 'Aw==' }], latest_seq: 1 } });
  });

  it('lists the documents that hold updates, in the order they were first stored', async () => {
    await push('ann:d2', ['AQ==']);
    await push('empty', []);
    await push('workspace', ['Ag==']);
    await push('ann:d2', ['Aw==']);
    expect(await manifest()).toEqual({ docs: [{ doc_id: 'ann:d2' }, { doc_id: 'workspace' }] });
  });

  it('answers an unknown path with 404 and an error text', async () => {
    const { status, body } = await call('/api/sync/nothing');
    expect(status).toBe(404);
    expect(body).toEqual({ error: expect.any(String) });
  });
});
