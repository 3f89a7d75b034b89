// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { peerIdFor } from './peerId';

describe('peerIdFor', () => {
  // Computed independently of this code, from the hash's definition.
  it.each([
    ['', '3421674724'],
    ['a', '3364357738882399'],
    ['device', '1539769144014414'],
    ['3f2b8c1e-9a4d-4c3b-8e2f-1a2b3c4d5e6f', '5756484278946739'],
    ['😀x', '6683025532262489'],
  ])('%j hashes to %s', (deviceId, peerId) => {
    expect(peerIdFor(deviceId)).toBe(peerId);
  });
});
