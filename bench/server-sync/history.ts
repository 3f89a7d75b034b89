import { LoroDoc } from 'loro-crdt';

const PEERS = 3;
/** Edits reach the document in many small commits, as they do in the app. */
const OPERATIONS_PER_COMMIT = 100;

/**
 * A document of `operations` operations written apart by three peers, then merged: each peer
 * pushes single elements onto a list and sets map keys in turn.
 */
export function threePeerHistory(operations: number): LoroDoc {
  const merged = new LoroDoc();
  for (let p = 0; p < PEERS; p++) {
    const peer = new LoroDoc();
    peer.setPeerId(`${p + 1}`);
    const list = peer.getList('items');
    const map = peer.getMap('fields');
    const own = Math.floor(operations / PEERS) + (p < operations % PEERS ? 1 : 0);
    for (let i = 1; i <= own; i++) {
      if (i % 2 === 0) list.push(`item ${p}.${i}`);
      else map.set(`key ${i % 500}`, i);
      if (i % OPERATIONS_PER_COMMIT === 0) peer.commit();
    }
    peer.commit();
    merged.import(peer.export({ mode: 'update' }));
    peer.free();
  }
  return merged;
}
