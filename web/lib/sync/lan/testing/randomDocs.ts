import fc from 'fast-check';
import { LoroDoc } from 'loro-crdt';

/** One edit of a document's map `items` or text `body`. */
export type Edit = { kind: 'map'; key: string; value: number | string } | { kind: 'text'; at: number; insert: string; remove: number };

export const editArb: fc.Arbitrary<Edit> = fc.oneof(
  fc.record({ kind: fc.constant('map' as const), key: fc.constantFrom('a', 'b', 'c'), value: fc.oneof(fc.integer(), fc.string({ maxLength: 5 })) }),
  fc.record({ kind: fc.constant('text' as const), at: fc.nat(8), insert: fc.string({ maxLength: 5 }), remove: fc.nat(3) }),
);

/** Applies the edits, one commit each; text positions past the end are taken as the end. */
export function applyEdits(doc: LoroDoc, edits: readonly Edit[]): void {
  for (const edit of edits) {
    if (edit.kind === 'map') {
      doc.getMap('items').set(edit.key, edit.value);
    } else {
      const text = doc.getText('body');
      const at = Math.min(edit.at, text.length);
      text.insert(at, edit.insert);
      const remove = Math.min(edit.remove, text.length - at);
      if (remove > 0) text.delete(at, remove);
    }
    doc.commit();
  }
}

/**
 * A document edited by one peer, on top of a copy of `from` when given. Every writer of a test
 * needs a peer id of its own, or two different operations would share one id.
 */
export function docOf(peer: number, edits: readonly Edit[], from?: LoroDoc): LoroDoc {
  const doc = new LoroDoc();
  if (from) doc.import(from.export({ mode: 'snapshot' }));
  doc.setPeerId(peer);
  applyEdits(doc, edits);
  return doc;
}
