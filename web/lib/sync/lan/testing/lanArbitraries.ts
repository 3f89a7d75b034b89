import fc from 'fast-check';
import { toBase64 } from '../../../base64';
import type { LanMessage } from '../lanMessage';

/** Where the fields of generated messages come from; a test narrows them to what its store knows. */
export interface LanMessageParts {
  readonly docIds: fc.Arbitrary<string>;
  /** Encoded version vectors. */
  readonly versions: fc.Arbitrary<Uint8Array>;
  /** Exported snapshots or updates. */
  readonly payloads: fc.Arbitrary<Uint8Array>;
  readonly hashes: fc.Arbitrary<string>;
  /** A blob's name and bytes, which may or may not match. */
  readonly blobs: fc.Arbitrary<{ hash: string; bytes: Uint8Array }>;
  readonly mimes: fc.Arbitrary<string>;
}

const anyText = fc.string({ unit: 'binary', maxLength: 12 });
const anyBytes = fc.uint8Array({ maxLength: 24 });

export const anyLanMessageParts: LanMessageParts = {
  docIds: anyText,
  versions: anyBytes,
  payloads: anyBytes,
  hashes: anyText,
  blobs: fc.record({ hash: anyText, bytes: anyBytes }),
  mimes: anyText,
};

/** Messages as the table defines them, every type, fields in the order a sender writes them. */
export function lanMessages(parts: LanMessageParts): fc.Arbitrary<LanMessage> {
  const base64 = (bytes: fc.Arbitrary<Uint8Array>) => bytes.map(toBase64);
  return fc.oneof(
    fc.record({
      t: fc.constant('hello' as const),
      protocol: fc.constant(1 as const),
      device_id: fc.uuid(),
      docs: fc.array(fc.record({ doc_id: parts.docIds, vv: base64(parts.versions) }), { maxLength: 4 }),
    }),
    fc.record({
      t: fc.constant('doc-update' as const),
      doc_id: parts.docIds,
      mode: fc.constantFrom('snapshot' as const, 'update' as const),
      payload: base64(parts.payloads),
    }),
    fc.record({ t: fc.constant('blob-have' as const), hashes: fc.array(parts.hashes, { maxLength: 4 }) }),
    fc.record({ t: fc.constant('blob-want' as const), hashes: fc.array(parts.hashes, { maxLength: 4 }) }),
    fc
      .tuple(parts.blobs, parts.mimes)
      .map(([blob, mime]) => ({ t: 'blob-data' as const, hash: blob.hash, mime, bytes: toBase64(blob.bytes) })),
    fc.constant({ t: 'doc-request' as const }),
    fc.constant({ t: 'bye' as const }),
  );
}

export const lanMessageArb = lanMessages(anyLanMessageParts);
