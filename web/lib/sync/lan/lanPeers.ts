import { invoke, isDesktopShell } from '../../desktop/native';

/** One device of the native peer table, as `p2p_peers` lists it. */
export interface PeerRecord {
  readonly name: string;
  readonly kind: string;
  readonly addr: string;
  readonly port: number;
}

/**
 * The devices on the network, one per address and port; none outside the desktop shell or when
 * the listing fails. Two advertisements can lead to one place (a renamed device whose old record
 * is still cached, a host that advertises twice): that device is listed once, where it first
 * shows, under the later name.
 */
export async function listLanPeers(): Promise<PeerRecord[]> {
  if (!isDesktopShell()) return [];
  let peers: unknown;
  try {
    peers = await invoke<unknown>('p2p_peers');
  } catch {
    return [];
  }
  if (!Array.isArray(peers)) return [];
  const byKey = new Map<string, PeerRecord>();
  for (const peer of peers as PeerRecord[]) byKey.set(peerKey(peer), peer);
  return [...byKey.values()];
}

/** Peers are told apart by where they listen. */
export function peerKey(peer: PeerRecord): string {
  return `${peer.addr}:${peer.port}`;
}

/** The WebSocket address of a peer; an IPv6 address goes in brackets. */
export function peerUrl(peer: PeerRecord): string {
  const host = peer.addr.includes(':') ? `[${peer.addr}]` : peer.addr;
  return `ws://${host}:${peer.port}`;
}
