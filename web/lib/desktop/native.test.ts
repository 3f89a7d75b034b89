import { afterEach, describe, expect, it } from 'vitest';
import {
  connectWebSocket,
  invoke,
  listen,
  type WebSocketMessage,
} from './native';
import { installFakeBridge } from './testing/fakeBridge';

afterEach(() => Reflect.deleteProperty(window, '__native__'));

describe('invoke', () => {
  it('turns a text rejection into an Error with that text and passes others through', async () => {
    const detail = { code: 7 };
    installFakeBridge({
      'plugin:x|text': () => Promise.reject('connection not found'),
      'plugin:x|object': () => Promise.reject(detail),
      'plugin:x|ok': (args) => args?.['n'],
    });
    await expect(invoke('plugin:x|text')).rejects.toThrowError(new Error('connection not found'));
    await expect(invoke('plugin:x|object')).rejects.toBe(detail);
    await expect(invoke<number>('plugin:x|ok', { n: 3 })).resolves.toBe(3);
  });

  it('rejects outside the desktop program', async () => {
    await expect(invoke('plugin:x|ok')).rejects.toThrowError(/not available/);
  });
});

describe('listen', () => {
  it('is in place before the program agrees, and gone again when it refuses', async () => {
    const seen: unknown[] = [];
    const bridge = installFakeBridge({
      // The program emits as soon as it has agreed, before its answer reaches the page.
      'plugin:event|listen': () => {
        bridge.emit('ready', 'at once');
        return 1;
      },
    });
    const unlisten = await listen<string>('ready', ({ payload }) => seen.push(payload));
    expect(bridge.log).toEqual(['listen ready', 'invoke plugin:event|listen {"event":"ready"}']);
    bridge.emit('ready', 'a');
    unlisten();
    bridge.emit('ready', 'b');
    expect(seen).toEqual(['at once', 'a']);

    const refusing = installFakeBridge({
      'plugin:event|listen': () => Promise.reject('Command plugin:event|listen not allowed by ACL'),
    });
    await expect(listen('ready', (message) => seen.push(message.payload))).rejects.toThrowError('not allowed by ACL');
    refusing.emit('ready', 'after the refusal');
    expect(seen).toEqual(['at once', 'a']);
  });
});

describe('connectWebSocket', () => {
  function installSockets() {
    let next = 0;
    return installFakeBridge({
      'plugin:websocket|connect': () => ++next,
      'plugin:websocket|send': () => null,
      'plugin:event|listen': () => 1,
    });
  }

  it("routes each connection's messages to its own listeners, held until the first", async () => {
    const bridge = installSockets();
    const first = await connectWebSocket('ws://127.0.0.1:1/');
    const second = await connectWebSocket('ws://127.0.0.1:2/');
    bridge.emit('websocket://2', { type: 'Text', data: 'early' });

    const got: Record<number, WebSocketMessage[]> = { 1: [], 2: [] };
    first.addListener((message) => got[1]?.push(message));
    second.addListener((message) => got[2]?.push(message));
    bridge.emit('websocket://1', { type: 'Binary', data: [1, 2] });
    bridge.emit('websocket://2', { type: 'Close', data: { code: 1000, reason: '' } });
    // After its Close a connection hears nothing more.
    bridge.emit('websocket://2', { type: 'Text', data: 'late' });

    expect(got[1]).toEqual([{ type: 'Binary', data: [1, 2] }]);
    expect(got[2]).toEqual([
      { type: 'Text', data: 'early' },
      { type: 'Close', data: { code: 1000, reason: '' } },
    ]);
  });

  it("holds each message for the program until its listeners' promises have settled", async () => {
    const bridge = installSockets();
    const socket = await connectWebSocket('ws://127.0.0.1:1/');
    let finish!: () => void;
    socket.addListener(() => new Promise<void>((resolve) => (finish = resolve)));
    socket.addListener(() => Promise.reject(new Error('a listener that fails')));
    let handled = false;
    const [held] = bridge.emit('websocket://1', { type: 'Text', data: 'big' });
    void (held as Promise<unknown>).then(() => (handled = true));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(handled).toBe(false);
    finish();
    await held;
    expect(handled).toBe(true);
  });

  it('sends texts and closes with code 1000 on its own connection', async () => {
    const bridge = installSockets();
    await connectWebSocket('ws://127.0.0.1:1/');
    const socket = await connectWebSocket('ws://127.0.0.1:2/');
    await socket.send('hi');
    await socket.disconnect();
    const sent = 'invoke plugin:websocket|send ';
    expect(bridge.log.filter((line) => line.startsWith(sent))).toEqual([
      `${sent}{"id":2,"message":{"type":"Text","data":"hi"}}`,
      `${sent}{"id":2,"message":{"type":"Close","data":{"code":1000,"reason":""}}}`,
    ]);
  });
});
