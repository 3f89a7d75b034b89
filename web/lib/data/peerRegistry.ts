import { m } from '../../src/paraglide/messages.js';
import { inTransaction, openDb } from './db';
import type { DeviceKind } from './deviceKind';
import { nowIso } from '../ids';

/** Who edited as a CRDT peer, for the change history's "by device" lines. */
export interface PeerRegistryEntry {
  readonly name: string;
  readonly kind: DeviceKind;
  readonly deviceId: string;
  readonly firstSeen: string;
}

export type PeerRegistry = Readonly<Record<string, PeerRegistryEntry>>;

const REGISTRY_KEY = 'peerRegistry';
/** The peer that the server's sample data was written as. */
export const SAMPLE_DATA_PEER_ID = '700000000000001';

export async function ensureSampleDataPeer(): Promise<void> {
  await addPeer(SAMPLE_DATA_PEER_ID, () => ({ name: m.peer_sample_data(), kind: 'desktop', deviceId: '', firstSeen: nowIso() }));
}

/** Enters a peer of this device's own, under the device's name, unless it is there already. */
export async function registerOwnPeer(peerId: string, entry: Omit<PeerRegistryEntry, 'firstSeen'>): Promise<void> {
  await addPeer(peerId, () => ({ ...entry, firstSeen: nowIso() }));
}

async function addPeer(peerId: string, entry: () => PeerRegistryEntry): Promise<void> {
  const tx = (await openDb()).transaction('meta', 'readwrite');
  await inTransaction(tx, async () => {
    const value = (await tx.store.get(REGISTRY_KEY))?.value;
    const registry = isRegistry(value) ? value : {};
    if (peerId in registry) return;
    await tx.store.put({ key: REGISTRY_KEY, value: { ...registry, [peerId]: entry() } });
  });
}

function isRegistry(value: unknown): value is PeerRegistry {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
