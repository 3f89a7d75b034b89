// A LAN sync peer for the tests, written from the wire protocol alone (it shares no code with the
// web app's sync modules), so a session against the real program shows that the two interoperate.
// It holds an in-memory store and runs sessions over WebSocket connections that it opens
// (`syncWith`) or answers (`serveSync`).
import { createHash } from 'node:crypto';
import WebSocket, { WebSocketServer } from 'ws';
import { loro } from './chromium.mjs';
import { waitFor } from './wait.mjs';

/** The peer link takes no single frame above this; longer texts go out as fragments. */
export const FRAME_LIMIT = 16 * 1024 * 1024;

export const sha256Hex = (bytes) => createHash('sha256').update(bytes).digest('hex');

const toBase64 = (bytes) => Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString('base64');

// Buffer's decoder skips characters that are not base64; a peer must not accept such text.
function fromBase64(text) {
  if (typeof text !== 'string' || !/^[A-Za-z0-9+/]*={0,2}$/.test(text) || text.length % 4 !== 0) {
    throw new Error('invalid base64 text');
  }
  return new Uint8Array(Buffer.from(text, 'base64'));
}

/**
 * What the peer holds: documents by id (LoroDoc) and blobs by their lower-case hex SHA-256.
 * `docs` and `blobs` are plain Maps in insertion order; that order is the one the peer announces.
 */
export function createPeerStore({ deviceId = '00000000-0000-4000-8000-00000000beef' } = {}) {
  const docs = new Map();
  const blobs = new Map();
  return {
    deviceId,
    docs,
    blobs,
    /**
     * Adds a blob under the hash of its bytes; gives the hash. Its `blob-data` text is made here,
     * so that a timed sync does not count the peer's own encoding.
     */
    addBlob(bytes, mime) {
      const hash = sha256Hex(bytes);
      blobs.set(hash, { hash, mime, bytes, text: blobDataText(hash, mime, bytes) });
      return hash;
    },
  };
}

const blobDataText = (hash, mime, bytes) => JSON.stringify({ t: 'blob-data', hash, mime, bytes: toBase64(bytes) });

/** True when `peer` holds every operation that `local` holds; entries only `peer` has play no part. */
export function vvCovers(peer, local) {
  for (const [peerId, counter] of local.toJSON()) {
    if ((peer.get(peerId) ?? 0) < counter) return false;
  }
  return true;
}

/** What to send for one document, given the other side's encoded vector or null. */
function offerFor(doc, peerVV) {
  if (peerVV === null) return { mode: 'snapshot', bytes: doc.export({ mode: 'snapshot' }) };
  const from = loro.VersionVector.decode(peerVV);
  if (vvCovers(from, doc.oplogVersion())) return null;
  return { mode: 'update', bytes: doc.export({ mode: 'update', from }) };
}

function field(message, name, valid) {
  const value = message[name];
  if (!valid(value)) throw new Error(`a "${message.t}" message without a valid "${name}"`);
  return value;
}
const isText = (value) => typeof value === 'string';
const isTexts = (value) => Array.isArray(value) && value.every(isText);
const isDocList = (value) =>
  Array.isArray(value) && value.every((entry) => entry !== null && typeof entry === 'object' && isText(entry.doc_id) && isText(entry.vv));

/** Sends one text message, in fragments of at most `frameLimit` bytes when it is longer. */
function sendText(socket, text, frameLimit) {
  const bytes = Buffer.from(text, 'utf8');
  if (bytes.length <= frameLimit) {
    socket.send(text);
    return;
  }
  // Cut by bytes: a character split between fragments is fine, the message is checked whole.
  for (let start = 0; start < bytes.length; start += frameLimit) {
    const end = Math.min(start + frameLimit, bytes.length);
    socket.send(bytes.subarray(start, end), { binary: false, fin: end === bytes.length });
  }
}

/**
 * Reads the frame headers of what the other side sends, straight from the TCP stream (its frames
 * are not masked), since the WebSocket client only shows whole messages. Calls `onFrame` with
 * each frame's payload length as soon as its header is complete.
 */
function frameMeter(onFrame) {
  let header = [];
  let skip = 0;
  return (chunk) => {
    let at = 0;
    while (at < chunk.length) {
      if (skip > 0) {
        const taken = Math.min(skip, chunk.length - at);
        skip -= taken;
        at += taken;
        continue;
      }
      // A header is at most 14 bytes and may be split between chunks: gather it byte by byte.
      header.push(chunk[at]);
      at += 1;
      if (header.length < 2) continue;
      const short = header[1] & 0x7f;
      const extra = short === 126 ? 2 : short === 127 ? 8 : 0;
      if (header.length < 2 + extra + (header[1] & 0x80 ? 4 : 0)) continue;
      let length = extra === 0 ? short : 0;
      for (let i = 2; i < 2 + extra; i++) length = length * 256 + header[i];
      onFrame(length);
      header = [];
      skip = length;
    }
  };
}

