// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { errorText } from './errorText';

describe('errorText', () => {
  const circular: Record<string, unknown> = {};
  circular.self = circular;

  it.each([
    ['a string', 'LAN sync timed out', 'LAN sync timed out'],
    ['an error', new Error('boom'), 'boom'],
    ['an error without message', new Error(''), 'Error'],
    ['an object with a message', { message: 'Not found', status: 404 }, 'Not found'],
    ['an object with an empty message', { message: '', status: 0 }, '{"message":"","status":0}'],
    ['a plain object', { code: 3 }, '{"code":3}'],
    ['an empty object', {}, '[object Object]'],
    ['a number', 42, '42'],
    ['null', null, 'null'],
    ['undefined', undefined, 'undefined'],
    ['a circular object', circular, '[object Object]'],
  ])('%s', (_, value, expected) => {
    expect(errorText(value)).toBe(expected);
  });
});
