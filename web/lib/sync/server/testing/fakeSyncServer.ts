import { vi } from 'vitest';

export interface SeenRequest {
  readonly method: string;
  readonly path: string;
  readonly query: Record<string, string>;
  readonly body: unknown;
  /** The document a pull or push is about. */
  readonly docId: string | undefined;
}

/**
 * The server's sync interface in memory, answering the page's `fetch`, so that tests run the
 * real HTTP transport and client. Updates are kept as the base64 texts that were pushed.
 */
export class FakeSyncServer {
  readonly docs = new Map<string, string[]>();
  readonly requests: SeenRequest[] = [];
  /** Answers a request with this status instead, when it gives one; 0 fails it as a lost connection. */
  failWith: (request: SeenRequest) => number | undefined = () => undefined;
  /** While set, requests are taken and never answered, until their signal aborts. */
  hanging = false;
  /** Every answer waits this long first (on the test's clock). */
  delayMs = 0;

  private waiting: (() => void)[] = [];

  /** Settles when the next request arrives. */
  nextRequest(): Promise<void> {
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  install(): this {
    vi.stubGlobal('fetch', (url: string, init: RequestInit = {}) => this.fetch(url, init));
    return this;
  }

  pushes(docId?: string): SeenRequest[] {
    return this.requests.filter((r) => r.method === 'POST' && (docId === undefined || r.docId === docId));
  }

  private async fetch(url: string, init: RequestInit): Promise<Response> {
    const parsed = new URL(url, 'http://page.test');
    const body: unknown = typeof init.body === 'string' ? JSON.parse(init.body) : undefined;
    const query = Object.fromEntries(parsed.searchParams);
    const docId = query.doc_id ?? (body as { doc_id?: string } | undefined)?.doc_id;
    const request: SeenRequest = { method: init.method ?? 'GET', path: parsed.pathname, query, body, docId };
    this.requests.push(request);
    for (const resolve of this.waiting.splice(0)) resolve();
    if (this.hanging) return new Promise((_, reject) => init.signal?.addEventListener('abort', () => reject(init.signal?.reason)));
    if (this.delayMs > 0) await new Promise((resolve) => setTimeout(resolve, this.delayMs));
    const status = this.failWith(request);
    if (status === 0) throw new TypeError('Failed to fetch');
    if (status !== undefined) return json(status, { error: `Injected ${status}` });
    if (request.path === '/api/sync/manifest') return json(200, { docs: [...this.docs.keys()].map((doc_id) => ({ doc_id })) });
    if (request.path === '/api/sync/updates' && request.method === 'GET') {
      const stored = this.docs.get(request.query.doc_id ?? '') ?? [];
      const after = Number(request.query.after_seq);
      return json(200, {
        updates: stored.slice(after).map((payload, i) => ({ seq: after + i + 1, payload })),
        latest_seq: stored.length,
      });
    }
    if (request.path === '/api/sync/updates' && request.method === 'POST') {
      const { doc_id, updates } = body as { doc_id: string; updates: string[] };
      const stored = [...(this.docs.get(doc_id) ?? []), ...updates];
      // A document is listed once it holds an update.
      if (stored.length > 0) this.docs.set(doc_id, stored);
      return json(200, { latest_seq: stored.length });
    }
    return json(404, { error: 'Not found' });
  }
}

function json(status: number, value: unknown): Response {
  return new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });
}
