// The app as it boots, plus a handle on its data layer and sync engine for browser tests, which
// edit documents the way the app's pages do and then compare what each side holds. Built only
// for tests (`npm run build:harness`); the program never embeds it.
import '../main';
import { LoroDoc, LoroMap } from 'loro-crdt';
import { commit } from '../lib/data/commit';
import { readDocRows } from '../lib/data/docRows';
import { loadedDocs } from '../lib/data/docStore';
import { annotationDoc, attemptsDoc, devices, documents, workspaceDoc } from '../lib/data/workspace';
import { pauseServerSync, runServerSync } from '../lib/sync/server/serverSync';

async function accessed(docId: string) {
  if (docId === 'workspace') return workspaceDoc();
  if (docId === 'attempts') return attemptsDoc();
  return annotationDoc(docId.replace(/^ann:/, ''));
}

const harness = {
  /** Sets `key` in the document's map `items` as one commit; gives the commit's error text, if any. */
  async edit(docId: string, key: string, value: unknown): Promise<string | null> {
    const doc = await accessed(docId);
    const result = await commit(doc, `test.edit: ${key}`, () => doc.getMap('items').set(key, value));
    return result.isErr() ? result.error.message : null;
  },
  /** Lists a course document in the workspace, so that runs sync its annotations. */
  async addDocument(documentId: string): Promise<string | null> {
    const doc = await workspaceDoc();
    const result = await commit(doc, `document.add: ${documentId}`, () => {
      documents(doc).setContainer(documentId, new LoroMap()).set('title', documentId);
    });
    return result.isErr() ? result.error.message : null;
  },
  sync: (): Promise<void> => runServerSync(),
  pause: (): void => pauseServerSync(),
  /** The content of each document, as JSON. */
  async contents(docIds: string[]): Promise<Record<string, unknown>> {
    const out: Record<string, unknown> = {};
    for (const docId of docIds) out[docId] = (await accessed(docId)).toJSON();
    return out;
  },
  loadedDocIds: (): string[] => loadedDocs().map((entry) => entry.docId),
  /** The peer this page writes the workspace as, and whether its entry in `devices` is there yet. */
  async identity(): Promise<{ peerId: string; published: boolean }> {
    const doc = await workspaceDoc();
    return { peerId: doc.peerIdStr, published: devices(doc).get(doc.peerIdStr) !== undefined };
  },
  /** Each document as a reload would read it from storage, as JSON, or the text of its load failure. */
  async stored(docIds: string[]): Promise<Record<string, unknown>> {
    const rows = await readDocRows(docIds);
    const out: Record<string, unknown> = {};
    for (const [i, docId] of docIds.entries()) {
      const doc = new LoroDoc();
      try {
        doc.importBatch([...(rows[i]!.snapshot ? [rows[i]!.snapshot!] : []), ...rows[i]!.updates]);
        out[docId] = doc.toJSON();
      } catch (failure) {
        out[docId] = `failed to load: ${String(failure)}`;
      }
    }
    return out;
  },
};

Object.defineProperty(window, 'velmoraHarness', { value: harness });
