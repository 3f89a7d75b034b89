// Stands in for the server sync engine until it is built: there is no bootstrap to wait for,
// and previews have no engine to pause.

export function syncBootstrap(): Promise<void> {
  return Promise.resolve();
}

export function pauseServerSync(): void {}

export function resumeServerSync(): void {}
