import { m } from '../../../src/paraglide/messages.js';
import { fromBase64, toBase64 } from '../../base64';
import { flushDocs, type DocImport, type DocImportOutcome } from '../../data/docStore';
import {
  blobDataLength,
  EMPTY_BLOB_HASH,
  LAN_MESSAGE_LIMIT,
  type LanDocVersion,
  type LanMessage,
  type ReceivedLanMessage,
} from './lanMessage';
import type { LanStore } from './lanStore';

/** The counts of one session. */
export interface LanSyncResult {
  readonly docsReceived: number;
  readonly blobsReceived: number;
  readonly docsSent: number;
  readonly blobsSent: number;
  /** Blobs that could not travel either way, their message being above the peer link's limit. */
  readonly blobsTooLarge: number;
}

/**
 * Which end of the connection a session runs on. The side that opened it reports the outcome to
 * the user, so for it a connection that ends before `bye` went both ways is a failure; the
 * answering side has nobody to tell and keeps the counts it reached.
 */
export type LanSessionRole = 'initiator' | 'responder';

/** Where a session sends; the driver supplies it for its kind of connection. */
export interface LanChannel {
  send(message: LanMessage): void;
  /** Called once, when the session finishes by both sides' `bye`. */
  close(): void;
}

export interface LanSyncSession {
  /**
   * Takes the next message, whatever the session already holds. The promise settles once the
   * session holds less than HELD_CHARS of what it was handed and has not yet handled or stored
   * (at once when it does): a connection that waits for it before reading on holds the page to
   * that bound plus what the connection itself reads ahead.
   */
  onMessage(message: ReceivedLanMessage): Promise<void>;
  onClose(): void;
  /** Settles once: the counts when the session finishes, or its first failure. */
  readonly done: Promise<LanSyncResult>;
}

/**
 * One side of a LAN sync over one connection. It sends its `hello` at once and then handles the
 * messages handed to it strictly one after another, so the exchange runs the same on both sides
 * whatever the timing; only the storage writes of what it received go on in the background.
 */
