// A sync server for the tests: it keeps every pushed update per document in memory, numbers them
// 1, 2, 3… per document, and hands them back after a cursor. Tests drive its failure modes
// (injected error statuses, requests that never get an answer) and read back what it received.
import { createServer } from 'node:http';
import { assetHandler } from './static-server.mjs';

const JSON_TYPE = 'application/json; charset=utf-8';

/** Node's decoder accepts almost anything, so only text that re-encodes to itself counts as base64. */
function isBase64(text) {
  return typeof text === 'string' && Buffer.from(text, 'base64').toString('base64') === text;
}

function sendJson(response, status, body, headers = {}) {
  response.writeHead(status, { ...headers, 'Content-Type': JSON_TYPE });
  response.end(JSON.stringify(body));
}

class BodyTooLarge extends Error {}

/**
 * The request body, refused as soon as it grows past `limit` so an endless body is never held.
 * @returns {Promise<Buffer>}
 */
function readBody(request, limit) {
  return new Promise((resolve, reject) => {
    // A declared length over the limit is refused before a byte of it is read.
    if (Number(request.headers['content-length']) > limit) {
      reject(new BodyTooLarge());
      return;
    }
    const chunks = [];
    let size = 0;
    const onData = (chunk) => {
      size += chunk.length;
      if (size <= limit) {
        chunks.push(chunk);
        return;
      }
      // Without a listener the rest flows past unkept until the connection closes.
      request.off('data', onData);
      reject(new BodyTooLarge());
    };
    request.on('data', onData);
    request.on('end', () => resolve(Buffer.concat(chunks)));
    request.on('error', reject);
  });
}

/** Why a push body cannot be stored, or undefined when it can. */
function pushError(body) {
  if (body === null || typeof body !== 'object' || Array.isArray(body)) return 'Body must be a JSON object';
  if (typeof body.doc_id !== 'string' || body.doc_id === '') return 'doc_id must be a non-empty string';
  if (typeof body.device_id !== 'string') return 'device_id must be a string';
  if (!Array.isArray(body.updates)) return 'updates must be an array';
  if (!body.updates.every(isBase64)) return 'every update must be base64 text';
  return undefined;
}

/**
 * Starts the server on a free loopback port.
 * @param {{ dist?: string, origins?: string[], maxBody?: number, port?: number }} [options]
 *   dist: a built web app served for every path outside /api/;
 *   port: the port to listen on, for a server that starts again at an earlier one's address;
 *   origins: origins allowed to call the API from another origin;
 *   maxBody: the largest request body accepted, in bytes.
 */
