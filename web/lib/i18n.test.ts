import { beforeEach, describe, expect, it } from 'vitest';
import { common_error, nav_sync } from '../src/paraglide/messages.js';
import { getLocale } from './i18n';

describe('getLocale', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    [null, 'en'],
    ['fr', 'fr'],
    ['FR', 'fr'],
    ['pt-br', 'pt-BR'],
    ['de', 'en'],
    ['', 'en'],
  ])('stored %j gives %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem('PARAGLIDE_LOCALE', stored);
    expect(getLocale()).toBe(expected);
  });

  it('never stores a language by reading one', () => {
    getLocale();
    nav_sync();
    expect(localStorage.getItem('PARAGLIDE_LOCALE')).toBeNull();
  });

  it('picks message texts by the stored language', () => {
    localStorage.setItem('PARAGLIDE_LOCALE', 'fr');
    expect(common_error({ message: 'x' })).toBe('Erreur : x');
    localStorage.setItem('PARAGLIDE_LOCALE', 'pt-BR');
    expect(nav_sync()).toBe('Sincronizar');
  });
});
