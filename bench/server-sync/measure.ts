import { writeFileSync } from 'node:fs';
import { LoroDoc } from 'loro-crdt';
import { test } from 'vitest';
import { startSyncServer } from '../../tests/support/sync-server.mjs';
import { exportChunks } from '../../web/lib/sync/server/chunks';
import { barePost, engineFirstSync } from './firstSync';
import { threePeerHistory } from './history';
import { elapsedMs, medians } from './rounds';

const OPERATIONS = 100_000;
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 11);
const FIGURES = process.env.BENCH_FIGURES;

test('server sync', async () => {
  if (FIGURES === undefined) throw new Error('BENCH_FIGURES must name the file for the figures');
  const merged = threePeerHistory(OPERATIONS);
  const chunks = exportChunks(merged);
  const updateBytes = merged.export({ mode: 'update' }).length;
  // Exporting a snapshot moves the history into the library's encoded store, where cutting it
  // costs several times more; so the merged document is measured first, and a copy loaded from
  // the snapshot shows the state the app holds every stored document in.
  const exportMerged = await exportFigures(merged, 'merged');
  const snapshot = merged.export({ mode: 'snapshot' });
  const loaded = new LoroDoc();
  loaded.import(snapshot);
  const exportLoaded = await exportFigures(loaded, 'loaded');

  const server = await startSyncServer();
  let engineRuns = 0;
  let bareRuns = 0;
  let engine: number;
  let bare: number;
  try {
    [engine, bare] = await medians(
      ROUNDS,
      () => engineFirstSync(server, `engine-${++engineRuns}`, snapshot, chunks.length),
      () => barePost(server, `bare-${++bareRuns}`, chunks),
    );
  } finally {
    await server.close();
  }

  const chunkBytes = chunks.reduce((sum, chunk) => sum + chunk.length, 0);
  writeFileSync(
    FIGURES,
    [
      exportMerged,
      exportLoaded,
      `first_sync_ms engine=${ms(engine)} bare_post=${ms(bare)} ratio=${ratio(engine, bare)}`,
      `history operations=${OPERATIONS} chunks=${chunks.length} chunk_bytes=${chunkBytes} update_bytes=${updateBytes}`,
      '',
    ].join('\n'),
  );
});

/** The figure line of exportChunks against one plain export of the same document. */
async function exportFigures(doc: LoroDoc, label: string): Promise<string> {
  const [chunked, plain] = await medians(
    ROUNDS,
    () => elapsedMs(() => exportChunks(doc)),
    () => elapsedMs(() => doc.export({ mode: 'update' })),
  );
  return `export_chunks_ms chunks=${ms(chunked)} plain=${ms(plain)} ratio=${ratio(chunked, plain)} doc=${label}`;
}

const ms = (value: number) => value.toFixed(1);
const ratio = (a: number, b: number) => (a / b).toFixed(3);
