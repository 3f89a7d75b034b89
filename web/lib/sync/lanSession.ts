import { fromBase64, toBase64 } from '../base64';
import { flushDocs, type DocImport, type DocImportOutcome } from '../data/docStore';
import type { LanDocVersion, LanMessage, ReceivedLanMessage } from './lanMessage';
import type { LanStore } from './lanStore';

/** The counts of one session. */
export interface LanSyncResult {
  readonly docsReceived: number;
  readonly blobsReceived: number;
  readonly docsSent: number;
  readonly blobsSent: number;
}

/** Where a session sends; the driver supplies it for its kind of connection. */
export interface LanChannel {
  send(message: LanMessage): void;
  /** Called once, when the session finishes by both sides' `bye`. */
  close(): void;
}

export interface LanSyncSession {
  onMessage(message: ReceivedLanMessage): void;
  onClose(): void;
  /** Settles once: the counts when the session finishes, or its first failure. */
  readonly done: Promise<LanSyncResult>;
}

/**
 * One side of a LAN sync over one connection. It sends its `hello` at once and then handles the
 * messages handed to it strictly one after another, so the exchange runs the same on both sides
 * whatever the timing; only the storage writes of what it received go on in the background.
 */
export function createLanSession(channel: LanChannel, store: LanStore): LanSyncSession {
  const counts = { docsReceived: 0, blobsReceived: 0, docsSent: 0, blobsSent: 0 };
  let wanted = 0;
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
  const rejectOnce = (error: unknown) => {
    if (settled) return;
    settled = true;
    reject(error);
  };
  const failOnce = (error: unknown) => {
    // Once finished, the result is on its way (behind the final write) and a later failure is
    // too late to count, though the chain may reach it before that write is done.
    if (!finished) rejectOnce(error);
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
  const storeBlob = async (hash: string, mime: string, bytes: Uint8Array) => {
    while (blobWrites.size >= BLOB_WRITES_AT_ONCE) await Promise.race(blobWrites);
    const counted = !finished;
    const running = write(async () => {
      try {
        await store.putBlob(hash, mime, bytes);
        if (counted) counts.blobsReceived += 1;
      } catch (error) {
        // A write that began before the end belongs to the result, which waits for it.
        if (counted) rejectOnce(error);
      }
    });
    blobWrites.add(running);
    void running.finally(() => blobWrites.delete(running));
  };

  const toImport: QueuedImport[] = [];
  let importing = false;
  const importDocUpdate = (message: ReceivedLanMessage) => {
    toImport.push({ message, counted: !finished });
    if (importing) return;
    importing = true;
    void write(async () => {
      while (toImport.length > 0) {
        let chars = 0;
        let size = 0;
        while (size < toImport.length && size < BATCH_DOCS && chars < BATCH_CHARS) chars += payloadLength(toImport[size++]!.message);
        await importDocs(toImport.splice(0, size));
      }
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
      if (!batch[i]!.counted) continue;
      if (outcome) rejectOnce(outcome.error);
      else counts.docsReceived += 1;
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

  const handlers: Record<string, (message: ReceivedLanMessage) => Promise<void>> = {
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
      channel.send({ t: 'blob-have', hashes: await store.listBlobHashes() });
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
      for (const hash of required(message, 'hashes', isTexts)) {
        const blob = await store.getBlob(hash);
        if (blob === null) continue;
        channel.send({ t: 'blob-data', hash, mime: blob.mime, bytes: toBase64(blob.bytes) });
        counts.blobsSent += 1;
      }
      wantsServed = true;
    },
    async 'blob-data'(message) {
      const hash = required(message, 'hash', isText);
      const mime = required(message, 'mime', isText);
      await storeBlob(hash, mime, fromBase64(required(message, 'bytes', isText)));
    },
    async bye() {
      byeReceived = true;
    },
  };

  const applyByeRule = () => {
    const allIn =
      helloReceived && offersSent && wantSent && counts.blobsReceived >= wanted && wantsServed && writing.size === 0;
    if (allIn && !byeSent) {
      byeSent = true;
      channel.send({ t: 'bye' });
    }
    if (byeSent && byeReceived && !finished) {
      finish();
      channel.close();
    }
  };

  const handle = async (message: ReceivedLanMessage) => {
    if (helloFailure !== null) {
      // Without our `hello` the peer cannot go on: the session fails at its first message.
      failOnce(helloFailure.error);
      helloFailure = null;
      return;
    }
    if (message.t === 'doc-update') {
      importDocUpdate(message);
      return;
    }
    try {
      // Types this side does not handle (`doc-request` among them) only move the bye rule on.
      if (Object.hasOwn(handlers, message.t)) await handlers[message.t]!(message);
    } catch (error) {
      failOnce(error);
      return;
    }
    applyByeRule();
  };

  return {
    onMessage(message) {
      queue(() => handle(message));
    },
    onClose() {
      queue(async () => {
        if (!finished && !helloFailed) finish();
      });
    },
    done,
  };
}

/** A document update waiting to be imported; `counted` when it came before the session's end. */
interface QueuedImport {
  readonly message: ReceivedLanMessage;
  readonly counted: boolean;
}

/** How many blob writes of one session may run while it handles the next messages. */
const BLOB_WRITES_AT_ONCE = 2;

/** The most document updates imported together, and the most of their base64 text. */
const BATCH_DOCS = 500;
const BATCH_CHARS = 16 * 1024 * 1024;

const payloadLength = (message: ReceivedLanMessage) => (isText(message.payload) ? message.payload.length : 0);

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
