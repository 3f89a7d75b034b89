import type { LoroDoc, LoroMap, LoroMovableList } from 'loro-crdt';
import { getDoc } from './docStore';

// Every data access goes through these accessors, so none runs before the gate opens: the
// boot installs the server sync's bootstrap there, which may bring in the server's documents.
let accessGate: () => Promise<void> = () => Promise.resolve();

export function setDataAccessGate(gate: () => Promise<void>): void {
  accessGate = gate;
}

export async function workspaceDoc(): Promise<LoroDoc> {
  await accessGate();
  return getDoc('workspace');
}

export async function attemptsDoc(): Promise<LoroDoc> {
  await accessGate();
  return getDoc('attempts');
}

export async function annotationDoc(documentId: string): Promise<LoroDoc> {
  await accessGate();
  return getDoc(annotationDocId(documentId));
}

export function annotationDocId(documentId: string): string {
  return `ann:${documentId}`;
}

// The workspace document's containers; records inside them are maps keyed by id.
export const courses = (doc: LoroDoc): LoroMap => doc.getMap('courses');
export const courseOrder = (doc: LoroDoc): LoroMovableList => doc.getMovableList('course_order');
export const topics = (doc: LoroDoc): LoroMap => doc.getMap('topics');
export const documents = (doc: LoroDoc): LoroMap => doc.getMap('documents');
export const links = (doc: LoroDoc): LoroMap => doc.getMap('links');
export const exercises = (doc: LoroDoc): LoroMap => doc.getMap('exercises');
export const lexicon = (doc: LoroDoc): LoroMap => doc.getMap('lexicon');
export const layout = (doc: LoroDoc): LoroMap => doc.getMap('layout');
export const devices = (doc: LoroDoc): LoroMap => doc.getMap('devices');
