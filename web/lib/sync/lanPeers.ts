import { invoke, isDesktopShell } from '../desktop/native';

/** One device of the native peer table, as `p2p_peers` lists it. */
export interface PeerRecord {
  readonly name: string;
  readonly kind: string;
  readonly addr: string;
  readonly port: number;
}

/** The devices on the network; none outside the desktop shell or when the listing fails. */
export async function listLanPeers(): Promise<PeerRecord[]> {
  if (!isDesktopShell()) return [];
  try {
    const peers = await invoke<unknown>('p2p_peers');
    return Array.isArray(peers) ? (peers as PeerRecord[]) : [];
  } catch {
    return [];
  }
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
