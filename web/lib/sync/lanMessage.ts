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
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  return typeof (value as { t?: unknown }).t === 'string' ? (value as ReceivedLanMessage) : null;
}
