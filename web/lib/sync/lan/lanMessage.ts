/** One document a `hello` announces: its id and base64 of its operation-log version vector. */
export interface LanDocVersion {
  readonly doc_id: string;
  readonly vv: string;
}

/** The LAN sync wire messages, one JSON object per WebSocket text message, `t` first. */
export type LanMessage =
  | { readonly t: 'hello'; readonly protocol: 1; readonly device_id: string; readonly docs: LanDocVersion[] }
  | { readonly t: 'doc-update'; readonly doc_id: string; readonly mode: 'snapshot' | 'update'; readonly payload: string }
  | { readonly t: 'blob-have'; readonly hashes: string[] }
  | { readonly t: 'blob-want'; readonly hashes: string[] }
  | { readonly t: 'blob-data'; readonly hash: string; readonly mime: string; readonly bytes: string }
  | { readonly t: 'doc-request' }
  | { readonly t: 'bye' };

/**
 * What arrives from a peer: any object with a text `t`. The session reads the fields each type
 * needs when it handles the message and fails the session when one is missing.
 */
export type ReceivedLanMessage = { readonly t: string } & Readonly<Record<string, unknown>>;

/** The message of one frame's text, or null when it is not JSON or not an object with a text `t`. */
export function parseLanMessage(text: string): ReceivedLanMessage | null {
  let value: unknown;
  try {
    value = parseBlobData(text) ?? JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  return typeof (value as { t?: unknown }).t === 'string' ? (value as ReceivedLanMessage) : null;
}

const BLOB_DATA_HEAD = '{"t":"blob-data",';
const BYTES_KEY = ',"bytes":"';
// What JSON forbids or unescapes inside a string: a text with none of it stands for itself.
const NOT_PLAIN = /["\\\u0000-\u001f]/;

/**
 * A `blob-data` text as `lanMessageText` writes it, parsed without copying its megabytes of base64
 * (`JSON.parse` would, and the copy would be one more such text for the collector): everything
 * before `bytes` goes through `JSON.parse`, the base64 is taken in place. Null for any other shape,
 * which the caller parses whole; what both accept, both read alike.
 */
function parseBlobData(text: string): unknown {
  if (!text.startsWith(BLOB_DATA_HEAD) || !text.endsWith('"}')) return null;
  const at = text.indexOf(BYTES_KEY, BLOB_DATA_HEAD.length);
  // The key's closing quote cannot also be the text's last one.
  if (at < 0 || at + BYTES_KEY.length > text.length - 2) return null;
  const bytes = text.slice(at + BYTES_KEY.length, -2);
  if (NOT_PLAIN.test(bytes)) return null;
  let head: unknown;
  try {
    head = JSON.parse(text.slice(0, at) + '}');
  } catch {
    return null;
  }
  return { ...(head as object), bytes };
}

/**
 * The JSON text of a message, as `JSON.stringify` writes it. A `blob-data` text is joined from its
 * parts instead, as its base64 needs no escaping: the engine keeps the join as a rope and lays it
 * out with one plain copy where the text is next written (the command call), where a stringify
 * would first make a pass of JSON quoting over megabytes of text (11-14 ms per 10 MB blob).
 */
export function lanMessageText(message: LanMessage): string {
  if (message.t !== 'blob-data') return JSON.stringify(message);
  const { hash, mime, bytes } = message;
  return `{"t":"blob-data","hash":${JSON.stringify(hash)},"mime":${JSON.stringify(mime)},"bytes":"` + bytes + '"}';
}

/** The most bytes one message may hold on the peer link; the receiving side ends a connection over it. */
export const LAN_MESSAGE_LIMIT = 64 * 1024 * 1024;

/**
 * The bytes a `blob-data` message's text would take for a blob of `size` bytes, worked out
 * without encoding the blob: base64 needs no escaping inside JSON.
 */
export function blobDataLength(hash: string, mime: string, size: number): number {
  const frame: LanMessage = { t: 'blob-data', hash, mime, bytes: '' };
  return new TextEncoder().encode(JSON.stringify(frame)).length + 4 * Math.ceil(size / 3);
}

/**
 * The name of the empty blob. A `blob-data` with no bytes under any other name stands for a blob
 * too large to travel: a peer finds that its bytes do not match and stores nothing, yet counts
 * it as come, so that the exchange still ends with `bye` both ways.
 */
export const EMPTY_BLOB_HASH = 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855';
