import { getDeviceId, storeDeviceId } from './deviceId';
import { newId } from '../ids';
import { peerIdFor } from './peerId';
import { holdWebLockIfFree } from './webLock';

/** The CRDT peer that this page writes as. */
export interface PagePeer {
  readonly deviceId: string;
  readonly peerId: `${number}`;
  /** True when it is the device's own peer, false when it is a peer of this page alone. */
  readonly ownsDevicePeer: boolean;
}

let claim: Promise<PagePeer> | null = null;

/**
 * Two pages of one storage (two tabs, or a page reloaded while the other is open) that edited as
 * the same peer would give different operations the same id, and no copy of the document would
 * load again. So the device's peer id belongs to the one page that holds the device's Web Lock;
 * every other page writes as a random peer of its own, for its lifetime. Decided once per page,
 * before its first document is loaded; a failure is forgotten so the next load tries again.
 */
export function pagePeer(): Promise<PagePeer> {
  claim ??= claimPeer().catch((failure: unknown) => {
    claim = null;
    throw failure;
  });
  return claim;
}

async function claimPeer(): Promise<PagePeer> {
  const deviceId = await getDeviceId();
  const release = await holdWebLockIfFree(deviceLockName(deviceId));
  if (release === null) return ownPeer(deviceId);
  try {
    // The page that held the lock may have given the device a new id before it let go: the old
    // id may then be in use on another device.
    if ((await getDeviceId()) === deviceId) return { deviceId, peerId: peerIdFor(deviceId), ownsDevicePeer: true };
  } catch (failure) {
    release();
    throw failure;
  }
  release();
  return ownPeer(deviceId);
}

/**
 * Gives the device a new device id, when a copy of its storage turns out to be in use elsewhere;
 * the page that held the device's peer becomes the new id's holder.
 */
export async function takeNewDeviceId(): Promise<PagePeer> {
  const deviceId = newId();
  // Held before the id is stored, so that no other page of this storage claims it first.
  const release = await holdWebLockIfFree(deviceLockName(deviceId));
  try {
    await storeDeviceId(deviceId);
  } catch (failure) {
    release?.();
    throw failure;
  }
  const peer = release === null ? ownPeer(deviceId) : { deviceId, peerId: peerIdFor(deviceId), ownsDevicePeer: true };
  claim = Promise.resolve(peer);
  return peer;
}

function deviceLockName(deviceId: string): string {
  return `velmora:device:${deviceId}`;
}

function ownPeer(deviceId: string): PagePeer {
  return { deviceId, peerId: randomPeerId(), ownsDevicePeer: false };
}

/** 53 random bits, as the device's peer ids have, so that every peer id stays exact in JavaScript. */
function randomPeerId(): `${number}` {
  const [high, low] = crypto.getRandomValues(new Uint32Array(2));
  const id = (BigInt(high! & 0x1fffff) << 32n) | BigInt(low!);
  return `${id === 0n ? 1n : id}` as `${number}`;
}
