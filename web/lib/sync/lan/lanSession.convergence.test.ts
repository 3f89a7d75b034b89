import fc from 'fast-check';
import { LoroDoc } from 'loro-crdt';
import { describe, expect, it, vi } from 'vitest';
import { sha256Hex } from '../../data/blobs';
import { joinSessions, lanDevice, type LinkDelay } from './testing/lanDevice';
import { docOf, editArb, type Edit } from './testing/randomDocs';

// Nothing renders here, and the reactive counter would cost most of the time of every device.
vi.mock('../../data/changeCounter.svelte', () => import('../../data/testing/plainChangeCounter'));

type Device = Awaited<ReturnType<typeof lanDevice>>;

interface DocSpec {
  readonly base: Edit[];
  /** The edits each side made since the common base; null when that side lacks the document. */
  readonly onA: Edit[] | null;
  readonly onB: Edit[] | null;
}

const docSpecArb: fc.Arbitrary<DocSpec> = fc
  .record({
    base: fc.array(editArb, { maxLength: 3 }),
    onA: fc.option(fc.array(editArb, { maxLength: 3 }), { nil: null }),
    onB: fc.option(fc.array(editArb, { maxLength: 3 }), { nil: null }),
  })
  .filter((spec) => spec.onA !== null || spec.onB !== null);

const blobSpecArb = fc.record({
  bytes: fc.uint8Array({ maxLength: 32 }),
  on: fc.constantFrom('a' as const, 'b' as const, 'both' as const),
  mime: fc.constantFrom('application/pdf', 'image/png', 'text/plain'),
});

const worldArb = fc.record({
  docs: fc.dictionary(fc.constantFrom('workspace', 'ann:d1', 'ann:d2', 'ann:d3', 'deck:7'), docSpecArb, { maxKeys: 4 }),
  blobs: fc.array(blobSpecArb, { maxLength: 4 }),
});

/** Delays per direction, taken in turn: each side's messages arrive in order, the two sides interleave. */
const delaysArb = fc.tuple(fc.array(fc.nat(3), { minLength: 1, maxLength: 6 }), fc.array(fc.nat(3), { minLength: 1, maxLength: 6 }));

function delayFrom([fromA, fromB]: [number[], number[]]): LinkDelay {
  const taken = [fromA, fromB].map((delays) => {
    let next = 0;
    return () => delays[next++ % delays.length]!;
  });
  return (from) => taken[from]!();
}

function holdsMore(doc: LoroDoc, than: LoroDoc): boolean {
  const other = than.oplogVersion().toJSON();
  return [...doc.oplogVersion().toJSON()].some(([peer, counter]) => (other.get(peer) ?? 0) < counter);
}

/** A version vector as sorted entries, to compare. */
function entriesOf(doc: LoroDoc) {
  return [...doc.oplogVersion().toJSON()].sort(([p], [q]) => (p < q ? -1 : 1));
}

/**
 * What random edits can make of a document. Whole `toJSON()` alone would not do: a root
 * container that was looked up but never edited shows in it as empty, and travels in a snapshot
 * though it holds no operation, so a side that had it from its own snapshot would differ from a
 * side that has all the same operations. Looking both containers up evens that out.
 */
function contentOf(doc: LoroDoc) {
  return { items: doc.getMap('items').toJSON(), body: doc.getText('body').toString() };
}

/** The document as stored: what a reload would read. */
async function storedDoc(device: Device, docId: string): Promise<LoroDoc> {
  const stored = await device.readDocRows(docId);
  const doc = new LoroDoc();
  doc.importBatch([...(stored.snapshot ? [stored.snapshot] : []), ...stored.updates]);
  return doc;
}

type World = typeof worldArb extends fc.Arbitrary<infer T> ? T : never;

