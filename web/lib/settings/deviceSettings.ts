import { isDesktopShell } from '../desktop/desktopShell';
import { readSetting, removeSetting, writeSetting } from './storage';

export const SERVER_URL_KEY = 'velmora.serverUrl';
export const AUTO_SYNC_KEY = 'velmora.autoSync';

/** The stored server address without trailing slashes; empty when none is stored. */
export function storedServerUrl(): string {
  return (readSetting(SERVER_URL_KEY) ?? '').replace(/\/+$/, '');
}

export function isLocalOnly(): boolean {
  return isDesktopShell() && storedServerUrl() === '';
}

export function isAutoSyncEnabled(): boolean {
  return readSetting(AUTO_SYNC_KEY) === '1';
}

export function setAutoSyncEnabled(enabled: boolean): void {
  if (enabled) writeSetting(AUTO_SYNC_KEY, '1');
  else removeSetting(AUTO_SYNC_KEY);
}
