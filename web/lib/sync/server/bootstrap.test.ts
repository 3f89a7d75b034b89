import { LoroDoc } from 'loro-crdt';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { toBase64 } from '../../base64';
import { FakeSyncServer } from './testing/fakeSyncServer';
import { syncPage } from './testing/page';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** A page whose data accesses wait for the bootstrap, as the boot wires them. */
async function bootingPage(server?: FakeSyncServer, storage?: Awaited<ReturnType<typeof syncPage>>['storage']) {
  const p = await syncPage(server, storage);
  const workspace = await import('../../data/workspace');
  workspace.setDataAccessGate(p.syncBootstrap);
  const { setUnauthorizedHandler } = await import('../../server/api');
  const signOut = vi.fn();
  setUnauthorizedHandler(signOut);
  return { ...p, ...workspace, signOut };
}

const asked = (server: FakeSyncServer) => server.requests.filter((r) => r.path === '/api/sync/manifest').length;

describe('syncBootstrap', () => {
  it('after a 401 signs nobody out, lets the data access go on and asks again at the next access', async () => {
    const p = await bootingPage();
    p.server.failWith = (request) => (request.path === '/api/sync/manifest' ? 401 : undefined);

    await p.workspaceDoc();
    expect(p.signOut).not.toHaveBeenCalled();
    expect(await p.readMeta('bootstrapped')).toBeUndefined();
    await p.attemptsDoc();
    expect(asked(p.server)).toBe(2);
  });

  it('with an empty manifest starts the engine without a second run and writes the flag', async () => {
    const p = await bootingPage();
    await p.workspaceDoc();
    await p.runServerSync();
    // The bootstrap's manifest, the run that the start queued, and ours: no run of its own.
    expect(asked(p.server)).toBe(3);
    expect(await p.readMeta('bootstrapped')).toBe(true);
    expect(Object.keys((await p.readMeta('peerRegistry')) as object)).toEqual(['700000000000001']);
  });

  it('brings the server\'s documents in before the first data access goes on', async () => {
    const server = new FakeSyncServer();
    const other = new LoroDoc();
    other.getMap('courses').set('fromServer', 1);
    server.docs.set('workspace', [toBase64(other.export({ mode: 'update' }))]);
    const p = await bootingPage(server);

    expect((await p.workspaceDoc()).getMap('courses').toJSON()).toEqual({ fromServer: 1 });
    expect(asked(p.server)).toBe(3);
    expect(await p.readMeta('bootstrapped')).toBe(true);
  });

  it('on a device that bootstrapped before starts at once, without waiting for the server', async () => {
    const first = await bootingPage();
    await first.workspaceDoc();
    await first.runServerSync();
    const p = await bootingPage(new FakeSyncServer(), first.storage);
    p.server.hanging = true;

    await p.workspaceDoc();
    expect(asked(p.server)).toBe(1);
  });

  it('gives up on a server that never answers after 30 s, and the data access goes on', async () => {
    const p = await bootingPage();
    p.server.hanging = true;
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let done = false;
    const asking = p.server.nextRequest();
    const access = p.workspaceDoc().then(() => (done = true));
    await asking;

    await vi.advanceTimersByTimeAsync(29_999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await access;
    expect(await p.readMeta('bootstrapped')).toBeUndefined();
  });

  it('keeps a storage failure: every later access fails with it', async () => {
    const p = await bootingPage();
    const deviceId = await import('../../data/deviceId');
    vi.spyOn(deviceId, 'getDeviceId').mockRejectedValue(new Error('storage gone'));
    await expect(p.workspaceDoc()).rejects.toThrow('storage gone');
    await expect(p.attemptsDoc()).rejects.toThrow('storage gone');
  });
});
