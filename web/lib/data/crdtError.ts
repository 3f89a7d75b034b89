/** The CRDT library throws plain strings; callers and logs get Errors with that text. */
export function crdtError(failure: unknown): Error {
  return failure instanceof Error ? failure : new Error(String(failure));
}
