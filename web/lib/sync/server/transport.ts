/** One entry of the server's manifest: a document it holds. */
export interface ManifestEntry {
  readonly doc_id: string;
}

export interface SyncPullResult {
  readonly updates: Uint8Array[];
  /** The server's cursor, kept as it came and sent back to ask after it. */
  readonly latestSeq: unknown;
}

/** What a sync run talks to; `name` is the first part of every sync-state key. */
export interface SyncTransport {
  readonly name: string;
  manifest(): Promise<ManifestEntry[]>;
  pull(docId: string, afterSeq: unknown): Promise<SyncPullResult>;
  push(docId: string, chunks: readonly Uint8Array[]): Promise<void>;
  /** Hands the chunks to the platform to send as the page goes away; no answer comes back. */
  beacon?(docId: string, chunks: readonly Uint8Array[]): void;
}
