// Every path of the server's interface, in one place, so a change of the server's routes is one edit.

export type QueryValue = string | number | boolean | null | undefined;

/** Form-encodes the values that are set, in the given order; empty text when none is. */
function query(params: Readonly<Record<string, QueryValue>>): string {
  const search = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) {
    if (value === null || value === undefined || value === '') continue;
    search.append(key, String(value));
  }
  const text = search.toString();
  return text === '' ? '' : `?${text}`;
}

const segment = encodeURIComponent;

export const endpoints = {
  authStatus: '/api/auth/status',
  authMe: '/api/auth/me',
  authLogin: '/api/auth/login',
  authRegister: '/api/auth/register',
  authSignup: '/api/auth/signup',
  authLogout: '/api/auth/logout',
  authPassword: '/api/auth/password',
  authProviderLogin: (provider: string) => `/api/auth/login/${segment(provider)}`,
  authUsers: '/api/auth/users',
  authUserRole: (userId: string) => `/api/auth/users/${segment(userId)}/role`,
  authUserPassword: (userId: string) => `/api/auth/users/${segment(userId)}/password`,
  documentUpload: '/api/documents/upload',
  document: (documentId: string) => `/api/documents/${segment(documentId)}`,
  documentFile: (documentId: string) => `/api/documents/${segment(documentId)}/file`,
  exercisesGenerate: '/api/exercises/generate',
  settingsAi: '/api/settings/ai',
  settingsSso: '/api/settings/sso',
  syncManifest: '/api/sync/manifest',
  syncUpdates: (params: Readonly<Record<string, QueryValue>>) => `/api/sync/updates${query(params)}`,
  syncPush: '/api/sync/updates',
  blob: (hash: string) => `/api/blobs/${segment(hash)}`,
} as const;
