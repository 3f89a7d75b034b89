// The sync server fixture: what the web app's sync engine relies on, and that nothing a client
// sends can stop it from answering the next request.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, it } from 'node:test';
import { text as readAll } from 'node:stream/consumers';
import { startSyncServer } from '../support/sync-server.mjs';
import { waitFor } from '../support/wait.mjs';

const MAX_BODY = 1024;
// Only for the tests a fault would leave waiting forever; never a measure of speed.
const HANG_GUARD = { timeout: 20_000 };
const APP = 'velmora://localhost';

let server;
beforeEach(async () => {
  server = await startSyncServer({ maxBody: MAX_BODY });
});
afterEach(() => server.close());

const base64 = (text) => Buffer.from(text).toString('base64');
const text = (bytes) => Buffer.from(bytes).toString();

async function call(path, init) {
  const response = await fetch(`${server.url}${path}`, init);
  return { status: response.status, headers: response.headers, body: await response.json() };
}

function push(docId, texts, init = {}) {
  const body = JSON.stringify({ doc_id: docId, device_id: 'device-a', updates: texts.map(base64) });
  return call('/api/sync/updates', { method: 'POST', body, ...init });
}

const pull = (docId, afterSeq) =>
  call(`/api/sync/updates?doc_id=${encodeURIComponent(docId)}&after_seq=${afterSeq}`);

/** Asserts the server holds nothing and still answers. */
async function assertEmpty() {
  assert.deepEqual((await call('/api/sync/manifest')).body, { docs: [] });
  assert.deepEqual(server.pushes, []);
}

describe('push and pull', () => {
  it('hands back the updates after a cursor, in sequence order', async () => {
    assert.deepEqual((await push('deck:1', ['a', 'b'])).body, { latest_seq: 2 });
    assert.deepEqual((await push('deck:1', ['c'], { headers: { 'Content-Type': 'text/plain' } })).body, {
      latest_seq: 3,
    });
    for (const [afterSeq, expected] of [
      ['0', [[1, 'a'], [2, 'b'], [3, 'c']]],
      ['1', [[2, 'b'], [3, 'c']]],
      ['3', []],
      ['17', []],
    ]) {
      const { status, body } = await pull('deck:1', afterSeq);
      assert.equal(status, 200);
      assert.equal(body.latest_seq, 3, `after ${afterSeq}`);
      assert.deepEqual(body.updates.map(({ seq, payload }) => [seq, atob(payload)]), expected, `after ${afterSeq}`);
    }
    assert.deepEqual(server.updates('deck:1').map(text), ['a', 'b', 'c']);
    assert.ok(server.updates('deck:1').every((bytes) => bytes instanceof Uint8Array));
    assert.deepEqual(server.pushes, [
      { doc_id: 'deck:1', device_id: 'device-a', count: 2 },
      { doc_id: 'deck:1', device_id: 'device-a', count: 1 },
    ]);
  });

  it('numbers each document on its own and lists documents in the order first stored', async () => {
    await push('b', ['b1']);
    await push('ann:abc', ['x1', 'x2']);
    await push('b', ['b2']);
    assert.deepEqual((await push('nothing-yet', [])).body, { latest_seq: 0 });

    assert.deepEqual((await call('/api/sync/manifest')).body, { docs: [{ doc_id: 'b' }, { doc_id: 'ann:abc' }] });
    assert.deepEqual(server.docIds(), ['b', 'ann:abc']);
    const ann = await call('/api/sync/updates?doc_id=ann%3Aabc&after_seq=0');
    assert.deepEqual(ann.body.updates.map(({ seq }) => seq), [1, 2]);
    assert.deepEqual(server.requests.at(-1), {
      method: 'GET',
      path: '/api/sync/updates',
      search: '?doc_id=ann%3Aabc&after_seq=0',
    });
    assert.deepEqual((await pull('b', '0')).body.updates.map(({ seq, payload }) => [seq, atob(payload)]), [
      [1, 'b1'],
      [2, 'b2'],
    ]);
    assert.deepEqual((await pull('unknown', '0')).body, { updates: [], latest_seq: 0 });
  });

  it('refuses a bad push with 400 and stores none of it', async () => {
    const good = { doc_id: 'd', device_id: 'e', updates: [base64('ok')] };
    for (const [what, body] of [
      ['not JSON', '{"doc_id":'],
      ['a JSON array', '[]'],
      ['JSON null', 'null'],
      ['no doc_id', { ...good, doc_id: undefined }],
      ['an empty doc_id', { ...good, doc_id: '' }],
      ['a numeric doc_id', { ...good, doc_id: 7 }],
      ['no device_id', { ...good, device_id: undefined }],
      ['updates not an array', { ...good, updates: base64('ok') }],
      ['an update not text', { ...good, updates: [[1, 2]] }],
      ['base64 without padding', { ...good, updates: ['YQ'] }],
      ['URL-safe base64', { ...good, updates: ['-_8='] }],
      ['base64 with a space', { ...good, updates: ['YW Jj'] }],
      ['a good update then a bad one', { ...good, updates: [base64('ok'), 'not base64!'] }],
    ]) {
      const response = await call('/api/sync/updates', {
        method: 'POST',
        body: typeof body === 'string' ? body : JSON.stringify(body),
      });
      assert.equal(response.status, 400, what);
      assert.ok(typeof response.body.error === 'string' && response.body.error !== '', what);
    }
    await assertEmpty();
  });

  it('refuses a pull without a document or a whole-number cursor', async () => {
    await push('d', ['a']);
    for (const query of ['', '?after_seq=0', '?doc_id=&after_seq=0', '?doc_id=d', '?doc_id=d&after_seq=']) {
      const response = await call(`/api/sync/updates${query}`);
      assert.equal(response.status, 400, query);
      assert.ok(response.body.error, query);
    }
    for (const cursor of ['abc', '-1', '1.5', '1e2', ' 1']) {
      const response = await pull('d', encodeURIComponent(cursor));
      assert.equal(response.status, 400, cursor);
    }
    assert.deepEqual(server.updates('d').map(text), ['a']);
  });
});

