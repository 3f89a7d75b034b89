// @vitest-environment node
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { parseLanMessage, type LanMessage } from './lanMessage';
import { lanMessageArb } from './testing/lanArbitraries';

/** Either null or an object with a text `t`: the only two things a session may be handed. */
function expectParsedShape(text: string) {
  const parsed = parseLanMessage(text);
  if (parsed === null) return;
  expect(typeof parsed).toBe('object');
  expect(Array.isArray(parsed)).toBe(false);
  expect(typeof parsed.t).toBe('string');
}

/** JSON text with one cut, insertion or replacement, as a damaged or hostile frame may hold. */
const mutatedJson = fc
  .tuple(fc.jsonValue().map((value) => JSON.stringify(value)), fc.nat(), fc.string({ unit: 'binary', maxLength: 3 }), fc.constantFrom('cut', 'insert', 'replace'))
  .map(([text, at, piece, how]) => {
    const i = at % (text.length + 1);
    if (how === 'cut') return text.slice(0, i);
    if (how === 'insert') return text.slice(0, i) + piece + text.slice(i);
    return text.slice(0, i) + piece + text.slice(i + piece.length);
  });

const nested = fc
  .tuple(fc.oneof({ arbitrary: fc.integer({ min: 1, max: 5000 }), weight: 40 }, { arbitrary: fc.constant(100_000), weight: 1 }), fc.constantFrom('[', '{"t":"x","a":'), fc.boolean())
  .map(([depth, open, closed]) => {
    const close = open === '[' ? ']' : '}';
    return open.repeat(depth) + '1' + (closed ? close.repeat(depth) : '');
  });

const hugeNumbers = fc
  .tuple(fc.constantFrom('1e400', '-1e400', '9'.repeat(400), '1e-400', '-0', '123456789012345678901234567890'), fc.boolean())
  .map(([number, asT]) => (asT ? `{"t":${number}}` : `{"t":"hello","protocol":${number},"docs":[${number}]}`));

/** What a reading of the whole text as JSON gives, to hold the shortcut for `blob-data` to. */
function wholeJson(text: string): unknown {
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === 'object' && value !== null && !Array.isArray(value) && typeof (value as { t?: unknown }).t === 'string' ? value : null;
  } catch {
    return null;
  }
}

/** Texts shaped like `blob-data` up to its bytes, with members and bytes of any kind, some damaged. */
const blobDataLike = fc
  .tuple(
    fc.dictionary(fc.constantFrom('hash', 'mime', 'bytes', 't', 'x', '__proto__'), fc.jsonValue()),
    fc.oneof(fc.base64String(), fc.string({ unit: fc.constantFrom('A', '=', '"', '\\', '\n', '\u0000', 'é', '}', ',') })),
    fc.constantFrom('', ' ', '"}', '\\"}', '"'),
  )
  .map(([members, bytes, end]) => {
    const head = JSON.stringify({ t: 'blob-data', ...members }).slice(0, -1);
    return `${head}${head.endsWith('{') ? '' : ','}"bytes":"${bytes}"}${end}`;
  });

describe('parseLanMessage on any text', () => {
  it.each<[string, fc.Arbitrary<string>]>([
    ['text of any characters', fc.string({ unit: 'binary' })],
    ['any JSON', fc.json()],
    ['JSON objects with a field t of any kind', fc.dictionary(fc.string(), fc.jsonValue()).chain((object) => fc.jsonValue().map((t) => JSON.stringify({ t, ...object })))],
    ['damaged JSON', mutatedJson],
    ['deeply nested JSON', nested],
    ['huge numbers', hugeNumbers],
  ])('never throws and gives null or an object with a text t, for %s', (_, texts) => {
    fc.assert(fc.property(texts, expectParsedShape), { numRuns: 200 });
  });

  it('reads a text shaped like blob-data as a reading of the whole JSON does', () => {
    fc.assert(
      fc.property(fc.oneof(blobDataLike, blobDataLike.map((text) => text.slice(0, -1)), blobDataLike.map((text) => text.replace(',"bytes"', ' ,"bytes"'))), (text) => {
        expect(parseLanMessage(text)).toEqual(wholeJson(text));
      }),
      { numRuns: 500 },
    );
  });

  it('gives back every message the sender writes, field for field and with t first', () => {
    fc.assert(
      fc.property(lanMessageArb, (message: LanMessage) => {
        const parsed = parseLanMessage(JSON.stringify(message));
        expect(parsed).toEqual(message);
        expect(Object.keys(parsed!)[0]).toBe('t');
      }),
      { numRuns: 200 },
    );
  });
});