export function createLanSession(channel: LanChannel, store: LanStore, role: LanSessionRole = 'responder'): LanSyncSession {
  const counts = { docsReceived: 0, blobsReceived: 0, docsSent: 0, blobsSent: 0, blobsTooLarge: 0 };
  let wanted = 0;
  // Stand-ins the peer sent for blobs too large to travel: they answer a wish as a blob does.
  let standInsReceived = 0;
  // What this side offered in its `blob-have`, and what it has served of it.
  let offered = new Set<string>();
  const served = new Set<string>();
  let helloReceived = false;
  let offersSent = false;
  let wantSent = false;
  let wantsServed = false;
  let byeSent = false;
  let byeReceived = false;
  let finished = false;
  let helloFailed = false;
  let helloFailure: { error: unknown } | null = null;

  let settled = false;
  let fulfil!: (result: LanSyncResult) => void;
  let reject!: (error: unknown) => void;
  const done = new Promise<LanSyncResult>((resolve, fail) => {
    fulfil = resolve;
    reject = fail;
  });

  // Messages are numbered as they are handled. Their storage writes end out of order, so a
  // failure is reported only once every message before it has been stored: the first failure
  // in the order sent is the session's, not the first to be noticed.
  let handled = 0;
  const unstored = new Set<number>();
  let firstFailure: { at: number; error: unknown } | null = null;
  const settleFailure = () => {
    if (settled || firstFailure === null) return;
    for (const at of unstored) if (at < firstFailure.at) return;
    settled = true;
    reject(firstFailure.error);
  };
  const fail = (at: number, error: unknown) => {
    if (firstFailure === null || at < firstFailure.at) firstFailure = { at, error };
    settleFailure();
  };
  const stored = (at: number) => {
    unstored.delete(at);
    settleFailure();
  };

  // What was handed over and is not yet handled or, for documents and blobs, stored: the chain
  // of messages, the import line and the blob writes. Those who wait for room are let on, all
  // together, once it falls below the bound.
  let heldChars = 0;
  let roomWaiters: (() => void)[] = [];
  const room = (): Promise<void> => {
    if (heldChars < HELD_CHARS) return Promise.resolve();
    return new Promise((resolve) => roomWaiters.push(resolve));
  };
  const release = (chars: number) => {
    heldChars -= chars;
    if (heldChars >= HELD_CHARS || roomWaiters.length === 0) return;
    const waiting = roomWaiters;
    roomWaiters = [];
    for (const resolve of waiting) resolve();
  };

  // Storage writes (document imports, blobs) run while the next messages are handled: a peer's
  // blob-want need not wait behind a thousand imports, nor a blob behind the write of the one
  // before. Documents wait in line and are imported together, one batch after another, in the
  // order sent; at most BLOB_WRITES_AT_ONCE blob writes run at a time, each holding its blob's
  // bytes. Counts move as writes end, and `bye` waits until none is left, so it still means
  // that everything received is stored. What is handled after the end is stored but not counted,
  // as any later message.
  const writing = new Set<Promise<void>>();
  const write = (work: () => Promise<void>) => {
    const running = work();
    writing.add(running);
    void running.finally(() => {
      writing.delete(running);
      applyByeRule();
    });
    return running;
  };

  const blobWrites = new Set<Promise<void>>();
  const storeBlob = async (at: number, chars: number, hash: string, mime: string, bytes: Uint8Array) => {
    while (blobWrites.size >= BLOB_WRITES_AT_ONCE) await Promise.race(blobWrites);
    // A write that began before the end belongs to the result, which waits for it.
    const counted = !finished;
    if (counted) unstored.add(at);
    const running = write(async () => {
      try {
        await store.putBlob(hash, mime, bytes);
        if (counted) counts.blobsReceived += 1;
      } catch (error) {
        if (counted) fail(at, error);
      }
      if (counted) stored(at);
      release(chars);
    });
    blobWrites.add(running);
    void running.finally(() => blobWrites.delete(running));
  };

  const toImport: QueuedImport[] = [];
  let importing = false;
  const importDocUpdate = (at: number, chars: number, message: ReceivedLanMessage) => {
    const counted = !finished;
    if (counted) unstored.add(at);
    toImport.push({ at, chars, message, counted });
    if (importing) return;
    importing = true;
    void write(async () => {
      while (toImport.length > 0) await importDocs(toImport.splice(0, batchSize(toImport)));
      importing = false;
    });
  };

  // Each document of a batch counts, and fails, on its own and in the order sent.
  const importDocs = async (batch: readonly QueuedImport[]) => {
    const decoded = batch.map(({ message }): DocImport | NonNullable<DocImportOutcome> => {
      try {
        return { docId: required(message, 'doc_id', isText), bytes: fromBase64(required(message, 'payload', isText)) };
      } catch (error) {
        return { error };
      }
    });
    const imports = decoded.filter((item): item is DocImport => !('error' in item));
    const outcomes = await store.importDocs(imports).catch((error: unknown) => imports.map(() => ({ error })));
    let imported = 0;
    for (const [i, item] of decoded.entries()) {
      const outcome = 'error' in item ? item : outcomes[imported++];
      const { at, chars, counted } = batch[i]!;
      release(chars);
      if (!counted) continue;
      if (outcome) fail(at, outcome.error);
      else counts.docsReceived += 1;
      stored(at);
    }
  };

  // Pending local edits are written first, so that what the user sees after a sync is stored.
  const finish = () => {
    finished = true;
    const result = { ...counts };
    void Promise.all(writing)
      .then(() => flushDocs())
      .catch(() => {})
      .then(() => {
        if (settled) return;
        settled = true;
        fulfil({ ...result, docsReceived: counts.docsReceived, blobsReceived: counts.blobsReceived });
      });
  };

  // The opening side's connection ended before `bye` went both ways: what it wanted may not all
  // have come, so the sync failed, unless a message before the end failed first.
  const interrupt = () => {
    finished = true;
    const cause = helloFailure?.error ?? new Error(m.sync_interrupted());
    helloFailure = null;
    fail(handled + 1, cause);
  };

  let chain = gatherHello(store).then(
    (hello) => channel.send(hello),
    (error: unknown) => {
      helloFailed = true;
      helloFailure = { error };
    },
  );
  const queue = (work: () => Promise<void>) => {
    chain = chain.then(work);
  };

  // A handler that takes the message's storage write over returns true: the write lets go of it.
  const handlers: Record<string, (message: ReceivedLanMessage, at: number, chars: number) => Promise<void | boolean>> = {
    async hello(message) {
      helloReceived = true;
      const peerVersions = new Map<string, Uint8Array>();
      for (const entry of required(message, 'docs', isDocVersions)) peerVersions.set(entry.doc_id, fromBase64(entry.vv));
      for (const docId of await store.listDocIds()) {
        const offer = await store.exportSince(docId, peerVersions.get(docId) ?? null);
        if (offer === null) continue;
        channel.send({ t: 'doc-update', doc_id: docId, mode: offer.mode, payload: toBase64(offer.bytes) });
        counts.docsSent += 1;
      }
      const hashes = await store.listBlobHashes();
      offered = new Set(hashes);
      channel.send({ t: 'blob-have', hashes });
      offersSent = true;
    },
    async 'blob-have'(message) {
      const offered = required(message, 'hashes', isTexts);
      const held = new Set(await store.listBlobHashes());
      const hashes = offered.filter((hash) => !held.has(hash));
      wanted = hashes.length;
      channel.send({ t: 'blob-want', hashes });
      wantSent = true;
    },
    async 'blob-want'(message) {
      const tooLarge: LanMessage[] = [];
      for (const hash of required(message, 'hashes', isTexts)) {
        // Only what this side offered, each once: asking again and again gets nothing more.
        if (!offered.has(hash) || served.has(hash)) continue;
        served.add(hash);
        const blob = await store.getBlob(hash);
        if (blob === null) continue;
        // A message above the limit would end the connection and lose all that follows it. An
        // empty stand-in lets the peer go on to `bye` without it; it goes after every whole
        // blob, so that even a peer that takes it badly has had all the rest.
        if (blobDataLength(hash, blob.mime, blob.bytes.length) > LAN_MESSAGE_LIMIT) {
          tooLarge.push({ t: 'blob-data', hash, mime: blob.mime, bytes: '' });
          continue;
        }
        channel.send({ t: 'blob-data', hash, mime: blob.mime, bytes: toBase64(blob.bytes) });
        counts.blobsSent += 1;
      }
      for (const standIn of tooLarge) channel.send(standIn);
      counts.blobsTooLarge += tooLarge.length;
      wantsServed = true;
    },
    async 'blob-data'(message, at, chars) {
      const hash = required(message, 'hash', isText);
      const mime = required(message, 'mime', isText);
      const bytes = required(message, 'bytes', isText);
      if (bytes === '' && hash !== EMPTY_BLOB_HASH) {
        standInsReceived += 1;
        if (!finished) counts.blobsTooLarge += 1;
        return;
      }
      await storeBlob(at, chars, hash, mime, fromBase64(bytes));
      return true;
    },
    async bye() {
      byeReceived = true;
    },
  };

  const applyByeRule = () => {
    const blobsIn = counts.blobsReceived + standInsReceived >= wanted;
    const allIn = helloReceived && offersSent && wantSent && blobsIn && wantsServed && writing.size === 0;
    if (allIn && !byeSent) {
      byeSent = true;
      channel.send({ t: 'bye' });
    }
    if (byeSent && byeReceived && !finished) {
      finish();
      channel.close();
    }
  };

  const handle = async (message: ReceivedLanMessage, chars: number) => {
    let handedOn = false;
    try {
      handedOn = await handleHeld(message, chars);
    } finally {
      if (!handedOn) release(chars);
    }
  };

  /** True when a storage write has taken the message over. */
  const handleHeld = async (message: ReceivedLanMessage, chars: number): Promise<boolean> => {
    const at = ++handled;
    // Once finished, the result is on its way (behind the final write) and a later failure is
    // too late to count, though the chain may reach it before that write is done.
    const counted = !finished;
    if (helloFailure !== null) {
      // Without our `hello` the peer cannot go on: the session fails at its first message.
      if (counted) fail(at, helloFailure.error);
      helloFailure = null;
      return false;
    }
    if (message.t === 'doc-update') {
      importDocUpdate(at, chars, message);
      return true;
    }
    let handedOn = false;
    try {
      // Types this side does not handle (`doc-request` among them) only move the bye rule on.
      if (Object.hasOwn(handlers, message.t)) handedOn = (await handlers[message.t]!(message, at, chars)) === true;
    } catch (error) {
      if (counted) fail(at, error);
      return false;
    }
    applyByeRule();
    return handedOn;
  };

  return {
    onMessage(message) {
      const chars = heldCharsOf(message);
      heldChars += chars;
      queue(() => handle(message, chars));
      return room();
    },
    onClose() {
      queue(async () => {
        if (finished) return;
        if (role === 'initiator') interrupt();
        else if (!helloFailed) finish();
      });
    },
    done,
  };
}

