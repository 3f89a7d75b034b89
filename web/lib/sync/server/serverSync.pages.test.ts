import fc from 'fast-check';
import { IDBFactory } from 'fake-indexeddb';
import { LoroDoc } from 'loro-crdt';
import { describe, expect, it, vi } from 'vitest';
import { fromBase64 } from '../../base64';
import { FakeSyncServer } from './testing/fakeSyncServer';
import { syncPage } from './testing/page';

// Nothing renders here, and the reactive counter would cost most of the time of every page.
vi.mock('../../data/changeCounter.svelte', () => import('../../data/testing/plainChangeCounter'));

type Page = Awaited<ReturnType<typeof syncPage>>;

/** What one of two pages of a storage does next. */
type Step = { kind: 'open' | 'reload' | 'close' | 'edit' | 'sync'; page: 0 | 1 };

const stepArb: fc.Arbitrary<Step> = fc.record({
  kind: fc.constantFrom('open' as const, 'reload' as const, 'close' as const, 'edit' as const, 'edit' as const, 'sync' as const),
  page: fc.constantFrom(0 as const, 1 as const),
});

/**
 * A page of the storage, opened beside whatever pages are open. Its modules are loaded before
 * the next page's; `boot` then does what the app's boot does, and boots may overlap.
 */
async function load(server: FakeSyncServer, storage: IDBFactory) {
  const page = await syncPage(server, storage, { alongside: true });
  const { publishDeviceIdentity } = await import('../../data/deviceIdentity');
  const boot = async (): Promise<Page> => {
    expect((await publishDeviceIdentity()).isOk()).toBe(true);
    page.startServerSync(page.createHttpTransport(String(await page.readMeta('deviceId'))));
    return page;
  };
  return boot;
}

async function open(server: FakeSyncServer, storage: IDBFactory): Promise<Page> {
  return (await load(server, storage))();
}

function loads(updates: readonly Uint8Array[]): LoroDoc {
  const doc = new LoroDoc();
  doc.importBatch([...updates]);
  return doc;
}

describe('two pages of one storage against a server', () => {
  it('syncs a page whose copy lacks what the other page pulled and recorded as pushed', async () => {
    const server = new FakeSyncServer();
    const storage = new IDBFactory();
    const boots = [await load(server, storage), await load(server, storage)];
    const [a, b] = await Promise.all(boots.map((boot) => boot()));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const workspaceA = await a!.getDoc('workspace');
    expect((await a!.commit(workspaceA, 'course.add: a', () => workspaceA.getMap('items').set('a', 1))).isOk()).toBe(true);
    // The second run pulls A's own push, so the shared cursor passes it: B never pulls it.
    await a!.runServerSync();
    await a!.runServerSync();
    const workspaceB = await b!.getDoc('workspace');
    expect((await b!.commit(workspaceB, 'course.add: b', () => workspaceB.getMap('items').set('b', 1))).isOk()).toBe(true);
    await b!.runServerSync();

    expect(warn).not.toHaveBeenCalled();
    expect(loads((server.docs.get('workspace') ?? []).map(fromBase64)).getMap('items').toJSON()).toEqual({ a: 1, b: 1 });
    warn.mockRestore();
    a!.close();
    b!.close();
  });

  it('leave every stored and every server-held document loadable, with every edit on the server', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(stepArb, { maxLength: 10 }), async (steps) => {
        const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
        const server = new FakeSyncServer();
        const storage = new IDBFactory();
        // Both pages open at the same time.
        const boots = [await load(server, storage), await load(server, storage)];
        const pages: (Page | null)[] = await Promise.all(boots.map((boot) => boot()));
        const edits: string[] = [];
        for (const { kind, page: at } of steps) {
          const page = pages[at];
          if (kind === 'open' || kind === 'reload') {
            page?.close();
            pages[at] = await open(server, storage);
          } else if (page === null || page === undefined) {
            continue;
          } else if (kind === 'close') {
            page.close();
            pages[at] = null;
          } else if (kind === 'edit') {
            const key = `edit${edits.length}`;
            const doc = await page.getDoc('workspace');
            expect((await page.commit(doc, `course.add: ${key}`, () => doc.getMap('items').set(key, at))).isOk()).toBe(true);
            edits.push(key);
          } else {
            await page.runServerSync();
          }
        }
        // Whatever a closed page stored goes up with the next page of the storage that syncs.
        const last = await open(server, storage);
        for (const page of [...pages, last]) await page?.runServerSync();
        for (const page of [...pages, last]) page?.close();

        const onServer = loads((server.docs.get('workspace') ?? []).map(fromBase64));
        const stored = await (await import('../../data/docRows')).readDocRows(['workspace']);
        const fromStorage = loads([...(stored[0]!.snapshot ? [stored[0]!.snapshot] : []), ...stored[0]!.updates]);
        for (const doc of [onServer, fromStorage]) {
          expect(Object.keys(doc.getMap('items').toJSON()).sort()).toEqual([...edits].sort());
        }
        // Every page's own runs went through: none left its edits for another page to send.
        expect(warn).not.toHaveBeenCalled();
        warn.mockRestore();
      }),
      { numRuns: 30 },
    );
  });
});
