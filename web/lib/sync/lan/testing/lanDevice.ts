import { IDBFactory } from 'fake-indexeddb';
import { fakeWebLocks, freshPage } from '../../../data/testing/freshPage';
import { parseLanMessage } from '../lanMessage';
import type { LanChannel, LanSyncSession } from '../lanSession';

/**
 * A device of its own: the data layer and the LAN sync modules over a storage of its own. Its
 * connection to storage is opened here, before the next device takes the page's IndexedDB.
 */
export async function lanDevice(name: string) {
  fakeWebLocks();
  freshPage(new IDBFactory());
  const modules = {
    ...(await import('../../../data/docStore')),
    ...(await import('../../../data/blobs')),
    ...(await import('../lanSession')),
    ...(await import('../lanStore')),
    commit: (await import('../../../data/commit')).commit,
    readDocRows: async (docId: string) => (await (await import('../../../data/docRows')).readDocRows([docId]))[0]!,
  };
  const db = await (await import('../../../data/db')).openDb();
  return { name, db, ...modules, store: modules.lanStoreAdapter(`${name}-device`) };
}

/** Everything one side sent, by type, in order. */
export type SentLog = string[];

/** How long the next message from one side waits before it is delivered, in milliseconds. */
export type LinkDelay = (from: 0 | 1) => number;

/**
 * Two channels joined in memory as a WebSocket joins them: what one side sends reaches the other
 * as frame text, in order per direction, each message after its own delay (none by default), so
 * the two directions interleave freely. A `close` from either side stops further sends and
 * reaches each session behind what was already on its way to it.
 */
export function joinSessions(delay: LinkDelay = () => 0): {
  channels: [LanChannel, LanChannel];
  attach: (a: LanSyncSession, b: LanSyncSession) => void;
  sent: [SentLog, SentLog];
} {
  const sessions: LanSyncSession[] = [];
  const sent: [SentLog, SentLog] = [[], []];
  let open = true;
  const inFlight: [Promise<void>, Promise<void>] = [Promise.resolve(), Promise.resolve()];
  // Sessions are attached before anything they send is delivered.
  const deliver = (from: 0 | 1, arrive: (to: LanSyncSession) => void) => {
    const wait = delay(from);
    inFlight[from] = inFlight[from]
      .then(() => new Promise((resolve) => setTimeout(resolve, wait)))
      .then(() => arrive(sessions[1 - from]!));
  };
  const channel = (side: 0 | 1): LanChannel => ({
    send(message) {
      if (!open) return;
      sent[side].push(message.t);
      const text = JSON.stringify(message);
      deliver(side, (peer) => {
        const parsed = parseLanMessage(text);
        if (parsed) peer.onMessage(parsed);
      });
    },
    close() {
      if (!open) return;
      open = false;
      deliver(side, (peer) => peer.onClose());
      deliver(side === 0 ? 1 : 0, (peer) => peer.onClose());
    },
  });
  return {
    channels: [channel(0), channel(1)],
    attach(a, b) {
      sessions.push(a, b);
    },
    sent,
  };
}
