import { LoroMap, type LoroDoc } from 'loro-crdt';
import { err, ok, type Result } from 'neverthrow';
import { commit } from './commit';
import { commitMessage } from './commitMessage';
import { dataError, type DataError } from './dataError';
import { deviceKind, type DeviceKind } from './deviceKind';
import { setLoadedPeerId } from './docStore';
import { newId } from '../ids';
import { readMeta, writeMeta, writeMetaEntries } from './meta';
import { pagePeer, takeNewDeviceId, type PagePeer } from './pagePeer';
import { peerIdFor } from './peerId';
import { registerOwnPeer } from './peerRegistry';
import { isPreviewGuarded } from './preview';
import { devices, workspaceDoc } from './workspace';
import { invoke, isDesktopShell } from '../desktop/native';

const BOOT_TOKEN_KEY = 'bootToken';
/** The token this boot is about to publish, stored before the workspace can hold it. */
const NEXT_BOOT_TOKEN_KEY = 'bootTokenNext';
/** A browser's name, and the desktop's when the shell cannot tell its own. */
const DEVICE_NAME = 'Velmora device';

/**
 * Records this page's peer in the workspace's `devices` map with a fresh boot token: the device's
 * own peer, or, in a page that writes as a peer of its own beside another page of this storage,
 * that peer, which also enters the peer registry under this device's name. Run once at boot; the
 * caller ignores its failures.
 */
export async function publishDeviceIdentity(): Promise<Result<void, DataError>> {
  if (isPreviewGuarded()) return ok(undefined);
  try {
    const doc = await workspaceDoc();
    const claimed = await pagePeer();
    const kind = deviceKind();
    const name = await deviceName();
    if (!claimed.ownsDevicePeer) {
      await registerOwnPeer(claimed.peerId, { name, kind, deviceId: claimed.deviceId });
      return await publishEntry(doc, claimed.peerId, name, kind, newId());
    }
    const { peer, confirmedToken } = await ensureOwnDeviceId(doc, claimed);
    const bootToken = newId();
    if (!peer.ownsDevicePeer) return await publishEntry(doc, peer.peerId, name, kind, bootToken);
    // The new token is stored before the workspace can hold it, beside the one the workspace holds
    // now, so however far the writes below get, the workspace's token is one this storage knows.
    await writeMetaEntries({ [BOOT_TOKEN_KEY]: confirmedToken, [NEXT_BOOT_TOKEN_KEY]: bootToken });
    const committed = await publishEntry(doc, peer.peerId, name, kind, bootToken);
    if (committed.isErr()) return committed;
    await writeMeta(BOOT_TOKEN_KEY, bootToken);
    return ok(undefined);
  } catch (failure) {
    return err(dataError(failure));
  }
}

function publishEntry(doc: LoroDoc, peerId: string, name: string, kind: DeviceKind, bootToken: string): Promise<Result<void, DataError>> {
  return commit(doc, commitMessage('device.publish', name), () => {
    const entry = devices(doc).getOrCreateContainer(peerId, new LoroMap());
    entry.set('name', name);
    entry.set('kind', kind);
    entry.set('boot_token', bootToken);
  });
}

/**
 * A storage copied to a second device starts with the same device id. The boot token shows it:
 * each boot writes a new one both here and into the synced workspace, so when the workspace holds
 * another token for our peer id than we last wrote, a copy of this storage booted elsewhere, and
 * this device takes a new id before it edits anything as the shared peer. Only the page that holds
 * the device's peer runs it: the tokens are the device's, not a page's.
 */
async function ensureOwnDeviceId(doc: LoroDoc, claimed: PagePeer): Promise<{ peer: PagePeer; confirmedToken: unknown }> {
  const stored = await readMeta(BOOT_TOKEN_KEY);
  const own = [stored, await readMeta(NEXT_BOOT_TOKEN_KEY)].filter((token) => typeof token === 'string');
  const published = publishedBootToken(doc, peerIdFor(claimed.deviceId));
  if (published === undefined) return { peer: claimed, confirmedToken: stored };
  if (own.length === 0 || own.includes(published)) return { peer: claimed, confirmedToken: published };
  const peer = await takeNewDeviceId();
  setLoadedPeerId(peer.peerId);
  return { peer, confirmedToken: undefined };
}

/** Inside the desktop shell, the computer's own name, as the peer link shows it to other devices. */
async function deviceName(): Promise<string> {
  if (!isDesktopShell()) return DEVICE_NAME;
  try {
    const [name] = await invoke<[unknown, unknown]>('p2p_info');
    return typeof name === 'string' && name !== '' ? name : DEVICE_NAME;
  } catch {
    return DEVICE_NAME;
  }
}

function publishedBootToken(doc: LoroDoc, peerId: string): string | undefined {
  const entry = devices(doc).get(peerId);
  if (!(entry instanceof LoroMap)) return undefined;
  const token: unknown = entry.get('boot_token');
  return typeof token === 'string' ? token : undefined;
}
