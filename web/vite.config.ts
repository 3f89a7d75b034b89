import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vite';

export default defineConfig({
  plugins: [svelte()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The polyfill would be an extra inline script, which the page's content policy does not allow.
    modulePreload: { polyfill: false },
  },
});
