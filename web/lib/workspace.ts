import type { LoroDoc, LoroMap, LoroMovableList } from 'loro-crdt';
import { getDoc } from './docStore';
import { syncBootstrap } from './serverSync';

// Every data access goes through these accessors, so none runs before the sync bootstrap.

export async function workspaceDoc(): Promise<LoroDoc> {
  await syncBootstrap();
  return getDoc('workspace');
}

export async function attemptsDoc(): Promise<LoroDoc> {
  await syncBootstrap();
  return getDoc('attempts');
}

export async function annotationDoc(documentId: string): Promise<LoroDoc> {
  await syncBootstrap();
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
