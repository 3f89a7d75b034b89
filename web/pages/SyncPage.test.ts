import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../lib/desktop/testing/fakeBridge';
import type { LanSyncResult, PeerRecord } from '../lib/sync/lan/lanSync';

const lan = vi.hoisted(() => ({
  listLanPeers: vi.fn<() => Promise<PeerRecord[]>>(),
  syncWithLanPeer: vi.fn<(peer: PeerRecord) => Promise<LanSyncResult>>(),
  startAutoSync: vi.fn<() => void>(),
}));
vi.mock('../lib/sync/lan/lanSync', async (importOriginal) => ({ ...(await importOriginal<object>()), ...lan }));

const { default: SyncPage } = await import('./SyncPage.svelte');

const peer = (name: string, kind: string, port = 4100): PeerRecord => ({ name, kind, addr: '10.0.0.2', port });

let page: Record<string, unknown> | undefined;

function open(): void {
  page = mount(SyncPage, { target: document.body });
  flushSync();
}

async function settled(): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve));
  flushSync();
}

const rows = () => [...document.querySelectorAll('.peers li')];
const buttons = () => [...document.querySelectorAll<HTMLButtonElement>('main button')];
const text = (selector: string) => document.querySelector(selector)?.textContent?.trim() ?? null;

beforeEach(() => {
  Object.defineProperty(window, '__native__', { value: {}, configurable: true });
  lan.listLanPeers.mockResolvedValue([peer('Ana', 'desktop'), peer('Bo', 'tablet', 4200), peer('Cy', 'fridge', 4300)]);
});

afterEach(() => {
  if (page) unmount(page);
  page = undefined;
  document.body.innerHTML = '';
  Reflect.deleteProperty(window, '__native__');
  localStorage.clear();
  vi.useRealTimers();
  vi.clearAllMocks();
});

describe('SyncPage in the desktop shell', () => {
  it('lists the peers with the icon of their kind, a monitor for any other', async () => {
    open();
    await settled();
    expect(rows().map((row) => row.textContent?.replace(/\s+/g, ' ').trim())).toEqual(['Ana Sync', 'Bo Sync', 'Cy Sync']);
    expect(rows().map((row) => row.querySelector('svg')?.getAttribute('class')?.match(/lucide-(monitor|tablet|smartphone)\b/)?.[1])).toEqual([
      'monitor',
      'tablet',
      'monitor',
    ]);
  });

  it('shows the counts of a sync, one sync at a time, every button held meanwhile', async () => {
    let finish!: (result: LanSyncResult) => void;
    lan.syncWithLanPeer.mockImplementation(() => new Promise((resolve) => (finish = resolve)));
    open();
    await settled();

    buttons()[0]!.click();
    flushSync();
    expect(text('[data-testid="sync-status"]')).toBe('Syncing with Ana…');
    expect(rows()[0]!.textContent).toContain('Syncing…');
    expect(buttons().every((button) => button.disabled)).toBe(true);
    buttons()[1]!.click();
    expect(lan.syncWithLanPeer).toHaveBeenCalledTimes(1);

    finish({ docsSent: 2, blobsSent: 1, docsReceived: 0, blobsReceived: 3, blobsTooLarge: 0 });
    await settled();
    expect(text('[data-testid="sync-status"]')).toBe('Synced. Sent 3, received 3.');
    expect(buttons().some((button) => button.disabled)).toBe(false);
  });

  it('names the files too large to travel beside the counts', async () => {
    lan.syncWithLanPeer.mockResolvedValue({ docsSent: 4, blobsSent: 3, docsReceived: 1, blobsReceived: 0, blobsTooLarge: 1 });
    open();
    await settled();
    buttons()[0]!.click();
    await settled();
    expect(text('[data-testid="sync-status"]')).toBe('Synced. Sent 7, received 1. 1 file(s) above about 48 MB could not travel between the devices.');
  });

  it('lists a device that two advertisements place at one address and port, and syncs with it', async () => {
    const { listLanPeers } = await vi.importActual<typeof import('../lib/sync/lan/lanSync')>('../lib/sync/lan/lanSync');
    lan.listLanPeers.mockImplementation(listLanPeers);
    installFakeBridge({ p2p_peers: () => [peer('Ana', 'desktop'), peer('Ana (old name)', 'desktop'), peer('Bo', 'tablet', 4200)] });
    lan.syncWithLanPeer.mockResolvedValue({ docsSent: 1, blobsSent: 0, docsReceived: 0, blobsReceived: 0, blobsTooLarge: 0 });
    open();
    await settled();
    expect(rows().map((row) => row.querySelector('.name')?.textContent)).toEqual(['Ana (old name)', 'Bo']);
    buttons()[0]!.click();
    await settled();
    expect(lan.syncWithLanPeer).toHaveBeenCalledWith(peer('Ana (old name)', 'desktop'));
    expect(text('[data-testid="sync-status"]')).toBe('Synced. Sent 1, received 0.');
  });

  it('shows a failure in the alert and clears the status line', async () => {
    lan.syncWithLanPeer.mockRejectedValue(new Error('LAN sync timed out'));
    open();
    await settled();
    buttons()[2]!.click();
    await settled();
    expect(text('[role="alert"]')).toBe('Error: LAN sync timed out');
    expect(text('[data-testid="sync-status"]')).toBeNull();
  });

  it('loads the list again every 5 s until the page closes', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    open();
    expect(lan.listLanPeers).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(lan.listLanPeers).toHaveBeenCalledTimes(3);
    unmount(page!);
    page = undefined;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(lan.listLanPeers).toHaveBeenCalledTimes(3);
  });
});

describe('SyncPage in a browser', () => {
  it('loads nothing by itself; the switch stores the setting and asks auto-sync to start', async () => {
    Reflect.deleteProperty(window, '__native__');
    lan.listLanPeers.mockResolvedValue([]);
    open();
    await settled();
    expect(lan.listLanPeers).not.toHaveBeenCalled();
    expect(text('.meta')).toBe('No device found on this network yet.');

    const checkbox = document.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    expect(checkbox.checked).toBe(false);
    checkbox.click();
    flushSync();
    expect(localStorage.getItem('velmora.autoSync')).toBe('1');
    expect(lan.startAutoSync).toHaveBeenCalledTimes(1);
    checkbox.click();
    flushSync();
    expect(localStorage.getItem('velmora.autoSync')).toBeNull();
    expect(lan.startAutoSync).toHaveBeenCalledTimes(1);
  });
});
