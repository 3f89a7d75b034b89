/// <reference types="vitest/config" />
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vite';

export default defineConfig(({ mode }) => {
  const underTest = mode === 'test';
  // The browser tests' harness: the app plus a handle on its data layer, built apart from it.
  const harness = mode === 'harness';
  return {
    plugins: [svelte()],
    resolve: {
      // The browser build of the CRDT library loads its wasm synchronously, which the page's
      // content policy allows; under Node the tests need its Node build.
      alias: { 'loro-crdt': underTest ? 'loro-crdt/nodejs' : 'loro-crdt/browser' },
      // Component tests mount into jsdom, so Svelte must resolve to its client runtime there.
      ...(underTest ? { conditions: ['browser'] } : {}),
    },
    optimizeDeps: { exclude: ['loro-crdt'] },
    build: {
      outDir: harness ? 'dist-harness' : 'dist',
      emptyOutDir: true,
      ...(harness ? { rollupOptions: { input: 'testing/harness.html' } } : {}),
      // The polyfill would be an extra inline script, which the page's content policy does not allow.
      modulePreload: { polyfill: false },
    },
    test: {
      environment: 'jsdom',
      setupFiles: ['fake-indexeddb/auto', 'vitest-blob.mts'],
      globalSetup: ['vitest-setup.mts'],
      include: ['**/*.test.ts'],
      exclude: ['node_modules/**', 'dist/**'],
      // A cold start compiles the CRDT library's wasm, which takes seconds on a busy two-core machine.
      testTimeout: 30_000,
    },
  };
});
