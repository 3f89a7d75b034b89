import type { Frontiers } from 'loro-crdt';
import { err, ok, type Result } from 'neverthrow';
import { dataError, type DataError } from './dataError';
import { getDoc } from './docStore';
import { isPreviewGuarded, setPreviewGuard } from './preview';

/** A point of the change history: one document's version right after a change. */
export interface HistoryEntry {
  readonly docId: string;
  readonly frontiers: Frontiers;
}

/** What a preview asks of the sync engines: hold still while a past version is shown. */
export interface PreviewSyncControl {
  readonly pause: () => void;
  readonly resume: () => void;
}

const previewed = new Set<string>();
/** Counts the previews left, so that an entry still loading when its preview ends shows nothing. */
let exits = 0;
// The engines sit above the data layer, so the boot hands their controls in.
let syncControl: PreviewSyncControl = { pause: () => {}, resume: () => {} };

export function setPreviewSyncControl(control: PreviewSyncControl): void {
  syncControl = control;
}

/** Shows the document read-only as it was at the entry; a failure leaves the preview again. */
export async function enterPreview(entry: HistoryEntry): Promise<Result<void, DataError>> {
  setPreviewGuard(true);
  syncControl.pause();
  const entered = exits;
  try {
    const doc = await getDoc(entry.docId);
    if (exits !== entered) return err(dataError('The preview was left before it was shown'));
    previewed.add(entry.docId);
    doc.checkout(entry.frontiers);
    return ok(undefined);
  } catch (failure) {
    if (exits === entered) await exitPreview();
    return err(dataError(failure));
  }
}

/** Returns every previewed document to its latest version and allows editing again. */
export async function exitPreview(): Promise<Result<void, DataError>> {
  if (!isPreviewGuarded()) return ok(undefined);
  exits += 1;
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
  syncControl.resume();
  return failure === null ? ok(undefined) : err(dataError(failure));
}
