import { lanMessageText, type LanMessage } from './lanMessage';

/**
 * How many characters of messages may be on their way at once, until the shell has written them
 * to the peer: room for two large blobs, so that the next one is made and handed over while the
 * shell still writes the last, and below the 64 MiB that the shell lets wait for one peer.
 */
export const SEND_WINDOW_CHARS = 32 * 1024 * 1024;

export interface LanSender {
  /** Queues a message; its text is made when it leaves, in the order given. */
  send(message: LanMessage): void;
  /** Settles once every message queued so far has been handed over (or failed to be). */
  drained(): Promise<void>;
  /**
   * Settles once no queued message waits for the window: the moment to make the next large one,
   * so that a burst of them is not all held at once before the first has gone.
   */
  room(): Promise<void>;
}

/**
 * Hands messages to `deliver` in order, with at most `window` characters of them on their way at
 * a time; `deliver` settles once the text has been written to the peer (both `p2p_send` and a
 * WebSocket's `send` answer then), so a peer that stops reading stops this sender too instead of
 * letting texts pile up in the shell. A session answers a wish for many blobs with a burst of
 * large messages; made and handed over all at once, each would be held several times over (its
 * text, the command call, the shell's copy) until the last had left. A delivery that fails, or
 * answers `false` (the shell refused the text or the connection is gone), calls `onLost` once:
 * a message missing from the middle of an exchange would leave the peer waiting for it.
 */
export function createLanSender(
  deliver: (text: string) => Promise<unknown>,
  window = SEND_WINDOW_CHARS,
  onLost: () => void = () => {},
): LanSender {
  const waiting: LanMessage[] = [];
  const drainWaiters: (() => void)[] = [];
  const roomWaiters: (() => void)[] = [];
  let inFlight = 0;
  let pending = 0;
  let lost = false;
  const lose = () => {
    if (lost) return;
    lost = true;
    onLost();
  };

  const settleDrained = () => {
    if (pending > 0) return;
    for (const resolve of drainWaiters.splice(0)) resolve();
  };

  // The text of the next message, made once it is next in line.
  let next: string | null = null;
  const settleRoom = () => {
    if (waiting.length > 0) return;
    for (const resolve of roomWaiters.splice(0)) resolve();
  };
  const pump = () => {
    while (waiting.length > 0) {
      next ??= lanMessageText(waiting[0]!);
      const text = next;
      // One message always goes, however large, so that nothing waits for ever.
      if (inFlight > 0 && inFlight + text.length > window) return;
      waiting.shift();
      next = null;
      settleRoom();
      const size = text.length;
      inFlight += size;
      void deliver(text)
        .then(
          (answer) => {
            if (answer === false) lose();
          },
          lose,
        )
        .finally(() => {
          inFlight -= size;
          pending -= 1;
          pump();
          settleDrained();
        });
    }
  };

  return {
    send(message) {
      pending += 1;
      waiting.push(message);
      pump();
    },
    drained() {
      return new Promise((resolve) => {
        drainWaiters.push(resolve);
        settleDrained();
      });
    },
    room() {
      return new Promise((resolve) => {
        roomWaiters.push(resolve);
        settleRoom();
      });
    },
  };
}
