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
  /** Fails the request as a network error when its answer has not been read within this time. */
  readonly timeoutMs?: number;
}

let onUnauthorized: () => void = () => {};

/** The sign-out that a 401 answer triggers; the sign-in gate installs it at boot. */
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
  const deadline = options.timeoutMs === undefined ? null : abortAfter(options.timeoutMs);
  const sent = fetch(apiUrl(path), { ...init, headers, credentials: 'include', signal: deadline?.signal ?? null });
  const answered = sent
    .then(
      (response) => readAnswer<T>(response, options),
      (failure: unknown) => err<T, ApiError>(networkError(failure)),
    )
    .finally(() => deadline?.cancel());
  return new ResultAsync(answered);
}

/** A signal that aborts after `ms` with a readable reason; `cancel` once the answer is read. */
function abortAfter(ms: number): { signal: AbortSignal; cancel: () => void } {
  const controller = new AbortController();
  const timer = setTimeout(() => {
    controller.abort(new Error(`The server did not answer within ${ms / 1000} s`));
  }, ms);
  return { signal: controller.signal, cancel: () => clearTimeout(timer) };
}

async function readAnswer<T>(response: Response, options: RequestOptions): Promise<Result<T, ApiError>> {
  if (response.status === 401 && (options.handleUnauthorized ?? true)) onUnauthorized();
  if (response.ok && response.status === 204) return ok(null as T);
  let body: unknown;
  try {
    body = JSON.parse(await response.text());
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
