import { err, ok, ResultAsync, type Result } from 'neverthrow';
import { apiUrl, serverAuthorization } from './serverConnection';

export interface ApiError {
  readonly message: string;
  /** The HTTP status, or 0 when no answer could be read. */
  readonly status: number;
}

export interface RequestOptions {
  /** Whether a 401 answer signs the user out; callers that expect 401s turn this off. */
  readonly handleUnauthorized?: boolean;
  /**
   * Fails the request as a network error once nothing of its answer has arrived for this long: an
   * answer that keeps coming is never cut off, however large. Before the answer begins, the body
   * sent gets time of its own on top, since its upload cannot be watched.
   */
  readonly silenceMs?: number;
}

let onUnauthorized: () => void = () => {};

/**
 * What a 401 answer triggers. Signing in is not built yet: the boot installs a handler that only
 * forgets the session token, and every page shows whatever the answer.
 */
export function setUnauthorizedHandler(handler: () => void): void {
  onUnauthorized = handler;
}

function get<T = unknown>(path: string, options: RequestOptions = {}): ResultAsync<T, ApiError> {
  return request<T>(path, { method: 'GET' }, options);
}

function post<T = unknown>(path: string, body?: unknown, options: RequestOptions = {}): ResultAsync<T, ApiError> {
  const init = {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  };
  return request<T>(path, init, options);
}

export const api = { get, post };

function request<T>(path: string, init: RequestInit, options: RequestOptions): ResultAsync<T, ApiError> {
  const headers = new Headers(init.headers);
  const authorization = serverAuthorization();
  if (authorization !== null) headers.set('Authorization', authorization);
  const silence = options.silenceMs === undefined ? null : silenceLimit(options.silenceMs, uploadAllowanceMs(init.body));
  const sent = fetch(apiUrl(path), { ...init, headers, credentials: 'include', signal: silence?.signal ?? null });
  const answered = sent
    .then(
      (response) => readAnswer<T>(response, options, silence),
      (failure: unknown) => err<T, ApiError>(networkError(failure)),
    )
    .finally(() => silence?.cancel());
  return new ResultAsync(answered);
}

/** The slowest upload that a request body is given time for before its answer must begin. */
const UPLOAD_BYTES_PER_SECOND = 16 * 1024;

function uploadAllowanceMs(body: RequestInit['body']): number {
  return typeof body === 'string' ? Math.ceil(body.length / UPLOAD_BYTES_PER_SECOND) * 1000 : 0;
}

interface Silence {
  readonly signal: AbortSignal;
  /** Something of the answer arrived: the wait starts again. */
  heard(): void;
  cancel(): void;
}

/** A signal that aborts with a readable reason once nothing was heard for `ms` (plus `firstExtraMs` at first). */
function silenceLimit(ms: number, firstExtraMs: number): Silence {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const wait = (span: number) => {
    clearTimeout(timer);
    timer = setTimeout(() => controller.abort(new Error(`The server sent nothing for ${ms / 1000} s`)), span);
  };
  wait(ms + firstExtraMs);
  return { signal: controller.signal, heard: () => wait(ms), cancel: () => clearTimeout(timer) };
}

/** The answer's text, read piece by piece when a silence limit watches it. */
async function readText(response: Response, silence: Silence | null): Promise<string> {
  if (silence === null || response.body === null) return response.text();
  silence.heard();
  const reader = response.body.getReader();
  const { signal } = silence;
  const aborted = new Promise<never>((_, reject) => {
    const stop = () => {
      reject(signal.reason);
      reader.cancel(signal.reason).catch(() => {});
    };
    if (signal.aborted) stop();
    else signal.addEventListener('abort', stop, { once: true });
  });
  const decoder = new TextDecoder();
  let text = '';
  for (;;) {
    const { done, value } = await Promise.race([reader.read(), aborted]);
    if (done) return text + decoder.decode();
    silence.heard();
    text += decoder.decode(value, { stream: true });
  }
}

async function readAnswer<T>(response: Response, options: RequestOptions, silence: Silence | null): Promise<Result<T, ApiError>> {
  if (response.status === 401 && (options.handleUnauthorized ?? true)) onUnauthorized();
  if (response.ok && response.status === 204) return ok(null as T);
  let body: unknown;
  try {
    body = JSON.parse(await readText(response, silence));
  } catch (failure) {
    if (response.ok) return err(networkError(failure));
    body = null;
  }
  if (response.ok) return ok(body as T);
  return err({ message: serverErrorText(body) ?? `Error ${response.status}`, status: response.status });
}

function serverErrorText(body: unknown): string | null {
  if (typeof body !== 'object' || body === null || !('error' in body)) return null;
  return typeof body.error === 'string' && body.error !== '' ? body.error : null;
}

function networkError(failure: unknown): ApiError {
  const message = failure instanceof Error ? failure.message : typeof failure === 'string' ? failure : '';
  return { message: message === '' ? 'Network error' : message, status: 0 };
}