/**
 * Runs one session over an open `socket` with `store`. Resolves, once the connection has closed,
 * with { docsReceived, blobsReceived, docsSent, blobsSent, finished, log, refused }: `finished` is
 * true when `bye` went both ways (otherwise the other side closed first), `log` lists every
 * message received without its payload ({ t, doc_id, mode, hash, size }), `refused` the hashes of
 * blob data that did not hash to its name and so was not stored. Rejects on a protocol fault, a
 * connection failure, or when the session takes longer than `timeoutMs`. The side that opened the
 * connection closes it once `bye` has gone both ways; the answering side waits for that close.
 *
 * `corrupt` names hashes whose bytes go out altered, to see the other side refuse them.
 * `breakAfter` names a message type after which this side closes the connection at once, as a
 * peer that breaks off in the middle of the exchange.
 */
function runSession(socket, store, { opening, timeoutMs, frameLimit, corrupt = new Set(), breakAfter = null }) {
  const counts = { docsReceived: 0, blobsReceived: 0, docsSent: 0, blobsSent: 0 };
  const state = { hello: false, offers: false, wantSent: false, served: false, byeSent: false, byeReceived: false };
  let wanted = 0;
  let finished = false;
  const log = [];
  const refused = [];

  return new Promise((resolve, reject) => {
    let failure = null;
    const fail = (error) => {
      failure ??= error;
      socket.terminate();
    };
    const timer = setTimeout(() => fail(new Error(`the LAN sync session took longer than ${timeoutMs} ms`)), timeoutMs);
    const send = (message) => sendText(socket, JSON.stringify(message), frameLimit);

    const handlers = {
      hello(message) {
        state.hello = true;
        const theirs = new Map();
        for (const entry of field(message, 'docs', isDocList)) theirs.set(entry.doc_id, fromBase64(entry.vv));
        for (const [docId, doc] of store.docs) {
          const offer = offerFor(doc, theirs.get(docId) ?? null);
          if (offer === null) continue;
          send({ t: 'doc-update', doc_id: docId, mode: offer.mode, payload: toBase64(offer.bytes) });
          counts.docsSent += 1;
        }
        send({ t: 'blob-have', hashes: [...store.blobs.keys()] });
        state.offers = true;
      },
      'doc-update'(message) {
        const docId = field(message, 'doc_id', isText);
        const bytes = fromBase64(field(message, 'payload', isText));
        let doc = store.docs.get(docId);
        if (doc === undefined) {
          doc = new loro.LoroDoc();
          store.docs.set(docId, doc);
        }
        doc.import(bytes);
        counts.docsReceived += 1;
      },
      'blob-have'(message) {
        const hashes = field(message, 'hashes', isTexts).filter((hash) => !store.blobs.has(hash));
        wanted = hashes.length;
        send({ t: 'blob-want', hashes });
        state.wantSent = true;
      },
      'blob-want'(message) {
        const hashes = field(message, 'hashes', isTexts);
        // One blob a turn of the event loop, so that the socket writes what waits between sends, as
        // a sender that streams would; `served` moves the bye rule on once the last has gone.
        void (async () => {
          for (const hash of hashes) {
            if (failure !== null) return;
            const blob = store.blobs.get(hash);
            if (blob === undefined) continue;
            if (corrupt.has(hash)) {
              const bytes = Uint8Array.from(blob.bytes);
              bytes[0] ^= 0xff;
              sendText(socket, blobDataText(hash, blob.mime, bytes), frameLimit);
            } else {
              sendText(socket, (blob.text ??= blobDataText(hash, blob.mime, blob.bytes)), frameLimit);
            }
            counts.blobsSent += 1;
            await new Promise((resolve) => setImmediate(resolve));
          }
          state.served = true;
          applyByeRule();
        })().catch(fail);
      },
      'blob-data'(message) {
        const hash = field(message, 'hash', isText);
        const mime = field(message, 'mime', isText);
        const bytes = fromBase64(field(message, 'bytes', isText));
        // Only bytes that really hash to the name are kept, so nothing lands under a false name.
        if (sha256Hex(bytes) === hash) store.blobs.set(hash, { hash, mime, bytes });
        else refused.push(hash);
        counts.blobsReceived += 1;
      },
      bye() {
        state.byeReceived = true;
      },
    };

    const applyByeRule = () => {
      const ready = state.hello && state.offers && state.wantSent && counts.blobsReceived >= wanted && state.served;
      if (ready && !state.byeSent) {
        state.byeSent = true;
        send({ t: 'bye' });
      }
      if (state.byeSent && state.byeReceived && !finished) {
        finished = true;
        if (opening) socket.close(1000);
      }
    };

    socket.on('message', (data, isBinary) => {
      if (failure !== null) return;
      if (isBinary) return fail(new Error('a binary message on the sync connection'));
      let message;
      try {
        message = JSON.parse(data.toString('utf8'));
      } catch {
        return fail(new Error('a message that is not JSON'));
      }
      if (message === null || typeof message !== 'object' || Array.isArray(message) || !isText(message.t)) {
        return fail(new Error('a message that is not an object with a text "t"'));
      }
      log.push({
        t: message.t,
        ...(isText(message.doc_id) ? { doc_id: message.doc_id } : {}),
        ...(isText(message.mode) ? { mode: message.mode } : {}),
        ...(isText(message.hash) ? { hash: message.hash } : {}),
        size: data.length,
      });
      if (message.t === breakAfter) return socket.close(1000);
      try {
        // Messages of other types are accepted and only move the bye rule on.
        if (Object.hasOwn(handlers, message.t)) handlers[message.t](message);
        applyByeRule();
      } catch (error) {
        fail(error instanceof Error ? error : new Error(String(error)));
      }
    });
    socket.on('error', (error) => {
      failure ??= error;
    });
    socket.on('close', () => {
      clearTimeout(timer);
      if (failure !== null) reject(failure);
      else resolve({ ...counts, finished, log, refused });
    });

    // Both sides open with their hello; nothing else goes out before the other side's.
    send({
      t: 'hello',
      protocol: 1,
      device_id: store.deviceId,
      docs: [...store.docs].map(([docId, doc]) => ({ doc_id: docId, vv: toBase64(doc.oplogVersion().encode()) })),
    });
  });
}

