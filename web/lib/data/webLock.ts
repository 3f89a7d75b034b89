// The page's Web Lock manager, taken as the page loads. Browsers offer Web Locks only in secure
// contexts: a server reached over plain HTTP by its network address gives pages none.
const locks: LockManager | undefined = (navigator as { locks?: LockManager }).locks;

/**
 * Runs `task` while holding the named Web Lock, so that tabs of one storage take turns. Without
 * Web Locks it runs at once: the storage transaction inside it still keeps tabs apart.
 */
export function withWebLock<T>(name: string, task: () => Promise<T>): Promise<T> {
  return locks === undefined ? task() : locks.request(name, task);
}

/**
 * Takes the named Web Lock when no other page holds it and keeps it for the rest of the page's
 * life; gives its release, or null when another page holds it or the platform has no Web Locks
 * (or refuses them to this page).
 */
export function holdWebLockIfFree(name: string): Promise<(() => void) | null> {
  const manager = locks;
  if (manager === undefined) return Promise.resolve(null);
  return new Promise((resolve) => {
    manager
      .request(name, { ifAvailable: true }, (lock) => {
        if (lock === null) {
          resolve(null);
          return undefined;
        }
        return new Promise<void>((release) => resolve(release));
      })
      .catch(() => resolve(null));
  });
}