async function converges(world: World, delay?: LinkDelay) {
  const a = await lanDevice('a');
  const b = await lanDevice('b');
  const merged = new Map<string, LoroDoc>();
  const expectedSent = { a: { docs: 0, blobs: 0 }, b: { docs: 0, blobs: 0 } };
  for (const [index, [docId, spec]] of Object.entries(world.docs).entries()) {
    const base = docOf(index * 10 + 1, spec.base);
    const onA = spec.onA && docOf(index * 10 + 2, spec.onA, base);
    const onB = spec.onB && docOf(index * 10 + 3, spec.onB, base);
    const all = new LoroDoc();
    for (const [device, doc] of [[a, onA], [b, onB]] as const) {
      if (doc === null) continue;
      await device.importUpdates(docId, [doc.export({ mode: 'snapshot' })]);
      all.import(doc.export({ mode: 'snapshot' }));
    }
    merged.set(docId, all);
    // A side sends a document the other lacks, or one with operations the other lacks.
    if (onA !== null && (onB === null || holdsMore(onA, onB))) expectedSent.a.docs += 1;
    if (onB !== null && (onA === null || holdsMore(onB, onA))) expectedSent.b.docs += 1;
  }
  const held = { a: new Set<string>(), b: new Set<string>() };
  for (const blob of world.blobs) {
    const hash = await sha256Hex(blob.bytes);
    for (const side of ['a', 'b'] as const) {
      if (blob.on !== side && blob.on !== 'both') continue;
      await (side === 'a' ? a : b).blobs.putVerified(hash, blob.bytes, blob.mime);
      held[side].add(hash);
    }
  }
  expectedSent.a.blobs = [...held.a].filter((hash) => !held.b.has(hash)).length;
  expectedSent.b.blobs = [...held.b].filter((hash) => !held.a.has(hash)).length;

  const link = joinSessions(delay);
  // A opened the connection: it fulfils only once `bye` went both ways.
  const sessionA = a.createLanSession(link.channels[0], a.store, 'initiator');
  const sessionB = b.createLanSession(link.channels[1], b.store);
  link.attach(sessionA, sessionB);
  const [resultA, resultB] = await Promise.all([sessionA.done, sessionB.done]);

  expect(resultA).toEqual({
    docsSent: expectedSent.a.docs,
    docsReceived: expectedSent.b.docs,
    blobsSent: expectedSent.a.blobs,
    blobsReceived: expectedSent.b.blobs,
    blobsTooLarge: 0,
  });
  expect(resultB).toEqual({
    docsSent: resultA.docsReceived,
    docsReceived: resultA.docsSent,
    blobsSent: resultA.blobsReceived,
    blobsReceived: resultA.blobsSent,
    blobsTooLarge: 0,
  });

  const docIds = [...merged.keys()].sort();
  const blobHashes = [...new Set([...held.a, ...held.b])].sort();
  for (const device of [a, b]) {
    expect((await device.listDocIds()).sort()).toEqual(docIds);
    expect((await device.listBlobHashes()).sort()).toEqual(blobHashes);
  }
  for (const docId of docIds) {
    const [docA, docB] = [await a.getDoc(docId), await b.getDoc(docId)];
    const expected = merged.get(docId)!;
    for (const doc of [docA, docB, await storedDoc(a, docId), await storedDoc(b, docId)]) {
      expect(contentOf(doc)).toEqual(contentOf(expected));
      expect(entriesOf(doc)).toEqual(entriesOf(expected));
    }
    // Both have now looked up the same root containers (see contentOf).
    expect(docA.toJSON()).toEqual(docB.toJSON());
  }
}

describe('two honest sessions', () => {
  it('bring two random workspaces to the same documents, versions and blobs, and count each other mirror-wise, whatever the delays of each direction', async () => {
    await fc.assert(
      fc.asyncProperty(worldArb, fc.option(delaysArb, { nil: null }), (world, delays) => converges(world, delays === null ? undefined : delayFrom(delays))),
      { numRuns: 60, timeout: 5000 },
    );
  });
});