/**
 * Opens a connection to `url` and runs one session over it with `store` (see runSession). The
 * result also gives `frames`, the number of frames received, and `largestFrame`, the largest
 * payload among them; a frame above `frameLimit` (the peer link ends such a connection too) fails
 * the session. `localAddress` connects from that address, as another device would.
 */
export function syncWith(url, store, { timeoutMs = 120000, frameLimit = FRAME_LIMIT, corrupt = new Set(), localAddress } = {}) {
  const frames = { count: 0, largest: 0 };
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url, { perMessageDeflate: false, maxPayload: 64 * 1024 * 1024, localAddress });
    socket.on('upgrade', (response) => {
      // Nothing comes from the other side before this side's hello, so no frame is missed here.
      response.socket.on(
        'data',
        frameMeter((length) => {
          frames.count += 1;
          frames.largest = Math.max(frames.largest, length);
          if (length > frameLimit) {
            socket.emit('error', new Error(`a frame of ${length} bytes, above the limit of ${frameLimit}`));
            socket.terminate();
          }
        }),
      );
    });
    // A connection that fails before it opens reports its error and then closes.
    let opened = false;
    let early = null;
    socket.on('error', (error) => (early ??= error));
    socket.on('close', () => {
      if (!opened) reject(early ?? new Error('the connection closed before it opened'));
    });
    socket.on('open', () => {
      opened = true;
      runSession(socket, store, { opening: true, timeoutMs, frameLimit, corrupt }).then(
        (result) => resolve({ ...result, frames: frames.count, largestFrame: frames.largest }),
        reject,
      );
    });
  });
}

/**
 * Answers sessions with `store` on a WebSocket server at `host`:`port` (0 picks one). Gives
 * { port, sessions, close }: `sessions` collects each finished session's outcome
 * ({ result } or { error }), in the order they ended; `onSession` is called with each as well.
 * `breakAfter` as for runSession.
 */
export async function serveSync(store, { host = '127.0.0.1', port = 0, timeoutMs = 120000, onSession = () => {}, breakAfter = null } = {}) {
  const server = new WebSocketServer({ host, port, perMessageDeflate: false, maxPayload: 64 * 1024 * 1024 });
  await new Promise((resolve, reject) => {
    server.once('listening', resolve);
    server.once('error', reject);
  });
  const sessions = [];
  server.on('connection', (socket) => {
    const ended = (outcome) => {
      sessions.push(outcome);
      onSession(outcome);
    };
    runSession(socket, store, { opening: false, timeoutMs, frameLimit: FRAME_LIMIT, breakAfter }).then(
      (result) => ended({ result }),
      (error) => ended({ error: String(error) }),
    );
  });
  return {
    port: server.address().port,
    sessions,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/**
 * Waits until the page's responder answers at `url`: it listens only once the app has booted, and
 * a connection made before that loses its first message. Any first frame opens a session there,
 * whose `hello` shows that it listens. Gives that hello.
 */
export function waitForResponder(url) {
  return waitFor(
    () =>
      new Promise((resolve) => {
        const socket = new WebSocket(url, { perMessageDeflate: false });
        const timer = setTimeout(() => socket.terminate(), 2000);
        let hello = null;
        socket.on('open', () => socket.send('not a sync message'));
        socket.on('message', (data) => {
          try {
            hello = JSON.parse(data.toString());
          } catch {
            // Not a hello: the probe tries again until its time runs out.
          }
          socket.close(1000);
        });
        socket.on('error', () => {});
        socket.on('close', () => {
          clearTimeout(timer);
          resolve(hello);
        });
      }),
    { what: "the page's sync responder to answer", timeoutMs: 30000, intervalMs: 100 },
  );
}
