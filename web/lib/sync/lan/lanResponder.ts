import { getDeviceId } from '../../data/deviceId';
import { isPreviewGuarded } from '../../data/preview';
import { invoke, isDesktopShell, listen } from '../../desktop/native';
import { parseLanMessage } from './lanMessage';
import { createLanSession, type LanSyncSession } from './lanSession';
import { createLanSender } from './lanSender';
import { lanStoreAdapter } from './lanStore';

/** The payload of "p2p-message": one text frame of a peer connection. */
interface P2pMessagePayload {
  readonly conn_id: number;
  readonly message: string;
}

/**
 * Answers the connections other devices open to this one: a session per connection, made on its
 * first frame and dropped when it closes. The opening side closes the connection, never this one.
 */
export async function startLanResponder(): Promise<void> {
  if (!isDesktopShell()) return;
  const deviceId = await getDeviceId();
  const sessions = new Map<number, LanSyncSession>();

  await listen<P2pMessagePayload>('p2p-message', ({ payload }) => {
    // A past version is on show: nothing from a peer may change the workspace now.
    if (isPreviewGuarded()) return;
    const connId = payload.conn_id;
    let session = sessions.get(connId);
    if (session === undefined) {
      // Made before the frame is read, so even a first frame that does not parse opens it.
      const sender = createLanSender((text) => invoke('p2p_send', { connId, message: text }));
      session = createLanSession({ send: sender.send, close: () => {} }, lanStoreAdapter(deviceId, sender.room));
      session.done.catch(() => {});
      sessions.set(connId, session);
    }
    const message = parseLanMessage(payload.message);
    // The program reads no more from this peer until the session has room again.
    return message === null ? undefined : session.onMessage(message);
  });
  await listen<number>('p2p-closed', ({ payload: connId }) => {
    sessions.get(connId)?.onClose();
    sessions.delete(connId);
  });
}