/**
 * A document update waiting to be imported: the number of its message, and `counted` when it
 * came before the session's end.
 */
interface QueuedImport {
  readonly at: number;
  readonly chars: number;
  readonly message: ReceivedLanMessage;
  readonly counted: boolean;
}

/**
 * The most characters of received messages a session holds before it asks for no more. Half the
 * peer link's own bound on what waits for the page: the page holds each large message several
 * times over (its event, its text, its decoded bytes, the write), and two blob writes running
 * with one blob waiting keep storage as busy as more would.
 */
export const HELD_CHARS = 32 * 1024 * 1024;

/**
 * The characters of a message's texts, which stand for its size: base64 payloads and bytes make
 * up all but a little of any large message. Walked without recursion, however deep a peer nests.
 */
function heldCharsOf(message: ReceivedLanMessage): number {
  let chars = 0;
  const toWalk: unknown[] = [message];
  while (toWalk.length > 0) {
    const value = toWalk.pop();
    if (typeof value === 'string') chars += value.length;
    else if (typeof value === 'object' && value !== null) for (const entry of Object.values(value)) toWalk.push(entry);
  }
  return chars;
}

/** How many blob writes of one session may run while it handles the next messages. */
const BLOB_WRITES_AT_ONCE = 2;

/** The most document updates imported together, and the most of their base64 text. */
const BATCH_DOCS = 500;
const BATCH_CHARS = 16 * 1024 * 1024;

