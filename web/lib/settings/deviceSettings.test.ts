import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { isAutoSyncEnabled, isLocalOnly, setAutoSyncEnabled } from './deviceSettings';

function inShell(on: boolean): void {
  if (on) Object.defineProperty(window, '__native__', { value: {}, configurable: true });
  else Reflect.deleteProperty(window, '__native__');
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  inShell(false);
  vi.unstubAllGlobals();
});

describe('isLocalOnly', () => {
  it.each<[boolean, string | null, boolean]>([
    [true, null, true],
    [true, '', true],
    [true, '///', true],
    [true, 'https://srv.example', false],
    [false, null, false],
    [false, 'https://srv.example', false],
  ])('in the shell %s with server address %j is %s', (shell, serverUrl, expected) => {
    inShell(shell);
    if (serverUrl !== null) localStorage.setItem('velmora.serverUrl', serverUrl);
    expect(isLocalOnly()).toBe(expected);
  });

  it('is local-only in the shell when storage is refused', () => {
    inShell(true);
    vi.stubGlobal('localStorage', undefined);
    expect(isLocalOnly()).toBe(true);
  });
});

describe('auto-sync setting', () => {
  it.each<[string | null, boolean]>([
    ['1', true],
    [null, false],
    ['0', false],
    ['true', false],
    [' 1', false],
  ])('stored %j reads as %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem('velmora.autoSync', stored);
    expect(isAutoSyncEnabled()).toBe(expected);
  });

  it('stores "1" when on and removes the key when off', () => {
    setAutoSyncEnabled(true);
    expect(localStorage.getItem('velmora.autoSync')).toBe('1');
    setAutoSyncEnabled(false);
    expect(localStorage.getItem('velmora.autoSync')).toBeNull();
  });
});
