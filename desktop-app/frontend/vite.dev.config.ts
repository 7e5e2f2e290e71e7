import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// Builds the page of every shared control for the browser check; never part of dist/.
export default defineConfig({
  root: 'src/dev',
  base: './',
  plugins: [svelte()],
  build: {
    outDir: '../../test-results/controls-page',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rollupOptions: { input: 'src/dev/controls.html' },
  },
});
