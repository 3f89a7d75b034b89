// The web app's test settings (Node build of the CRDT library, jsdom, fake IndexedDB), run from
// web/ so its modules resolve as in its own tests, over this directory's measurement only.
import { fileURLToPath } from 'node:url';
import webConfig from '../../web/vite.config.ts';

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

export default async (env: { mode: string; command: 'build' | 'serve' }) => {
  const base = await webConfig(env);
  return {
    ...base,
    root: here('../../web'),
    // Bare imports of files out here resolve from web/ too, where the packages are installed.
    resolve: { ...base.resolve, dedupe: ['vitest', 'loro-crdt', 'fake-indexeddb'] },
    test: {
      ...base.test,
      dir: here('.'),
      include: ['measure.ts'],
      // Every round of the whole measurement runs in one test; a hang still ends it.
      testTimeout: 600_000,
    },
  };
};
