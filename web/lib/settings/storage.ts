// Device settings live in localStorage, which a page may lack or be refused (private modes,
// storage turned off). Every read and write goes through here so that such a page behaves as
// if nothing were stored.

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readSetting(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeSetting(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // A full or refused storage loses the setting for this page only.
  }
}

export function removeSetting(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch {
    // As above: nothing to undo when storage is refused.
  }
}
