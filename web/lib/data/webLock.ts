/** Runs `task` while holding the named Web Lock, so that tabs of one storage take turns. */
export function withWebLock<T>(name: string, task: () => Promise<T>): Promise<T> {
  return navigator.locks.request(name, task);
}
