import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeWebLocks, freshPage } from './testing/freshPage';

const serverSync = { pauseServerSync: vi.fn(), resumeServerSync: vi.fn() };

async function page() {
  freshPage();
  const { getDoc } = await import('./docStore');
  const { commit } = await import('./commit');
  const { isPreviewGuarded } = await import('./preview');
  const history = await import('./history');
  history.setPreviewSyncControl({ pause: serverSync.pauseServerSync, resume: serverSync.resumeServerSync });
  const doc = await getDoc('workspace');
  await commit(doc, 'course.add: A', () => doc.getMap('courses').set('a', 1));
  const atA = doc.frontiers();
  await commit(doc, 'course.add: B', () => doc.getMap('courses').set('b', 2));
  return { doc, atA, commit, isPreviewGuarded, ...history };
}

beforeEach(() => {
  fakeWebLocks();
  serverSync.pauseServerSync.mockClear();
  serverSync.resumeServerSync.mockClear();
});

describe('preview of a past version', () => {
  it('shows the entry read-only and refuses commits until it ends', async () => {
    const p = await page();
    expect((await p.enterPreview({ docId: 'workspace', frontiers: p.atA })).isOk()).toBe(true);

    expect(p.isPreviewGuarded()).toBe(true);
    expect(serverSync.pauseServerSync).toHaveBeenCalledTimes(1);
    expect(p.doc.getMap('courses').toJSON()).toEqual({ a: 1 });
    const refused = await p.commit(p.doc, 'course.add: C', () => p.doc.getMap('courses').set('c', 3));
    expect(refused._unsafeUnwrapErr().message).toBe('Editing is disabled while previewing a past version');

    expect((await p.exitPreview()).isOk()).toBe(true);
    expect(p.isPreviewGuarded()).toBe(false);
    expect(serverSync.resumeServerSync).toHaveBeenCalledTimes(1);
    expect(p.doc.getMap('courses').toJSON()).toEqual({ a: 1, b: 2 });
    expect((await p.commit(p.doc, 'course.add: C', () => p.doc.getMap('courses').set('c', 3))).isOk()).toBe(true);
  });

  it('leaves a preview that fails while it is entered', async () => {
    const p = await page();
    const result = await p.enterPreview({ docId: 'workspace', frontiers: [{ peer: '999', counter: 5 }] });

    expect(result.isErr()).toBe(true);
    expect(p.isPreviewGuarded()).toBe(false);
    expect(serverSync.pauseServerSync).toHaveBeenCalledTimes(1);
    expect(serverSync.resumeServerSync).toHaveBeenCalledTimes(1);
    expect(p.doc.isDetached()).toBe(false);
  });

  it('shows nothing when the preview ends while its document still loads, and commits work after it', async () => {
    const p = await page();
    const { getDoc } = await import('./docStore');
    const loading = p.enterPreview({ docId: 'attempts', frontiers: [] });
    expect((await p.exitPreview()).isOk()).toBe(true);

    expect((await loading)._unsafeUnwrapErr().message).toBe('The preview was left before it was shown');
    expect(p.isPreviewGuarded()).toBe(false);
    const attempts = await getDoc('attempts');
    expect(attempts.isDetached()).toBe(false);
    expect((await p.commit(attempts, 'attempt.add', () => attempts.getMap('tries').set('t', 1))).isOk()).toBe(true);
    expect(serverSync.resumeServerSync).toHaveBeenCalledTimes(1);
  });

  it('does nothing when no preview is shown', async () => {
    const p = await page();
    expect((await p.exitPreview()).isOk()).toBe(true);
    expect(serverSync.resumeServerSync).not.toHaveBeenCalled();
  });
});