export async function startSyncServer({ dist, origins = ['velmora://localhost'], maxBody = 64 * 1024 * 1024, port = 0 } = {}) {
  const serveAsset = dist === undefined ? undefined : assetHandler(dist);
  /** @type {Map<string, Uint8Array[]>} in the order documents were first stored */
  const docs = new Map();
  const pushes = [];
  const requests = [];
  /** @type {Map<string, {status: number, times: number}>} */
  const failures = new Map();
  let hanging = false;

  function manifest(request, response, headers) {
    sendJson(response, 200, { docs: [...docs.keys()].map((doc_id) => ({ doc_id })) }, headers);
  }

  function pull(request, response, headers, url) {
    const docId = url.searchParams.get('doc_id');
    const afterSeq = url.searchParams.get('after_seq');
    if (!docId) return sendJson(response, 400, { error: 'doc_id is required' }, headers);
    if (!/^\d+$/.test(afterSeq ?? '')) {
      return sendJson(response, 400, { error: 'after_seq must be a whole number' }, headers);
    }
    const stored = docs.get(docId) ?? [];
    const updates = stored
      .map((bytes, index) => ({ seq: index + 1, payload: Buffer.from(bytes).toString('base64') }))
      .filter(({ seq }) => seq > Number(afterSeq));
    sendJson(response, 200, { updates, latest_seq: stored.length }, headers);
  }

  async function push(request, response, headers) {
    let text;
    try {
      text = (await readBody(request, maxBody)).toString('utf8');
    } catch (error) {
      if (!(error instanceof BodyTooLarge)) throw error;
      const tooLarge = { error: `Body larger than ${maxBody} bytes` };
      // Closing the connection is what stops the rest of the body from being read.
      return sendJson(response, 413, tooLarge, { ...headers, Connection: 'close' });
    }
    let body;
    try {
      body = JSON.parse(text);
    } catch {
      return sendJson(response, 400, { error: 'Body is not JSON' }, headers);
    }
    const error = pushError(body);
    if (error) return sendJson(response, 400, { error }, headers);
    const { doc_id, device_id, updates } = body;
    const decoded = updates.map((update) => new Uint8Array(Buffer.from(update, 'base64')));
    const stored = [...(docs.get(doc_id) ?? []), ...decoded];
    // Re-setting a key keeps its place, so the manifest stays in first-stored order.
    if (stored.length > 0) docs.set(doc_id, stored);
    pushes.push({ doc_id, device_id, count: updates.length });
    sendJson(response, 200, { latest_seq: stored.length }, headers);
  }

  const routes = {
    '/api/sync/manifest': { GET: manifest },
    '/api/sync/updates': { GET: pull, POST: push },
  };

  /** Headers that let an allowed origin read the answer; others get only Vary, as the answer depends on Origin. */
  function corsHeaders(request) {
    const origin = request.headers.origin;
    if (!origins.includes(origin)) return { Vary: 'Origin' };
    return { 'Access-Control-Allow-Origin': origin, 'Access-Control-Allow-Credentials': 'true', Vary: 'Origin' };
  }

  /** Counts down an injected failure for this path; true when it answered the request. */
  function injectFailure(request, response, pathname, headers) {
    const failure = failures.get(pathname);
    // A preflight is not the request a test means to fail; failing it would only hide the real one.
    if (!failure || request.method === 'OPTIONS') return false;
    if (--failure.times === 0) failures.delete(pathname);
    sendJson(response, failure.status, { error: 'Injected failure' }, headers);
    return true;
  }

  async function handle(request, response) {
    const url = new URL(request.url, 'http://127.0.0.1');
    requests.push({ method: request.method, path: url.pathname, search: url.search });
    const isApi = url.pathname.startsWith('/api/');
    if (isApi && hanging) return;
    const headers = isApi ? corsHeaders(request) : {};
    if (injectFailure(request, response, url.pathname, headers)) return;
    if (!isApi && serveAsset) return serveAsset(request, response);
    const route = routes[url.pathname];
    if (!route) return sendJson(response, 404, { error: 'Not found' }, headers);
    if (request.method === 'OPTIONS') {
      const preflight = headers['Access-Control-Allow-Origin']
        ? {
            'Access-Control-Allow-Methods': 'GET, POST',
            'Access-Control-Allow-Headers': 'Content-Type, Authorization',
            'Access-Control-Max-Age': '600',
          }
        : {};
      response.writeHead(204, { ...headers, ...preflight });
      return response.end();
    }
    const handler = route[request.method];
    if (!handler) {
      const allow = Object.keys(route).join(', ');
      return sendJson(response, 405, { error: `Method not allowed; use ${allow}` }, { ...headers, Allow: allow });
    }
    await handler(request, response, headers, url);
  }

  const server = createServer((request, response) => {
    handle(request, response).catch(() => {
      // A client that went away mid-body, or a fault here: dropping the connection still leaves
      // the server answering everyone else.
      response.destroy();
    });
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  const { port: listening } = server.address();

  return {
    url: `http://127.0.0.1:${listening}`,
    port: listening,
    /** Stops listening and drops every connection, hung ones included, so it always finishes. */
    close: () =>
      new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
    /** Ids of the documents holding updates, in the order they were first stored. */
    docIds: () => [...docs.keys()],
    /** The decoded updates of a document, in sequence order. */
    updates: (docId) => [...(docs.get(docId) ?? [])],
    /** @type {{doc_id: string, device_id: string, count: number}[]} every accepted push */
    pushes,
    /** @type {{method: string, path: string, search: string}[]} every request received */
    requests,
    /** The next `times` requests for `pathname` get `status` and change nothing. */
    failNext(pathname, status, times = 1) {
      failures.set(pathname, { status, times });
    },
    /** While on, every /api/ request is taken in and never answered, until close(). */
    hang(on) {
      hanging = on;
    },
  };
}
