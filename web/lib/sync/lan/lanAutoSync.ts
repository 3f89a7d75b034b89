import { setAfterFlush } from '../../data/docStore';
import { isPreviewGuarded } from '../../data/preview';
import { isDesktopShell } from '../../desktop/native';
import { isAutoSyncEnabled, isLocalOnly } from '../../settings/deviceSettings';
import { syncWithLanPeer } from './lanInitiator';
import { listLanPeers } from './lanPeers';

export const AUTO_SYNC_INTERVAL_MS = 30_000;
/** In local-only mode a burst of local writes gives one run, this long after the last. */
export const LOCAL_CHANGE_DEBOUNCE_MS = 2_000;

let repeating: ReturnType<typeof setInterval> | undefined;
let debounce: ReturnType<typeof setTimeout> | undefined;
let running = false;

/** Syncs with every listed peer every 30 s, at once, and after local writes in local-only mode. */
export function startAutoSync(): void {
  if (!isDesktopShell() || repeating !== undefined) return;
  repeating = setInterval(() => void runAutoSync(), AUTO_SYNC_INTERVAL_MS);
  if (isLocalOnly()) setAfterFlush(noteLocalP2pChange);
  void runAutoSync();
}

/** The after-flush listener of local-only mode. */
export function noteLocalP2pChange(): void {
  if (!isAutoSyncEnabled()) return;
  clearTimeout(debounce);
  debounce = setTimeout(() => {
    debounce = undefined;
    void runAutoSync();
  }, LOCAL_CHANGE_DEBOUNCE_MS);
}

/** One run over the listed peers, one at a time; a peer that fails is passed over. */
export async function runAutoSync(): Promise<void> {
  if (running || !isAutoSyncEnabled() || isPreviewGuarded()) return;
  running = true;
  try {
    for (const peer of await listLanPeers()) {
      try {
        await syncWithLanPeer(peer);
      } catch (error) {
        // The next run tries this peer again.
        console.warn(`LAN sync with ${peer.name} failed:`, error);
      }
    }
  } finally {
    running = false;
  }
}
