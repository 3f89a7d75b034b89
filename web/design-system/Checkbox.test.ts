import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import CheckboxOwner from './testing/CheckboxOwner.svelte';

let component: Record<string, unknown> | undefined;

afterEach(() => {
  if (component) unmount(component);
  document.body.innerHTML = '';
});

describe('Checkbox', () => {
  it.each([
    [false, true],
    [true, false],
  ])('from %s, the change handler sees the bound value already at %s', (initial, next) => {
    const seen: { bound: boolean; given: boolean }[] = [];
    component = mount(CheckboxOwner, { target: document.body, props: { initial, seen } });
    const input = document.querySelector('input')!;
    expect(input.checked).toBe(initial);

    input.click();
    flushSync();

    expect(seen).toEqual([{ bound: next, given: next }]);
    expect(document.querySelector('[data-testid="owner-state"]')?.textContent).toBe(String(next));
  });
});
