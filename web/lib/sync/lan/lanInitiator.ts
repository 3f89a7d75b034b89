import { getDeviceId } from '../../data/deviceId';
import { connectWebSocket } from '../../desktop/native';
import { parseLanMessage } from './lanMessage';
import { peerUrl, type PeerRecord } from './lanPeers';
import { createLanSession, type LanSyncResult, type LanSyncSession } from './lanSession';
import { createLanSender, SEND_WINDOW_CHARS } from './lanSender';
import { lanStoreAdapter } from './lanStore';

/** A peer that takes the connection and then stalls must not hold a sync for ever. */
export const LAN_SYNC_TIMEOUT_MS = 60_000;

/** One LAN sync with a peer over a connection this side opens; the connection closes on every outcome. */
export async function syncWithLanPeer(peer: PeerRecord): Promise<LanSyncResult> {
  const socket = await connectWebSocket(peerUrl(peer));
  const disconnect = () => void socket.disconnect().catch(() => {});
  let session: LanSyncSession | null = null;
  // Frames that come before the session exists wait for it, in order, and so does the close.
  // The promise settles once the session has room for more: until then the program reads no more.
  const early: ((session: LanSyncSession) => void)[] = [];
  const toSession = (deliver: (session: LanSyncSession) => Promise<void> | void): Promise<void> | void => {
    if (session) return deliver(session);
    return new Promise((resolve) => early.push((s) => resolve(deliver(s))));
  };
  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    toSession((s) => s.onClose());
  };
  socket.addListener((message) => {
    if (message.type === 'Text') {
      const parsed = parseLanMessage(message.data);
      if (parsed !== null) return toSession((s) => s.onMessage(parsed));
    } else if (message.type === 'Close') {
      end();
    }
    return undefined;
  });
  // A text that never left ends the exchange at once: the peer would wait for it until the limit.
  const sender = createLanSender((text) => socket.send(text), SEND_WINDOW_CHARS, () => {
    disconnect();
    end();
  });

  // The limit covers reading the device id too: storage that never answers must not hold the
  // sync (and the page's one-sync-at-a-time lock) for ever.
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timedOut = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error('LAN sync timed out')), LAN_SYNC_TIMEOUT_MS);
  });
  const run = async () => {
    const store = lanStoreAdapter(await getDeviceId(), sender.room);
    session = createLanSession(
      // The connection closes only once this side's last messages, its `bye` among them, are out.
      { send: (message) => sender.send(message), close: () => void sender.drained().then(disconnect) },
      store,
      'initiator',
    );
    for (const deliver of early.splice(0)) deliver(session);
    return session.done;
  };
  const running = run();
  // After a time-out the run is let go; its later failure concerns nobody.
  running.catch(() => {});
  try {
    const result = await Promise.race([running, timedOut]);
    await Promise.race([sender.drained(), timedOut]);
    return result;
  } finally {
    clearTimeout(timer);
    disconnect();
  }
}
