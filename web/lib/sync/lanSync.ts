// Stands in for LAN sync until it is built; the boot already calls these inside the desktop shell.

export function startLanResponder(): Promise<void> {
  return Promise.resolve();
}

export function startAutoSync(): void {}

export function watchLanPeers(): void {}
