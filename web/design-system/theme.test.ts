import { afterEach, describe, expect, it } from 'vitest';
import { ensureKnownTheme } from './theme';
import { applyUiScale, storedUiScale } from './uiScale';

const root = document.documentElement;

afterEach(() => localStorage.clear());

describe('theme and interface size', () => {
  it.each([
    ['indigo', 'indigo'],
    ['neon', 'indigo'],
    [undefined, 'indigo'],
  ])('a page started with theme %j shows %s', (applied, shown) => {
    if (applied === undefined) delete root.dataset.theme;
    else root.dataset.theme = applied;
    ensureKnownTheme(root);
    expect(root.dataset.theme).toBe(shown);
  });

  it.each([
    ['compact', '0.85'],
    ['large', '1.12'],
    ['xlarge', '1.25'],
    ['normal', '1'],
    ['huge', '1'],
    ['toString', '1'],
    [null, '1'],
  ])('stored size %j sets --ui-scale to %s', (stored, factor) => {
    if (stored !== null) localStorage.setItem('velmora-ui-scale', stored);
    applyUiScale(root, storedUiScale());
    expect(root.style.getPropertyValue('--ui-scale')).toBe(factor);
  });
});
