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
  const tx = (await openDb()).transaction('meta', 'readwrite');
  await inTransaction(tx, async () => {
    const value = (await tx.store.get(REGISTRY_KEY))?.value;
    const registry = isRegistry(value) ? value : {};
    if (SAMPLE_DATA_PEER_ID in registry) return;
    const entry: PeerRegistryEntry = { name: m.peer_sample_data(), kind: 'desktop', deviceId: '', firstSeen: nowIso() };
    await tx.store.put({ key: REGISTRY_KEY, value: { ...registry, [SAMPLE_DATA_PEER_ID]: entry } });
  });
}

function isRegistry(value: unknown): value is PeerRegistry {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
