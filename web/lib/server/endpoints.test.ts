// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { endpoints, type QueryValue } from './endpoints';

describe('endpoints.syncUpdates', () => {
  it.each<[string, Record<string, QueryValue>, string]>([
    ['keeps the order given', { doc_id: 'workspace', after_seq: 12 }, '/api/sync/updates?doc_id=workspace&after_seq=12'],
    ['form-encodes the colon of an annotation id', { doc_id: 'ann:d1', after_seq: 0 }, '/api/sync/updates?doc_id=ann%3Ad1&after_seq=0'],
    ['form-encodes spaces and ampersands', { doc_id: 'a b&c' }, '/api/sync/updates?doc_id=a+b%26c'],
    ['leaves out null, undefined and empty values', { doc_id: null, x: undefined, y: '', after_seq: 3 }, '/api/sync/updates?after_seq=3'],
    ['has no question mark when nothing is left', { doc_id: '', after_seq: null }, '/api/sync/updates'],
    ['has no question mark without params', {}, '/api/sync/updates'],
  ])('%s', (_, params, expected) => {
    expect(endpoints.syncUpdates(params)).toBe(expected);
  });
});
