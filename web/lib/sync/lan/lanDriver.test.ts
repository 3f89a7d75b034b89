import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeWebLocks, freshPage } from '../../data/testing/freshPage';
import type { PeerRecord } from './lanPeers';
import { installFakeBridge } from '../../desktop/testing/fakeBridge';

// Storage and the CRDT library can take well over vi.waitFor's default second on a loaded machine.
const SLOW_MACHINE = { timeout: 10_000 };

const peer = (addr: string, port = 4100, name = `Laptop ${addr}`): PeerRecord => ({ name, kind: 'desktop', addr, port });

/** Modules loaded afresh, so that the driver's timers and tables start empty. */
async function driver() {
  fakeWebLocks();
  freshPage();
  return {
    ...(await import('./lanSync')),
    ...(await import('./lanAutoSync')),
    ...(await import('./lanPeerWatch')),
    ...(await import('./lanPeers')),
    setPreviewGuard: (await import('../../data/preview')).setPreviewGuard,
    toasts: (await import('../../../design-system/toast.svelte')).toasts,
  };
}

/**
 * A bridge whose sockets connect (or refuse by URL) and record what is sent on them; with
 * `refuseTexts`, the shell refuses every text, as it does with too much waiting to be written.
 */
function socketBridge(peers: PeerRecord[], refused: string[] = [], { refuseTexts = false } = {}) {
  let next = 0;
  const sent: { id: number; message: { type: string; data: unknown } }[] = [];
  const bridge = installFakeBridge({
    p2p_peers: () => peers,
    p2p_send: () => true,
    'plugin:event|listen': () => 1,
    'plugin:websocket|connect': (args) => {
      if (refused.includes(args?.url as string)) throw 'Connection refused (os error 111)';
      return ++next;
    },
    'plugin:websocket|send': (args) => {
      sent.push(args as (typeof sent)[number]);
      if (refuseTexts && (args as (typeof sent)[number]).message.type === 'Text') throw 'too much waits to be written';
      return null;
    },
  });
  const textsOn = (id: number) =>
    sent.filter((s) => s.id === id && s.message.type === 'Text').map((s) => JSON.parse(s.message.data as string).t);
  const closes = (id: number) => sent.filter((s) => s.id === id && s.message.type === 'Close').length;
  return { ...bridge, sent, textsOn, closes };
}

beforeEach(() => {
  localStorage.setItem('velmora.autoSync', '1');
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  localStorage.clear();
  Reflect.deleteProperty(window, '__native__');
});

describe('peerUrl', () => {
  it.each([
    ['192.168.1.20', 'ws://192.168.1.20:4100'],
    ['fe80::1c2d', 'ws://[fe80::1c2d]:4100'],
    ['laptop.local', 'ws://laptop.local:4100'],
  ])('reaches %s at %s', async (addr, url) => {
    const d = await driver();
    expect(d.peerUrl(peer(addr))).toBe(url);
  });
});

describe('syncWithLanPeer', () => {
  it('fails after 60 s with a peer that never answers, and closes the connection', async () => {
    const d = await driver();
    const bridge = socketBridge([]);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const outcome = d.syncWithLanPeer(peer('10.0.0.2')).catch((error: unknown) => error);
    await vi.waitFor(() => expect(bridge.textsOn(1)).toEqual(['hello']), SLOW_MACHINE);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await outcome).toEqual(new Error('LAN sync timed out'));
    expect(bridge.closes(1)).toBeGreaterThan(0);
  });

  it('fails after 60 s when storage never answers, and closes the connection', async () => {
    vi.doMock('../../data/deviceId', () => ({ getDeviceId: () => new Promise<string>(() => {}) }));
    try {
      const d = await driver();
      const bridge = socketBridge([]);
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      const outcome = d.syncWithLanPeer(peer('10.0.0.2')).catch((error: unknown) => error);
      await vi.waitFor(() => expect(bridge.called('plugin:websocket|connect')).toHaveLength(1), SLOW_MACHINE);
      await vi.advanceTimersByTimeAsync(60_000);
      expect(await outcome).toEqual(new Error('LAN sync timed out'));
      expect(bridge.textsOn(1)).toEqual([]);
      expect(bridge.closes(1)).toBeGreaterThan(0);
    } finally {
      vi.doUnmock('../../data/deviceId');
    }
  });

  it('hands frames that came before the session to it, in order', async () => {
    const d = await driver();
    const bridge = socketBridge([]);
    const outcome = d.syncWithLanPeer(peer('10.0.0.2'));
    // The peer speaks the moment the connection is there, before this side has its session.
    await vi.waitFor(() => expect(bridge.called('plugin:event|listen')).toContainEqual({ event: 'websocket://1' }), SLOW_MACHINE);
    for (const t of ['hello', 'blob-have', 'blob-want', 'bye']) {
      const data = JSON.stringify(t === 'hello' ? { t, docs: [] } : t.startsWith('blob') ? { t, hashes: [] } : { t });
      bridge.emit('websocket://1', { type: 'Text', data });
    }
    expect(await outcome).toEqual({ docsReceived: 0, blobsReceived: 0, docsSent: 0, blobsSent: 0, blobsTooLarge: 0 });
    expect(bridge.textsOn(1)).toEqual(['hello', 'blob-have', 'blob-want', 'bye']);
    expect(bridge.closes(1)).toBeGreaterThan(0);
  });
});

