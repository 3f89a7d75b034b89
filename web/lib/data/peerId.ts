const LOW_53_BITS = (1n << 53n) - 1n;

/**
 * The CRDT peer id of a device id, as decimal text. Every device derives it the same way, so the
 * same device id always edits as the same peer; 53 bits keep it exact as a JavaScript number.
 */
export function peerIdFor(deviceId: string): `${number}` {
  let hash = 0xcbf29ce4n;
  for (const character of deviceId) {
    hash ^= BigInt(character.charCodeAt(0));
    hash = (hash * 0x01000193n) & LOW_53_BITS;
  }
  return `${hash === 0n ? 1n : hash}` as `${number}`;
}
