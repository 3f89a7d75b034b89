import { inTransaction, openDb } from './db';
import { newId } from '../ids';

const DEVICE_ID_KEY = 'deviceId';

/** This storage's device id, created on first use; read and created in one transaction. */
export async function getDeviceId(): Promise<string> {
  const tx = (await openDb()).transaction('meta', 'readwrite');
  return inTransaction(tx, async () => {
    const stored = (await tx.store.get(DEVICE_ID_KEY))?.value;
    const deviceId = typeof stored === 'string' && stored !== '' ? stored : newId();
    if (deviceId !== stored) await tx.store.put({ key: DEVICE_ID_KEY, value: deviceId });
    return deviceId;
  });
}

/** Replaces this storage's device id. */
export async function storeDeviceId(deviceId: string): Promise<void> {
  await (await openDb()).put('meta', { key: DEVICE_ID_KEY, value: deviceId });
}
