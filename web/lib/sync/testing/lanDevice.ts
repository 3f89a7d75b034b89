import { IDBFactory } from 'fake-indexeddb';
import { fakeWebLocks, freshPage } from '../../data/testing/freshPage';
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
    ...(await import('../../data/docStore')),
    ...(await import('../../data/blobs')),
    ...(await import('../lanSession')),
    ...(await import('../lanStore')),
    commit: (await import('../../data/commit')).commit,
  };
  const db = await (await import('../../data/db')).openDb();
  return { name, db, ...modules, store: modules.lanStoreAdapter(`${name}-device`) };
}

/** Everything one side sent, by type, in order. */
export type SentLog = string[];

/**
 * Two channels joined in memory: what one side sends reaches the other as frame text, one
 * delivery at a time; a `close` from either side ends the link and tells both sessions.
 */
export function joinSessions(): {
  channels: [LanChannel, LanChannel];
  attach: (a: LanSyncSession, b: LanSyncSession) => void;
  sent: [SentLog, SentLog];
} {
  const sessions: LanSyncSession[] = [];
  const sent: [SentLog, SentLog] = [[], []];
  let open = true;
  const channel = (side: 0 | 1): LanChannel => ({
    send(message) {
      if (!open) return;
      sent[side].push(message.t);
      const text = JSON.stringify(message);
      // Sessions are attached before anything they send is delivered.
      setTimeout(() => {
        const parsed = parseLanMessage(text);
        if (open && parsed) sessions[1 - side]!.onMessage(parsed);
      });
    },
    close() {
      if (!open) return;
      open = false;
      setTimeout(() => sessions.forEach((session) => session.onClose()));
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
