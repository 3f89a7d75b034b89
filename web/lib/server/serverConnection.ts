import { storedServerUrl } from '../settings/deviceSettings';

// The client's view of the server: the address restored at boot and the sign-in token.
// The token belongs in the device's protected credential store, which this program does not
// have yet, so it is never read from or written to plain storage: it stays empty until
// signing in exists and sets it for the page.
let serverUrl = '';
let serverToken = '';

export function restoreServerConnection(): void {
  serverUrl = storedServerUrl();
}

export function setServerToken(token: string): void {
  serverToken = token;
}

export function serverAuthorization(): string | null {
  return serverToken === '' ? null : `Bearer ${serverToken}`;
}

/** The path on the configured server, or on the page's own origin when none is configured. */
export function apiUrl(path: string): string {
  return serverUrl + path;
}