describe('syncWithLanPeer with a peer that breaks off', () => {
  const text = (message: object) => ({ type: 'Text', data: JSON.stringify(message) });
  it.each<[string, object[]]>([
    ['closes at once', [{ type: 'Close', data: { code: 1000, reason: '' } }]],
    ['closes after its hello', [text({ t: 'hello', docs: [] }), { type: 'Close', data: { code: 1000, reason: '' } }]],
    ['drops the connection after our blob-want', [text({ t: 'hello', docs: [] }), text({ t: 'blob-have', hashes: ['f'.repeat(64)] }), { type: 'Close', data: null }]],
  ])('fails with "LAN sync interrupted" when the peer %s', async (_, messages) => {
    const d = await driver();
    const bridge = socketBridge([]);
    const outcome = d.syncWithLanPeer(peer('10.0.0.2')).catch((error: unknown) => error);
    await vi.waitFor(() => expect(bridge.called('plugin:event|listen')).toContainEqual({ event: 'websocket://1' }), SLOW_MACHINE);
    for (const message of messages) bridge.emit('websocket://1', message);
    expect(await outcome).toEqual(new Error('LAN sync interrupted'));
    expect(bridge.closes(1)).toBeGreaterThan(0);
  });

  it('fails with "LAN sync interrupted" at once, and closes, when the shell refuses one of its texts', async () => {
    const d = await driver();
    const bridge = socketBridge([], [], { refuseTexts: true });
    const outcome = d.syncWithLanPeer(peer('10.0.0.2')).catch((error: unknown) => error);
    expect(await outcome).toEqual(new Error('LAN sync interrupted'));
    expect(bridge.closes(1)).toBeGreaterThan(0);
  });

  it('fails with "LAN sync interrupted" when the peer closes before this side has its session', async () => {
    const deviceId: { give?: (id: string) => void } = {};
    vi.doMock('../../data/deviceId', () => ({ getDeviceId: () => new Promise<string>((resolve) => (deviceId.give = resolve)) }));
    try {
      const d = await driver();
      const bridge = socketBridge([]);
      const outcome = d.syncWithLanPeer(peer('10.0.0.2')).catch((error: unknown) => error);
      await vi.waitFor(() => expect(deviceId.give).toBeDefined(), SLOW_MACHINE);
      bridge.emit('websocket://1', text({ t: 'hello', docs: [] }));
      bridge.emit('websocket://1', { type: 'Close', data: { code: 1000, reason: '' } });
      deviceId.give!('a-device');
      expect(await outcome).toEqual(new Error('LAN sync interrupted'));
    } finally {
      vi.doUnmock('../../data/deviceId');
    }
  });
});

describe('listLanPeers', () => {
  it('lists a device advertised twice at one address and port once, under the later name, beside every other', async () => {
    const d = await driver();
    installFakeBridge({ p2p_peers: () => [peer('10.0.0.2', 4100, 'Old name'), peer('10.0.0.3'), peer('10.0.0.2', 4100, 'New name'), peer('10.0.0.2', 4200)] });
    expect((await d.listLanPeers()).map((p) => `${p.name}@${d.peerKey(p)}`)).toEqual([
      'New name@10.0.0.2:4100',
      'Laptop 10.0.0.3@10.0.0.3:4100',
      'Laptop 10.0.0.2@10.0.0.2:4200',
    ]);
  });
});

