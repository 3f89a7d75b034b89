// LAN sync: the session over one peer connection and the driver that runs sessions on both
// ends of the peer link, inside the desktop shell.
export { startAutoSync, noteLocalP2pChange } from './lanAutoSync';
export { syncWithLanPeer } from './lanInitiator';
export { listLanPeers, peerKey, type PeerRecord } from './lanPeers';
export { watchLanPeers } from './lanPeerWatch';
export { startLanResponder } from './lanResponder';
export type { LanSyncResult } from './lanSession';
