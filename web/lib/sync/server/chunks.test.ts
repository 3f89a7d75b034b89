import { decodeImportBlobMeta, LoroDoc, VersionVector } from 'loro-crdt';
import { describe, expect, it } from 'vitest';
import { exportChunks } from './chunks';

/** A document of `counts[i]` single-element pushes by peer `peers[i]`, each peer on top of the last. */
function history(...runs: [peer: `${number}`, operations: number][]): LoroDoc {
  let doc = new LoroDoc();
  for (const [peer, operations] of runs) {
    const next = new LoroDoc();
    next.setPeerId(peer);
    next.import(doc.export({ mode: 'snapshot' }));
    for (let i = 0; i < operations; i++) next.getList('items').push(`${peer}:${i}`);
    next.commit();
    doc = next;
  }
  return doc;
}

/** What each chunk carries: per peer, the counters from and to (exclusive). */
function ranges(chunk: Uint8Array): Record<string, [number, number]> {
  const meta = decodeImportBlobMeta(chunk, true);
  const start = meta.partialStartVersionVector.toJSON();
  const out: Record<string, [number, number]> = {};
  for (const [peer, end] of meta.partialEndVersionVector.toJSON()) out[peer] = [start.get(peer) ?? 0, end];
  return out;
}

describe('exportChunks', () => {
  it.each<[string, [`${number}`, number][], Record<string, [number, number]>[]]>([
    ['no operation gives no chunk', [], []],
    ['exactly 200 give one chunk', [['7', 200]], [{ 7: [0, 200] }]],
    ['201 in one span give 200 and 1', [['7', 201]], [{ 7: [0, 200] }, { 7: [200, 201] }]],
    ['150 of A then 100 of B give A and B\'s first 50, then B\'s last 50', [['7', 150], ['100', 100]], [
      { 7: [0, 150], 100: [0, 50] },
      { 100: [50, 100] },
    ]],
    ['450 in one span give 200, 200 and 50', [['7', 450]], [{ 7: [0, 200] }, { 7: [200, 400] }, { 7: [400, 450] }]],
  ])('%s', (_, runs, expected) => {
    const doc = history(...runs);
    // The cut follows the library's order of spans; these peer ids list A before B.
    expect(doc.findIdSpansBetween([], doc.oplogFrontiers()).forward.map((span) => span.peer)).toEqual(
      runs.map(([peer]) => peer),
    );
    expect(exportChunks(doc).map(ranges)).toEqual(expected);
  });

  it('gives the plain update export for 200 operations or fewer', () => {
    const doc = history(['7', 120]);
    expect(exportChunks(doc)).toEqual([doc.export({ mode: 'update' })]);
  });

  it('starts at the base and reproduces the document when imported in order', () => {
    const doc = history(['7', 150], ['100', 100]);
    const base = doc.oplogFrontiers();
    const copy = new LoroDoc();
    copy.import(doc.export({ mode: 'snapshot' }));
    doc.import(history(['7', 150], ['100', 100], ['3', 330]).export({ mode: 'update', from: doc.oplogVersion() }));

    const chunks = exportChunks(doc, base);
    expect(chunks.map(ranges)).toEqual([{ 3: [0, 200] }, { 3: [200, 330] }]);
    for (const chunk of chunks) copy.import(chunk);
    expect(copy.toJSON()).toEqual(doc.toJSON());
    expect(copy.oplogVersion().toJSON()).toEqual(doc.oplogVersion().toJSON());
    expect(exportChunks(doc, doc.oplogFrontiers())).toEqual([]);
  });

  it.each([
    ['in one chunk', 120, [{ 7: [20, 100] }]],
    ['in chunks of 200', 450, [{ 7: [20, 220] }, { 7: [220, 420] }, { 7: [420, 430] }]],
  ])('ends at the given version, %s', (_, operations, expected) => {
    const doc = history(['7', operations]);
    const at = (counter: number) => new VersionVector(new Map([['7', counter]]));
    expect(exportChunks(doc, doc.vvToFrontiers(at(20)), at(operations - 20)).map(ranges)).toEqual(expected);
  });
});
