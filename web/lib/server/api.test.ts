import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api, setUnauthorizedHandler } from './api';
import { restoreServerConnection, setServerToken } from './serverConnection';

const fetchMock = vi.fn<typeof fetch>();

function answer(status: number, body: string | null): Response {
  return new Response(body, { status });
}

beforeEach(() => {
  vi.stubGlobal('fetch', fetchMock);
  localStorage.clear();
  restoreServerConnection();
  setServerToken('');
});

afterEach(() => {
  fetchMock.mockReset();
  vi.unstubAllGlobals();
});

describe('api requests', () => {
  it('sends to the stored server with credentials, bearer token and a JSON body', async () => {
    localStorage.setItem('velmora.serverUrl', 'https://srv.example//');
    restoreServerConnection();
    setServerToken('t0k');
    fetchMock.mockResolvedValue(answer(200, '{"ok":true}'));

    const result = await api.post('/api/auth/login', undefined);

    expect(result._unsafeUnwrap()).toEqual({ ok: true });
    const [url, init] = fetchMock.mock.calls[0]!;
    expect(url).toBe('https://srv.example/api/auth/login');
    expect(init?.credentials).toBe('include');
    expect(init?.body).toBe('{}');
    const headers = new Headers(init?.headers);
    expect(headers.get('Authorization')).toBe('Bearer t0k');
    expect(headers.get('Content-Type')).toBe('application/json');
  });

  it('goes to the page origin without a server and sends no token when none is set', async () => {
    fetchMock.mockResolvedValue(answer(200, '[]'));
    await api.get('/api/sync/manifest');
    const [url, init] = fetchMock.mock.calls[0]!;
    expect(url).toBe('/api/sync/manifest');
    expect(new Headers(init?.headers).has('Authorization')).toBe(false);
  });
});

describe('api answers', () => {
  it.each<[string, () => Promise<Response>, unknown, { message: string; status: number } | null]>([
    ['a 2xx with JSON gives its value', async () => answer(200, '{"a":1}'), { a: 1 }, null],
    ['a 204 gives null', async () => answer(204, null), null, null],
    ['a failure gives the server error text', async () => answer(404, '{"error":"No such course"}'), undefined, { message: 'No such course', status: 404 }],
    ['a failure without error text gives the status', async () => answer(500, 'oops'), undefined, { message: 'Error 500', status: 500 }],
    ['a failure with an empty error text gives the status', async () => answer(409, '{"error":""}'), undefined, { message: 'Error 409', status: 409 }],
    ['a 2xx that is not JSON is status 0', async () => answer(200, '<html>'), undefined, { message: expect.any(String), status: 0 } as never],
    ['a failed fetch keeps its message', () => Promise.reject(new TypeError('Failed to fetch')), undefined, { message: 'Failed to fetch', status: 0 }],
    ['a failed fetch without a message is a network error', () => Promise.reject(new TypeError('')), undefined, { message: 'Network error', status: 0 }],
  ])('%s', async (_, reply, value, error) => {
    fetchMock.mockImplementation(reply);
    const result = await api.get('/x');
    if (error === null) expect(result._unsafeUnwrap()).toEqual(value);
    else expect(result._unsafeUnwrapErr()).toEqual(error);
  });

  it.each([
    [undefined, 1],
    [true, 1],
    [false, 0],
  ])('a 401 with handleUnauthorized %s signs out %i times', async (handleUnauthorized, signOuts) => {
    const signOut = vi.fn();
    setUnauthorizedHandler(signOut);
    fetchMock.mockResolvedValue(answer(401, '{"error":"Unauthorized"}'));

    const result = await api.get('/api/auth/me', { handleUnauthorized });

    expect(result._unsafeUnwrapErr()).toEqual({ message: 'Unauthorized', status: 401 });
    expect(signOut).toHaveBeenCalledTimes(signOuts);
  });
});

describe('the silence limit', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  /** An answer that sends `pieces` one second apart and then, unless it `stalls`, ends. */
  function trickling(pieces: string[], { stalls = false } = {}): Response {
    const bytes = new TextEncoder();
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        pieces.forEach((piece, i) => setTimeout(() => controller.enqueue(bytes.encode(piece)), i * 1000));
        if (!stalls) setTimeout(() => controller.close(), pieces.length * 1000);
      },
    });
    return new Response(body, { status: 200 });
  }

  it('lets an answer that keeps arriving for 40 s finish', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    fetchMock.mockImplementation(async () => trickling(['{"a":"', ...Array<string>(40).fill('x'), '"}']));
    const result = api.get('/api/sync/updates', { silenceMs: 30_000 });
    await vi.advanceTimersByTimeAsync(45_000);
    expect((await result)._unsafeUnwrap()).toEqual({ a: 'x'.repeat(40) });
  });

  it('fails an answer 30 s after its last piece', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    fetchMock.mockImplementation(async () => trickling(['{"a":', '1'], { stalls: true }));
    let settled = false;
    const request = api.get('/api/sync/updates', { silenceMs: 30_000 });
    void request.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(1000 + 29_999);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect((await request)._unsafeUnwrapErr()).toEqual({ message: 'The server sent nothing for 30 s', status: 0 });
  });

  it('gives a large body time to go up before its answer must begin', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    // 320 KiB take 20 s at the slowest pace allowed for.
    const body = 'x'.repeat(320 * 1024);
    fetchMock.mockImplementation(
      (_url, init) =>
        new Promise((resolve, reject) => {
          const timer = setTimeout(() => resolve(answer(200, '{}')), 45_000);
          init?.signal?.addEventListener('abort', () => {
            clearTimeout(timer);
            reject(init.signal!.reason);
          });
        }),
    );
    const large = api.post('/api/sync/updates', { body }, { silenceMs: 30_000 });
    const small = api.post('/api/sync/updates', {}, { silenceMs: 30_000 });
    await vi.advanceTimersByTimeAsync(50_000);
    expect((await large).isOk()).toBe(true);
    expect((await small)._unsafeUnwrapErr().status).toBe(0);
  });
});
