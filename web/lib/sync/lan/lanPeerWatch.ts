import { toast } from '../../../design-system';
import { m } from '../../../src/paraglide/messages.js';
import { isDesktopShell } from '../../desktop/native';
import { listLanPeers, peerKey } from './lanPeers';

export const PEER_POLL_MS = 5_000;

let repeating: ReturnType<typeof setInterval> | undefined;
/** Peer key to name, as of the last poll; null before the first. */
let lastListing: Map<string, string> | null = null;

/** Announces the devices that appear on or leave the network. */
export function watchLanPeers(): void {
  if (!isDesktopShell() || repeating !== undefined) return;
  repeating = setInterval(() => void pollLanPeers(), PEER_POLL_MS);
  void pollLanPeers();
}

export async function pollLanPeers(): Promise<void> {
  const listing = new Map<string, string>();
  for (const peer of await listLanPeers()) listing.set(peerKey(peer), peer.name);
  const previous = lastListing;
  lastListing = listing;
  // The first poll only learns who is there already.
  if (previous === null) return;
  for (const [key, name] of listing) if (!previous.has(key)) toast(m.sync_peer_arrived({ name }), 'info');
  for (const [key, name] of previous) if (!listing.has(key)) toast(m.sync_peer_left({ name }), 'info');
}