describe('auto-sync', () => {
  it('logs a peer that refuses and goes on with the next', async () => {
    const d = await driver();
    const bridge = socketBridge([peer('10.0.0.2'), peer('10.0.0.3')], ['ws://10.0.0.2:4100']);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const run = d.runAutoSync();
    await vi.waitFor(() => expect(bridge.called('plugin:websocket|connect')).toHaveLength(2), SLOW_MACHINE);
    await vi.advanceTimersByTimeAsync(60_000);
    await run;
    expect(bridge.called('plugin:websocket|connect')).toEqual([{ url: 'ws://10.0.0.2:4100' }, { url: 'ws://10.0.0.3:4100' }]);
    expect(warn.mock.calls.map(([text, error]) => `${text} ${String(error)}`)).toEqual([
      'LAN sync with Laptop 10.0.0.2 failed: Error: Connection refused (os error 111)',
      'LAN sync with Laptop 10.0.0.3 failed: Error: LAN sync timed out',
    ]);
    warn.mockRestore();
  });

  it('logs a sync that a peer broke off, and tries that peer again at the next run', async () => {
    const d = await driver();
    const bridge = socketBridge([peer('10.0.0.2')]);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    for (const id of [1, 2]) {
      const run = d.runAutoSync();
      await vi.waitFor(() => expect(bridge.textsOn(id)).toEqual(['hello']), SLOW_MACHINE);
      bridge.emit(`websocket://${id}`, { type: 'Close', data: null });
      await run;
    }
    expect(warn.mock.calls.map(([text, error]) => `${text} ${String(error)}`)).toEqual(
      Array(2).fill('LAN sync with Laptop 10.0.0.2 failed: Error: LAN sync interrupted'),
    );
    warn.mockRestore();
  });

  it('runs once, 2 s after the last of several local writes; not at all when off', async () => {
    const d = await driver();
    const bridge = socketBridge([]);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    for (let i = 0; i < 3; i++) {
      d.noteLocalP2pChange();
      await vi.advanceTimersByTimeAsync(1_500);
    }
    expect(bridge.called('p2p_peers')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(500);
    expect(bridge.called('p2p_peers')).toHaveLength(1);

    localStorage.removeItem('velmora.autoSync');
    d.noteLocalP2pChange();
    await vi.advanceTimersByTimeAsync(5_000);
    await d.runAutoSync();
    expect(bridge.called('p2p_peers')).toHaveLength(1);
  });

  it('starts one timer however often it is started, and runs nothing during a preview', async () => {
    const d = await driver();
    const bridge = socketBridge([]);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    d.startAutoSync();
    d.startAutoSync();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(bridge.called('p2p_peers')).toHaveLength(2);
    d.setPreviewGuard(true);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(bridge.called('p2p_peers')).toHaveLength(2);
    d.setPreviewGuard(false);
  });
});

describe('the responder', () => {
  it('drops frames during a preview; after it, a first frame that does not parse still opens a session', async () => {
    const d = await driver();
    const bridge = socketBridge([]);
    await d.startLanResponder();
    d.setPreviewGuard(true);
    bridge.emit('p2p-message', { conn_id: 1, message: '{"t":"hello","docs":[]}' });
    d.setPreviewGuard(false);
    bridge.emit('p2p-message', { conn_id: 2, message: 'not json' });
    await vi.waitFor(() => expect(bridge.called('p2p_send')).toHaveLength(1), SLOW_MACHINE);
    const [send] = bridge.called('p2p_send');
    expect(send!.connId).toBe(2);
    expect(JSON.parse(send!.message as string)).toMatchObject({ t: 'hello', protocol: 1, docs: [] });
  });
});

describe('a connection whose session is full', () => {
  it.each([
    ['the responder', 'p2p-message', (text: string) => ({ conn_id: 1, message: text })],
    ['the opening side', 'websocket://1', (text: string) => ({ type: 'Text', data: text })],
  ])('is held for the program by %s until the session has stored what it holds', async (side, event, frame) => {
    const d = await driver();
    const bridge = socketBridge([]);
    const { HELD_CHARS } = await import('./lanSession');
    // The blob write goes on until the test lets it end.
    const { blobs } = await import('../../data/blobs');
    let endWrite!: () => void;
    const writing = new Promise<void>((resolve) => {
      vi.spyOn(blobs, 'putVerified').mockImplementation(async () => {
        resolve();
        await new Promise<void>((end) => (endWrite = end));
        return true;
      });
    });
    if (side === 'the responder') await d.startLanResponder();
    else void d.syncWithLanPeer(peer('10.0.0.2')).catch(() => {});
    await vi.waitFor(() => expect(bridge.called('plugin:event|listen')).toContainEqual({ event }), SLOW_MACHINE);

    const full = JSON.stringify({ t: 'blob-data', hash: 'f'.repeat(64), mime: 'application/pdf', bytes: 'A'.repeat(HELD_CHARS) });
    const [big] = bridge.emit(event, frame(full));
    const [small] = bridge.emit(event, frame('{"t":"doc-request"}'));
    const settled: string[] = [];
    for (const [name, held] of [['big', big], ['small', small]] as const) void Promise.resolve(held).then(() => settled.push(name));
    await writing;
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(settled).toEqual([]);
    endWrite();
    await Promise.all([big, small]);
    expect(settled).toEqual(['big', 'small']);
  }, 30_000);
});

describe('the peer watch', () => {
  it('is silent at the first poll, then announces departures and arrivals, a new port as both', async () => {
    const d = await driver();
    const listing: PeerRecord[] = [peer('10.0.0.2', 4100, 'Ana'), peer('10.0.0.3', 4100, 'Bo')];
    installFakeBridge({ p2p_peers: () => listing });
    const texts = () => d.toasts.items.map((item) => [item.text, item.tone]);
    const before = texts().length;

    await d.pollLanPeers();
    expect(texts().slice(before)).toEqual([]);
    listing.splice(1, 1);
    await d.pollLanPeers();
    expect(texts().slice(before)).toEqual([['Bo left the network.', 'info']]);
    listing[0] = peer('10.0.0.2', 4200, 'Ana');
    await d.pollLanPeers();
    expect(texts().slice(before + 1)).toEqual([
      ['Ana is on the network.', 'info'],
      ['Ana left the network.', 'info'],
    ]);
  });
});
