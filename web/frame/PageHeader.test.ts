import { mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge } from '../lib/desktop/testing/fakeBridge';
import PageHeader from './PageHeader.svelte';

let header: Record<string, unknown> | undefined;

afterEach(() => {
  if (header) unmount(header);
  header = undefined;
  document.body.innerHTML = '';
  Reflect.deleteProperty(window, '__native__');
});

// The desktop program moves its window by the page's drag regions; a browser has no window to move.
describe('the page header as a drag region', () => {
  it.each([
    { where: 'in the desktop program', shell: true, marked: true },
    { where: 'in a browser', shell: false, marked: false },
  ])('$where: marked $marked', ({ shell, marked }) => {
    if (shell) installFakeBridge({});
    header = mount(PageHeader, { target: document.body, props: { title: 'Sync' } });
    expect(document.querySelector('header')?.hasAttribute('data-drag-region')).toBe(marked);
  });
});