describe('body limit', () => {
  /** A push the server must refuse before it ends: the body never ends at all. */
  function endlessPush() {
    return new Promise((resolve, reject) => {
      const request = httpRequest(`${server.url}/api/sync/updates`, { method: 'POST' }, (response) => {
        resolve(response.statusCode);
        request.destroy();
      });
      request.on('error', reject);
      request.write(`{"doc_id":"d","device_id":"e","updates":["${'A'.repeat(2 * MAX_BODY)}`);
    });
  }

  it('accepts a body of exactly the limit', async () => {
    const empty = JSON.stringify({ doc_id: 'd', device_id: '', updates: [base64('a')] });
    const body = empty.replace('""', `"${'x'.repeat(MAX_BODY - empty.length)}"`);
    assert.equal(Buffer.byteLength(body), MAX_BODY);
    assert.equal((await call('/api/sync/updates', { method: 'POST', body })).status, 200);
  });

  for (const [what, send] of [
    ['with a declared length', () => push('d', ['A'.repeat(MAX_BODY)]).then(({ status }) => status)],
    ['without an end', endlessPush],
  ]) {
    it(`answers 413 to a larger body ${what}, then goes on answering`, HANG_GUARD, async () => {
      assert.equal(await send(), 413);
      await assertEmpty();
    });
  }
});

describe('CORS', () => {
  for (const [origin, allowed] of [
    [APP, true],
    ['https://elsewhere.example', false],
  ]) {
    it(`${allowed ? 'lets' : 'does not let'} ${origin} call the API`, async () => {
      const preflight = await fetch(`${server.url}/api/sync/updates`, {
        method: 'OPTIONS',
        headers: { Origin: origin, 'Access-Control-Request-Method': 'POST' },
      });
      assert.equal(preflight.status, 204);
      const expected = allowed
        ? {
            'access-control-allow-origin': origin,
            'access-control-allow-credentials': 'true',
            'access-control-allow-methods': 'GET, POST',
            'access-control-allow-headers': 'Content-Type, Authorization',
            'access-control-max-age': '600',
          }
        : {};
      const cors = (headers) => Object.fromEntries([...headers].filter(([name]) => name.startsWith('access-control-')));
      assert.deepEqual(cors(preflight.headers), expected);

      // Errors too, or the app could not read why a call failed.
      for (const path of ['/api/sync/manifest', '/api/sync/updates?doc_id=d']) {
        const { headers } = await call(path, { headers: { Origin: origin } });
        assert.equal(headers.get('access-control-allow-origin'), allowed ? origin : null, path);
        assert.equal(headers.get('access-control-allow-credentials'), allowed ? 'true' : null, path);
        assert.equal(headers.get('vary'), 'Origin', path);
      }
    });
  }

  it('answers same-origin calls', async () => {
    assert.equal((await push('d', ['a'], { headers: { Origin: server.url } })).status, 200);
  });
});

