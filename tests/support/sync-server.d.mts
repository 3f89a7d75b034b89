// The types of the test sync server, for the web app's tests that run against it.
export interface SyncServer {
  readonly url: string;
  readonly port: number;
  close(): Promise<void>;
  docIds(): string[];
  updates(docId: string): Uint8Array[];
  readonly pushes: { doc_id: string; device_id: string; count: number }[];
  readonly requests: { method: string; path: string; search: string }[];
  failNext(pathname: string, status: number, times?: number): void;
  hang(on: boolean): void;
}

export function startSyncServer(options?: { dist?: string; origins?: string[]; maxBody?: number; port?: number }): Promise<SyncServer>;
