import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '../desktop/native';
import { installFakeBridge } from '../desktop/testing/fakeBridge';
import {
  converterPathArgs,
  converterStatus,
  readConverterPaths,
  saveConverterPaths,
  type ConverterPathArgs,
  type ConverterPaths,
} from './converters';

// The real command call, watched, so that a test can tell "no call" from "a call that failed".
vi.mock('../desktop/native', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../desktop/native')>();
  return { ...actual, invoke: vi.fn(actual.invoke) };
});

const SOFFICE = 'velmora.convert.soffice';
const PANDOC = 'velmora.convert.pandoc';
const ENGINE = 'velmora.convert.pdfEngine';

// The desktop program's bridge, answering `converter_status` by the given function; gives the
// commands it was asked, with their arguments.
function installBridge(answer: (args: unknown) => Promise<unknown>) {
  return installFakeBridge({ converter_status: answer }).calls;
}

function stored(): Record<string, string | null> {
  return Object.fromEntries([SOFFICE, PANDOC, ENGINE].map((key) => [key, localStorage.getItem(key)]));
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  Reflect.deleteProperty(window, '__native__');
  vi.clearAllMocks();
});

describe('saving converter paths', () => {
  it.each<[string, ConverterPaths, Record<string, string | null>]>([
    [
      'trims spaces and line breaks',
      { soffice: '  /opt/lo/soffice ', pandoc: '\t/usr/bin/pandoc\n', pdfEngine: '\r\n/bin/typst  ' },
      { [SOFFICE]: '/opt/lo/soffice', [PANDOC]: '/usr/bin/pandoc', [ENGINE]: '/bin/typst' },
    ],
    [
      'removes the key of a path of only white space',
      { soffice: ' \n\t ', pandoc: '', pdfEngine: '/bin/typst' },
      { [SOFFICE]: null, [PANDOC]: null, [ENGINE]: '/bin/typst' },
    ],
    [
      'removes one key and writes the other two',
      { soffice: '/a/soffice', pandoc: '', pdfEngine: '/c/tectonic' },
      { [SOFFICE]: '/a/soffice', [PANDOC]: null, [ENGINE]: '/c/tectonic' },
    ],
  ])('%s', (_, paths, expected) => {
    localStorage.setItem(SOFFICE, 'old');
    localStorage.setItem(PANDOC, 'old');
    localStorage.setItem(ENGINE, 'old');
    saveConverterPaths(paths);
    expect(stored()).toEqual(expected);
  });

  it('reads back what was stored, trimmed, and sends an emptied path as null', () => {
    saveConverterPaths({ soffice: ' C:\\LibreOffice\\soffice ', pandoc: '   ', pdfEngine: 'typst' });
    expect(readConverterPaths()).toEqual({ soffice: 'C:\\LibreOffice\\soffice', pandoc: '', pdfEngine: 'typst' });
    expect(converterPathArgs()).toEqual({
      sofficePath: 'C:\\LibreOffice\\soffice',
      pandocPath: null,
      pdfEnginePath: 'typst',
    });
  });
});

describe('reading converter paths', () => {
  it.each<[string, Record<string, string>, ConverterPaths, ConverterPathArgs]>([
    [
      'nothing stored',
      {},
      { soffice: '', pandoc: '', pdfEngine: '' },
      { sofficePath: null, pandocPath: null, pdfEnginePath: null },
    ],
    [
      'an empty text stored by other means',
      { [SOFFICE]: '', [PANDOC]: '/usr/bin/pandoc' },
      { soffice: '', pandoc: '/usr/bin/pandoc', pdfEngine: '' },
      { sofficePath: null, pandocPath: '/usr/bin/pandoc', pdfEnginePath: null },
    ],
    [
      'untrimmed values stored by other means, passed as stored',
      { [SOFFICE]: ' /x ', [ENGINE]: 'no such file' },
      { soffice: ' /x ', pandoc: '', pdfEngine: 'no such file' },
      { sofficePath: ' /x ', pandocPath: null, pdfEnginePath: 'no such file' },
    ],
  ])('%s', (_, settings, paths, args) => {
    for (const [key, value] of Object.entries(settings)) localStorage.setItem(key, value);
    expect(readConverterPaths()).toEqual(paths);
    expect(converterPathArgs()).toEqual(args);
  });
});

describe('converterStatus', () => {
  const NONE = { soffice: null, pandoc: null, pdf_engine: null };

  it('gives three nulls outside the desktop program without calling anything', async () => {
    localStorage.setItem(SOFFICE, '/opt/soffice');
    await expect(converterStatus()).resolves.toEqual(NONE);
    expect(invoke).not.toHaveBeenCalled();
  });

  it('sends the stored paths, even one that names no usable file, and gives the answer', async () => {
    localStorage.setItem(SOFFICE, '/nowhere/soffice');
    localStorage.setItem(ENGINE, '');
    const answer = { soffice: null, pandoc: '/usr/bin/pandoc', pdf_engine: '/usr/bin/typst' };
    const calls = installBridge(async () => answer);
    await expect(converterStatus()).resolves.toEqual(answer);
    expect(calls).toEqual([
      ['converter_status', { sofficePath: '/nowhere/soffice', pandocPath: null, pdfEnginePath: null }],
    ]);
  });

  it.each<[string, () => Promise<unknown>]>([
    ['a text', () => Promise.reject('Command converter_status not found')],
    ['an error', () => Promise.reject(new Error('bridge gone'))],
    ['an object', () => Promise.reject({ code: 1 })],
  ])('gives three nulls when the call rejects with %s', async (_, answer) => {
    const calls = installBridge(answer);
    await expect(converterStatus()).resolves.toEqual(NONE);
    expect(calls).toHaveLength(1);
  });
});
