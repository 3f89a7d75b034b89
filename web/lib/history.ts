import type { Frontiers } from 'loro-crdt';
import { err, ok, type Result } from 'neverthrow';
import { dataError, type DataError } from './dataError';
import { getDoc } from './docStore';
import { isPreviewGuarded, setPreviewGuard } from './preview';
import { pauseServerSync, resumeServerSync } from './serverSync';

/** A point of the change history: one document's version right after a change. */
export interface HistoryEntry {
  readonly docId: string;
  readonly frontiers: Frontiers;
}

const previewed = new Set<string>();

/** Shows the document read-only as it was at the entry; a failure leaves the preview again. */
export async function enterPreview(entry: HistoryEntry): Promise<Result<void, DataError>> {
  setPreviewGuard(true);
  pauseServerSync();
  try {
    const doc = await getDoc(entry.docId);
    previewed.add(entry.docId);
    doc.checkout(entry.frontiers);
    return ok(undefined);
  } catch (failure) {
    await exitPreview();
    return err(dataError(failure));
  }
}

/** Returns every previewed document to its latest version and allows editing again. */
export async function exitPreview(): Promise<Result<void, DataError>> {
  if (!isPreviewGuarded()) return ok(undefined);
  let failure: unknown = null;
  for (const docId of previewed) {
    try {
      (await getDoc(docId)).checkoutToLatest();
    } catch (error) {
      failure ??= error;
    }
  }
  previewed.clear();
  setPreviewGuard(false);
  resumeServerSync();
  return failure === null ? ok(undefined) : err(dataError(failure));
}
