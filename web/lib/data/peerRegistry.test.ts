import { beforeEach, describe, expect, it } from 'vitest';
import { freshPage } from './testing/freshPage';

async function page() {
  freshPage();
  const { ensureSampleDataPeer } = await import('./peerRegistry');
  const { readMeta, writeMeta } = await import('./meta');
  return { ensureSampleDataPeer, readMeta, writeMeta };
}

beforeEach(() => localStorage.clear());

describe('ensureSampleDataPeer', () => {
  it.each([
    [null, 'Sample data'],
    ['fr', "Données d'exemple"],
    ['pt-BR', 'Dados de exemplo'],
  ])('adds the sample-data peer named for language %s', async (locale, name) => {
    if (locale !== null) localStorage.setItem('PARAGLIDE_LOCALE', locale);
    const p = await page();
    await p.ensureSampleDataPeer();
    expect(await p.readMeta('peerRegistry')).toEqual({
      '700000000000001': { name, kind: 'desktop', deviceId: '', firstSeen: expect.stringMatching(/^\d{4}-\d\d-\d\dT/) },
    });
  });

  it('keeps an existing entry and the other peers', async () => {
    const p = await page();
    const registry = {
      '700000000000001': { name: 'Renamed', kind: 'desktop', deviceId: '', firstSeen: '2024-01-01T00:00:00.000Z' },
      '12': { name: 'Laptop', kind: 'desktop', deviceId: 'd', firstSeen: '2024-02-01T00:00:00.000Z' },
    };
    await p.writeMeta('peerRegistry', registry);
    await p.ensureSampleDataPeer();
    expect(await p.readMeta('peerRegistry')).toEqual(registry);
  });
});