describe('routes', () => {
  it('answers unknown paths with 404 and wrong methods with 405', async () => {
    for (const [path, method, status] of [
      ['/api/sync/nothing', 'GET', 404],
      ['/api/other', 'POST', 404],
      ['/not-api', 'GET', 404],
      ['/api/sync/manifest', 'POST', 405],
      ['/api/sync/updates', 'DELETE', 405],
    ]) {
      const response = await call(path, { method });
      assert.equal(response.status, status, `${method} ${path}`);
      assert.ok(response.body.error, `${method} ${path}`);
    }
  });

  it('goes on answering after garbage and after a client that leaves mid-body', async () => {
    const { port } = new URL(server.url);
    const garbage = connect(Number(port), '127.0.0.1');
    garbage.end('NOT HTTP AT ALL\r\n\r\n');
    assert.match(await readAll(garbage), /^HTTP\/1\.1 400/);

    const leaving = httpRequest(`${server.url}/api/sync/updates`, { method: 'POST' });
    leaving.on('error', () => {});
    leaving.write('{"doc_id":"d",');
    await waitFor(() => server.requests.length === 1, { what: 'the partial push', intervalMs: 10 });
    leaving.destroy();
    await assertEmpty();
  });

  it('serves the web app outside /api/ when given one', async () => {
    const dist = mkdtempSync(join(tmpdir(), 'sync-server-dist-'));
    writeFileSync(join(dist, 'index.html'), '<script>boot()</script>');
    writeFileSync(join(dist, 'app.js'), 'run()');
    const withApp = await startSyncServer({ dist });
    try {
      const page = await fetch(`${withApp.url}/review/deck-1`);
      assert.equal(await page.text(), '<script>boot()</script>');
      assert.match(page.headers.get('content-security-policy'), /script-src [^;]*'sha256-[^;]*'sha256-/);
      const script = await fetch(`${withApp.url}/app.js`);
      assert.equal(script.headers.get('content-type'), 'text/javascript; charset=utf-8');
      assert.equal((await fetch(`${withApp.url}/api/sync/manifest`)).status, 200);
    } finally {
      await withApp.close();
      rmSync(dist, { recursive: true });
    }
  });
});

describe('injected faults', () => {
  it('fails the next requests for a path without touching state', async () => {
    server.failNext('/api/sync/manifest', 401, 2);
    server.failNext('/api/sync/updates', 500);
    assert.deepEqual(await push('d', ['a']).then(({ status, body }) => [status, body]), [
      500,
      { error: 'Injected failure' },
    ]);
    await push('d', ['b']);
    for (const status of [401, 401, 200]) assert.equal((await call('/api/sync/manifest')).status, status);
    assert.deepEqual(server.updates('d').map(text), ['b']);
    assert.equal(server.pushes.length, 1);
  });

  it('leaves requests unanswered while hanging, and still closes', HANG_GUARD, async () => {
    server.hang(true);
    await assert.rejects(fetch(`${server.url}/api/sync/manifest`, { signal: AbortSignal.timeout(300) }), {
      name: 'TimeoutError',
    });
    const neverAnswered = fetch(`${server.url}/api/sync/manifest`).catch((error) => error);
    await waitFor(() => server.requests.length === 2, { what: 'the second request', intervalMs: 10 });
    server.hang(false);
    assert.equal((await call('/api/sync/manifest')).status, 200);
    await server.close();
    assert.ok((await neverAnswered) instanceof Error);
  });
});
