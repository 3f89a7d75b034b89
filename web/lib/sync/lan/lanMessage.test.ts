import { describe, expect, it } from 'vitest';
import { parseLanMessage } from './lanMessage';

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
  ])('%s', (text, expected) => {
    expect(parseLanMessage(text)).toEqual(expected);
  });
});
