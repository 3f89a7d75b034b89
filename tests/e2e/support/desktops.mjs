// Driving the sync of two real programs from their pages, and comparing what they store.
import assert from 'node:assert/strict';
import { invokeIn } from './in-page.mjs';
import { waitFor } from './wait.mjs';

export async function peersOf(session) {
  const { value } = await invokeIn(session.driver, 'p2p_peers', {});
  return value ?? [];
}

/** True when two programs' stores (as `programStore` gives them) hold the same documents and blobs. */
export function storesEqual(left, right) {
  const ids = [...left.docs.keys()].toSorted();
  if (JSON.stringify(ids) !== JSON.stringify([...right.docs.keys()].toSorted())) return false;
  if (JSON.stringify([...left.blobs.keys()].toSorted()) !== JSON.stringify([...right.blobs.keys()].toSorted())) return false;
  return ids.every((id) => JSON.stringify(left.docs.get(id).toJSON()) === JSON.stringify(right.docs.get(id).toJSON()));
}

// Through the app's own navigation: loading the page anew while the app still opens its storage
// can leave that storage waiting in this web view.
export async function openSyncPage(session) {
  await session.driver.executeScript(
    `[...document.querySelectorAll('a')].find((link) => link.textContent.trim() === 'Sync').click();`,
  );
  await waitFor(() => session.driver.executeScript(`return document.querySelector('.app')?.dataset.route === 'sync';`), {
    what: 'the sync page to open',
  });
}

export function syncButton(session, name) {
  return waitFor(
    () =>
      session.driver.executeScript(
        `return [...document.querySelectorAll('ul.peers li')]
           .find((item) => item.querySelector('.name')?.textContent.trim() === arguments[0])
           ?.querySelector('button') ?? null;`,
        name,
      ),
    { what: `the sync page to list ${name}`, timeoutMs: 30000 },
  );
}

/**
 * The end of the sync that the sync page of `session` runs, as it stands: { status, alert }, the
 * status line once it says the sync is done, or the error alert; false while it runs.
 */
export async function syncEnded(session) {
  const [status, alert] = await session.driver.executeScript(
    `return ['[data-testid="sync-status"]', '[role="alert"]'].map((selector) =>
       document.querySelector(selector)?.textContent.trim() ?? '');`,
  );
  return (status.startsWith('Synced.') || alert !== '') && { status, alert };
}

/** Waits for the end of the sync that the sync page of `session` runs: gives what syncEnded gives. */
export function syncOutcome(session, { timeoutMs = 70000, intervalMs = 100 } = {}) {
  return waitFor(() => syncEnded(session), { what: 'the sync to end', timeoutMs, intervalMs });
}

/** Opens the sync page of `session`, starts a sync with the device `name` and waits for its end. */
export async function syncOutcomeOnSyncPage(session, name, timeoutMs = 70000) {
  await openSyncPage(session);
  await (await syncButton(session, name)).click();
  return syncOutcome(session, { timeoutMs });
}

/** As syncOutcomeOnSyncPage, for a sync that must succeed: gives the status line. */
export async function syncFromSyncPage(session, name) {
  const { status, alert } = await syncOutcomeOnSyncPage(session, name);
  assert.equal(alert, '', 'the page reports a failed sync');
  return status;
}
