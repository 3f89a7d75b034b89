import type { LoroDoc } from 'loro-crdt';
import { err, ok, type Result } from 'neverthrow';
import { dataError, type DataError } from './dataError';
import { docIdOf, flushDocs } from './docStore';
import { isPreviewGuarded, PREVIEW_REFUSAL } from './preview';

/**
 * Applies `edit` to a loaded document as one change with `message` and stores it before
 * returning. A failed write comes back as the error and its update stays pending for the next
 * write; a past version on preview refuses every edit.
 */
export async function commit(doc: LoroDoc, message: string, edit: () => void): Promise<Result<void, DataError>> {
  if (isPreviewGuarded()) return err(dataError(PREVIEW_REFUSAL));
  const docId = docIdOf(doc);
  if (docId === undefined) return err(dataError('The document is not loaded'));
  try {
    edit();
    doc.commit({ message });
    await flushDocs(docId);
    return ok(undefined);
  } catch (failure) {
    return err(dataError(failure));
  }
}
