import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { announcer } from './announce.svelte';
import LiveRegion from './LiveRegion.svelte';
import { toast, toasts } from './toast.svelte';
import Toasts from './Toasts.svelte';

let mounted: Record<string, unknown>[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  mounted = [mount(Toasts, { target: document.body }), mount(LiveRegion, { target: document.body })];
});

afterEach(() => {
  for (const component of mounted) unmount(component);
  toasts.items = [];
  announcer.polite = null;
  announcer.assertive = null;
  vi.useRealTimers();
});

const shown = () => Array.from(document.querySelectorAll('.ds-toast__text'), (node) => node.textContent);
const region = (name: 'polite' | 'assertive') => document.querySelector(`[data-testid="live-${name}"]`)!;

describe('toast', () => {
  it.each([
    ['info', 4500, 'polite'],
    ['success', 4500, 'polite'],
    ['error', 8000, 'assertive'],
  ] as const)('shows a %s toast for %i ms and announces it %s', (tone, lifetime, politeness) => {
    toast('Saved', tone);
    flushSync();
    expect(shown()).toEqual(['Saved']);
    expect(region(politeness).textContent?.trim()).toBe('Saved');
    expect(region(politeness === 'polite' ? 'assertive' : 'polite').textContent?.trim()).toBe('');

    vi.advanceTimersByTime(lifetime - 1);
    flushSync();
    expect(shown()).toEqual(['Saved']);
    vi.advanceTimersByTime(1);
    flushSync();
    expect(shown()).toEqual([]);
  });

  it('is an info toast when no tone is given, and each toast leaves on its own clock', () => {
    toast('Peer joined');
    vi.advanceTimersByTime(1000);
    toast('Sync failed', 'error');
    flushSync();
    expect(toasts.items.map((item) => item.tone)).toEqual(['info', 'error']);

    vi.advanceTimersByTime(3500);
    flushSync();
    expect(shown()).toEqual(['Sync failed']);
    vi.advanceTimersByTime(4500);
    flushSync();
    expect(shown()).toEqual([]);
  });

  it('announces a repeated text again as a new node', () => {
    toast('Peer joined');
    flushSync();
    const first = region('polite').querySelector('span');
    toast('Peer joined');
    flushSync();
    const second = region('polite').querySelector('span');
    expect(second?.textContent).toBe('Peer joined');
    expect(second).not.toBe(first);
  });
});