const payloadLength = (message: ReceivedLanMessage) => (isText(message.payload) ? message.payload.length : 0);

/**
 * How many of the waiting updates to import together: at most BATCH_DOCS, whose payloads add up
 * to at most BATCH_CHARS; one update above that bound goes alone.
 */
function batchSize(waiting: readonly QueuedImport[]): number {
  let chars = 0;
  let size = 0;
  while (size < waiting.length && size < BATCH_DOCS) {
    const next = payloadLength(waiting[size]!.message);
    if (size > 0 && chars + next > BATCH_CHARS) break;
    chars += next;
    size += 1;
  }
  return size;
}

async function gatherHello(store: LanStore): Promise<LanMessage> {
  const ids = await store.listDocIds();
  const docs = await Promise.all(ids.map(async (docId) => ({ doc_id: docId, vv: toBase64(await store.docVV(docId)) })));
  return { t: 'hello', protocol: 1, device_id: store.deviceId, docs };
}

function required<T>(message: ReceivedLanMessage, field: string, valid: (value: unknown) => value is T): T {
  const value = message[field];
  if (!valid(value)) throw new Error(`A "${message.t}" message without a valid "${field}"`);
  return value;
}

const isText = (value: unknown): value is string => typeof value === 'string';
const isTexts = (value: unknown): value is string[] => Array.isArray(value) && value.every(isText);
const isDocVersions = (value: unknown): value is LanDocVersion[] =>
  Array.isArray(value) &&
  value.every((entry: unknown) => typeof entry === 'object' && entry !== null && isText((entry as LanDocVersion).doc_id) && isText((entry as LanDocVersion).vv));
