import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { signInGate } from './auth.svelte';

beforeEach(() => {
  localStorage.clear();
  signInGate.state = { status: 'loading' };
});
afterEach(() => Reflect.deleteProperty(window, '__native__'));

describe('the sign-in gate', () => {
  it.each<[string, boolean, string | null, string]>([
    ['the shell without a server', true, null, 'authenticated'],
    ['the shell with a server', true, 'https://srv.example', 'loading'],
    ['a browser', false, null, 'loading'],
  ])('in %s starts %s', (_, shell, serverUrl, status) => {
    if (shell) Object.defineProperty(window, '__native__', { value: {}, configurable: true });
    if (serverUrl !== null) localStorage.setItem('velmora.serverUrl', serverUrl);
    signInGate.start();
    expect(signInGate.state.status).toBe(status);
    if (status === 'authenticated') expect(signInGate.state).toEqual({ status: 'authenticated', user: null });
  });
});
