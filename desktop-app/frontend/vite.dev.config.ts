import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { darkPalette } from './scripts/darkPalette.mjs';

// Builds the pages of the browser checks (every shared control, message rows); never part of dist/.
export default defineConfig({
  root: 'src/dev',
  base: './',
  plugins: [darkPalette(), svelte()],
  build: {
    outDir: '../../test-results/controls-page',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rollupOptions: { input: ['src/dev/controls.html', 'src/dev/messages.html'] },
  },
});
