import { describe, expect, it } from 'vitest';
import { lanMessageText, parseLanMessage, type LanMessage } from './lanMessage';

describe('parseLanMessage', () => {
  it.each<[string, unknown]>([
    ['{"t":"bye"}', { t: 'bye' }],
    ['{"t":"hello","protocol":1,"docs":[]}', { t: 'hello', protocol: 1, docs: [] }],
    ['{"t":"what-is-this","x":1}', { t: 'what-is-this', x: 1 }],
    ['{"t":""}', { t: '' }],
    ['not json', null],
    ['', null],
    ['null', null],
    ['42', null],
    ['"bye"', null],
    ['[{"t":"bye"}]', null],
    ['{}', null],
    ['{"t":7}', null],
    ['{"t":null}', null],
    ['{"type":"bye"}', null],
    ['{"t":"blob-data","hash":"h","mime":"m","bytes":"QUJD"}', { t: 'blob-data', hash: 'h', mime: 'm', bytes: 'QUJD' }],
    ['{"t":"blob-data","hash":"h","bytes":"A","bytes":"QUJD"}', { t: 'blob-data', hash: 'h', bytes: 'QUJD' }],
    ['{"t":"blob-data","x":1,"bytes":"}', null],
    ['{"t":"blob-data","x":1,"bytes":"A\\u0042"}', { t: 'blob-data', x: 1, bytes: 'AB' }],
  ])('%s', (text, expected) => {
    expect(parseLanMessage(text)).toEqual(expected);
  });
});

describe('lanMessageText', () => {
  // Whatever the hash and MIME type hold, the text is the one JSON.stringify writes.
  it.each<LanMessage>([
    { t: 'blob-data', hash: 'ab'.repeat(32), mime: 'application/pdf', bytes: 'QUJD+/9=' },
    { t: 'blob-data', hash: 'x"y\\z', mime: 'text/plain; name="a\nb"\u0001é😀', bytes: '' },
    { t: 'bye' },
    { t: 'blob-want', hashes: ['a"b', 'c'] },
    { t: 'doc-update', doc_id: 'ann:"1"', mode: 'snapshot', payload: 'AAAA' },
  ])('%j', (message) => {
    const text = lanMessageText(message);
    expect(text).toBe(JSON.stringify(message));
    expect(parseLanMessage(text)).toEqual(message);
  });
});
