import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConverterPathArgs } from '../lib/settings/converters';
import { installFakeBridge } from '../lib/desktop/testing/fakeBridge';
import SettingsPage from './SettingsPage.svelte';

// The desktop program's bridge; `converter_status` answers by the given function. `asked` gives
// the arguments of every status request so far.
function installBridge(answer: (args: ConverterPathArgs) => Promise<unknown>) {
  const bridge = installFakeBridge({ converter_status: (args) => answer(args as ConverterPathArgs) });
  return { asked: () => bridge.called('converter_status') };
}

// A program that finds each tool where it is set, and the engine always.
const echo = async (args: ConverterPathArgs) => ({
  soffice: args.sofficePath,
  pandoc: args.pandocPath,
  pdf_engine: args.pdfEnginePath ?? '/usr/bin/typst',
});

let page: Record<string, unknown> | undefined;

async function settled(): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve));
  flushSync();
}

function field(label: string): HTMLInputElement {
  const found = [...document.querySelectorAll('label')].find((node) => node.textContent?.trim() === label);
  const input = found?.querySelector('input');
  if (!input) throw new Error(`no field labelled ${label}`);
  return input;
}

function statusShown(): Record<string, string | undefined> {
  const terms = [...document.querySelectorAll('dt')];
  return Object.fromEntries(terms.map((term) => [term.textContent, term.nextElementSibling?.textContent]));
}

const savedNote = () => document.body.textContent?.includes('Paths saved.');

beforeEach(() => localStorage.clear());
afterEach(() => {
  if (page) unmount(page);
  page = undefined;
  document.body.innerHTML = '';
  Reflect.deleteProperty(window, '__native__');
  vi.restoreAllMocks();
});

describe('SettingsPage, converter paths', () => {
  it('fills the fields from storage and asks the status once with the stored paths', async () => {
    localStorage.setItem('velmora.convert.soffice', '/opt/lo/soffice');
    localStorage.setItem('velmora.convert.pdfEngine', '');
    const bridge = installBridge(echo);
    page = mount(SettingsPage, { target: document.body });
    await settled();

    expect(field('LibreOffice path').value).toBe('/opt/lo/soffice');
    expect(field('pandoc path').value).toBe('');
    expect(field('PDF engine path').value).toBe('');
    expect(bridge.asked()).toEqual([{ sofficePath: '/opt/lo/soffice', pandocPath: null, pdfEnginePath: null }]);
    expect(statusShown()).toEqual({ LibreOffice: '/opt/lo/soffice', pandoc: 'Not found', 'PDF engine': '/usr/bin/typst' });
    expect(savedNote()).toBe(false);
  });

  it('saves trimmed paths, shows what was stored, asks the status again and notes the save', async () => {
    localStorage.setItem('velmora.convert.pandoc', '/usr/bin/pandoc');
    const bridge = installBridge(echo);
    page = mount(SettingsPage, { target: document.body });
    await settled();

    for (const [label, value] of [
      ['LibreOffice path', '  /opt/lo/soffice\n'],
      ['pandoc path', '   '],
      ['PDF engine path', '\t/bin/tectonic '],
    ] as const) {
      field(label).value = value;
      field(label).dispatchEvent(new Event('input', { bubbles: true }));
    }
    document.querySelector<HTMLButtonElement>('button[type="submit"]')!.click();
    await settled();

    expect(localStorage.getItem('velmora.convert.soffice')).toBe('/opt/lo/soffice');
    expect(localStorage.getItem('velmora.convert.pandoc')).toBeNull();
    expect(localStorage.getItem('velmora.convert.pdfEngine')).toBe('/bin/tectonic');
    expect([field('LibreOffice path').value, field('pandoc path').value, field('PDF engine path').value]).toEqual([
      '/opt/lo/soffice',
      '',
      '/bin/tectonic',
    ]);
    expect(bridge.asked().at(-1)).toEqual({ sofficePath: '/opt/lo/soffice', pandocPath: null, pdfEnginePath: '/bin/tectonic' });
    expect(bridge.asked()).toHaveLength(2);
    expect(statusShown()).toEqual({ LibreOffice: '/opt/lo/soffice', pandoc: 'Not found', 'PDF engine': '/bin/tectonic' });
    expect(savedNote()).toBe(true);
  });

  it('keeps the answer to the latest request when an earlier one answers last', async () => {
    let answerFirst: (status: unknown) => void = () => undefined;
    const first = new Promise((resolve) => (answerFirst = resolve));
    let asked = 0;
    installBridge((args) => (++asked === 1 ? first : echo(args)));
    page = mount(SettingsPage, { target: document.body });
    await settled();

    field('LibreOffice path').value = '/new/soffice';
    field('LibreOffice path').dispatchEvent(new Event('input', { bubbles: true }));
    document.querySelector<HTMLButtonElement>('button[type="submit"]')!.click();
    await settled();
    answerFirst({ soffice: '/old/soffice', pandoc: null, pdf_engine: null });
    await settled();

    expect(statusShown()['LibreOffice']).toBe('/new/soffice');
  });

  it('shows not found for every tool when the program cannot be asked', async () => {
    installBridge(() => Promise.reject('Command converter_status not allowed by ACL'));
    page = mount(SettingsPage, { target: document.body });
    await settled();

    expect(statusShown()).toEqual({ LibreOffice: 'Not found', pandoc: 'Not found', 'PDF engine': 'Not found' });
  });

  it('offers no converter settings on a phone', async () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Linux; Android 14) Mobile Safari/537.36');
    page = mount(SettingsPage, { target: document.body });
    await settled();

    expect(document.querySelector('h1')?.textContent).toBe('Settings');
    expect(document.querySelector('input')).toBeNull();
  });
});
