// Typed access to the desktop program's bridge, `window.__native__`, which it injects into
// every page before any page script runs. A browser has no bridge: check isDesktopShell().
export { isDesktopShell } from './desktopShell';

export interface NativeEvent<T> {
  event: string;
  payload: T;
}

/** The bridge object as the desktop program injects it. */
export interface NativeBridge {
  /** Resolves with the command's answer; rejects with its rejection value (mostly a text). */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /**
   * Registers with the page only; returns the function that removes the handler. A promise the
   * handler returns holds the program's count of what waits for the page until it settles.
   */
  listen(event: string, handler: (event: NativeEvent<unknown>) => unknown): () => void;
}

declare global {
  interface Window {
    readonly __native__?: NativeBridge;
  }
}

function bridge(): NativeBridge {
  const native = window.__native__;
  if (!native) throw new Error('the desktop bridge is not available in this page');
  return native;
}

/** Calls a command of the desktop program; a text rejection arrives as an Error with that text. */
export async function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return (await bridge().invoke(command, args)) as T;
  } catch (error) {
    throw typeof error === 'string' ? new Error(error) : error;
  }
}

/**
 * Listens to an event of the desktop program; resolves with the function that stops listening.
 * The handler is in place before the program is asked, since the program emits from the moment
 * it agrees and an event in between would be lost; when it refuses, the handler goes again.
 * Peer messages that came before anyone listened are handed to the first handler, in order. The
 * program reads no more from a peer while the page has not handled 64 MiB of its messages: a
 * handler that queues work of its own returns a promise that settles once that work is done.
 */
export async function listen<T>(
  event: string,
  handler: (event: NativeEvent<T>) => unknown,
): Promise<() => void> {
  const unlisten = bridge().listen(event, (message) => handler(message as NativeEvent<T>));
  try {
    await invoke('plugin:event|listen', { event });
  } catch (error) {
    unlisten();
    throw error;
  }
  return unlisten;
}

export type WebSocketMessage =
  | { type: 'Text'; data: string }
  | { type: 'Binary'; data: number[] }
  | { type: 'Ping'; data: number[] }
  | { type: 'Pong'; data: number[] }
  | { type: 'Close'; data: { code: number; reason: string } | null };

export interface NativeWebSocket {
  readonly id: number;
  /**
   * Receives every message from now on; the first listener also gets those that came before
   * it. The last message is always a Close. Returns the function that removes the listener.
   * A promise the listener returns holds the program's count of what waits for the page until
   * it settles, as for `listen`.
   */
  addListener(listener: (message: WebSocketMessage) => unknown): () => void;
  /**
   * Resolves once the text is written; rejects when the connection ends first, or when more than
   * 64 MiB already wait to be written (await each send, or keep a window below that).
   */
  send(text: string): Promise<void>;
  /**
   * Closes normally (code 1000); resolves once the closing handshake is done. A peer that does
   * not read or answer has 10 s, then the connection is closed all the same.
   */
  disconnect(): Promise<void>;
}

/** Opens a WebSocket connection (ws: only) through the desktop program. */
export async function connectWebSocket(url: string): Promise<NativeWebSocket> {
  const id = await invoke<number>('plugin:websocket|connect', { url });
  const event = `websocket://${id}`;
  const listeners = new Set<(message: WebSocketMessage) => unknown>();
  let held: WebSocketMessage[] | null = [];

  // Registered before this function yields, so that a message the server sends at once is not
  // lost while the permission call below travels.
  const unlisten = bridge().listen(event, ({ payload }) => {
    const message = payload as WebSocketMessage;
    if (message.type === 'Close') unlisten();
    if (held) {
      held.push(message);
      return undefined;
    }
    const pending: unknown[] = [];
    for (const listener of [...listeners]) {
      try {
        pending.push(listener(message));
      } catch (error) {
        console.error(error);
      }
    }
    return Promise.allSettled(pending);
  });

  const send = async (message: WebSocketMessage) => {
    await invoke<null>('plugin:websocket|send', { id, message });
  };
  const socket: NativeWebSocket = {
    id,
    addListener(listener) {
      listeners.add(listener);
      const earlier = held ?? [];
      held = null;
      for (const message of earlier) listener(message);
      return () => {
        listeners.delete(listener);
      };
    },
    send: (text) => send({ type: 'Text', data: text }),
    disconnect: () => send({ type: 'Close', data: { code: 1000, reason: '' } }),
  };

  try {
    await invoke('plugin:event|listen', { event });
  } catch (error) {
    unlisten();
    await socket.disconnect().catch(() => undefined);
    throw error;
  }
  return socket;
}
