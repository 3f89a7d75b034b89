import { afterEach, describe, expect, it, vi } from 'vitest';
import { createHttpTransport } from './httpTransport';

afterEach(() => {
  vi.unstubAllGlobals();
});

/** Answers every request with this body and status. */
function serverAnswers(status: number, body: string): ReturnType<typeof vi.fn> {
  const fetch = vi.fn(async () => new Response(body, { status }));
  vi.stubGlobal('fetch', fetch);
  return fetch;
}

describe('createHttpTransport', () => {
  it.each<[string, number, string, (t: ReturnType<typeof createHttpTransport>) => Promise<unknown>, unknown]>([
    ['an error answer', 500, '{"error":"disk full"}', (t) => t.manifest(), { message: 'disk full', status: 500 }],
    ['a 401', 401, '', (t) => t.pull('workspace', 0), { message: 'Error 401', status: 401 }],
    ['a page instead of JSON', 200, '<!doctype html>', (t) => t.manifest(), expect.objectContaining({ status: 0 })],
    ['a manifest without docs', 200, '{}', (t) => t.manifest(), new Error('The server sent a manifest without a list of documents')],
    ['a manifest entry without an id', 200, '{"docs":[{"id":1}]}', (t) => t.manifest(), expect.any(Error)],
    ['a pull without updates', 200, '{"latest_seq":3}', (t) => t.pull('workspace', 0), expect.any(Error)],
    ['a payload that is not base64', 200, '{"updates":[{"payload":"%%"}],"latest_seq":1}', (t) => t.pull('x', 0), new Error('Invalid base64 text')],
    ['a refused push', 413, '{"error":"too large"}', (t) => t.push('x', [new Uint8Array([1])]), { message: 'too large', status: 413 }],
  ])('rejects on %s', async (_, status, body, call, expected) => {
    serverAnswers(status, body);
    await expect(call(createHttpTransport('device-1'))).rejects.toEqual(expected);
  });

  it('decodes pulled payloads and keeps the cursor as it came', async () => {
    const fetch = serverAnswers(200, '{"updates":[{"payload":"AQID"},{"payload":""}],"latest_seq":"s-7"}');
    const pulled = await createHttpTransport('device-1').pull('ann:d1', 's-6');
    expect(pulled).toEqual({ updates: [new Uint8Array([1, 2, 3]), new Uint8Array()], latestSeq: 's-7' });
    expect(fetch.mock.calls[0]![0]).toBe('/api/sync/updates?doc_id=ann%3Ad1&after_seq=s-6');
  });

  it('sends nothing for an empty list', async () => {
    const fetch = serverAnswers(200, '{}');
    const sendBeacon = vi.fn(() => true);
    vi.stubGlobal('navigator', Object.assign(Object.create(navigator) as Navigator, { sendBeacon }));
    const transport = createHttpTransport('device-1');
    await transport.push('workspace', []);
    transport.beacon!('workspace', []);
    expect(fetch).not.toHaveBeenCalled();
    expect(sendBeacon).not.toHaveBeenCalled();
  });
});
