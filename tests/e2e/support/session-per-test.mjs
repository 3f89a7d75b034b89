// The set-up and tear-down of the e2e files whose tests each need a program of their own.
import { afterEach, beforeEach } from 'node:test';
import { startSession } from './session.mjs';

/**
 * Before each test of the file, starts a session (with `start`, startSession by default) and hands
 * it to `use`, which keeps it for the tests and may wait for the page; after each test, quits it,
 * whether the test or `use` failed. Call it where the file's own beforeEach and afterEach hooks
 * should run around it: hooks run in the order of their registration.
 */
export function sessionPerTest(use, { start = startSession } = {}) {
  let session;
  beforeEach(async () => {
    session = await start();
    await use(session);
  });
  afterEach(async () => {
    const ending = session;
    session = undefined;
    await ending?.quit();
  });
}
