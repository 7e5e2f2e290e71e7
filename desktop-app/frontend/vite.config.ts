import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The built page is served from memory by the desktop shell, so every path in
// dist/ is relative and nothing is inlined: the shell's Content-Security-Policy
// (kContentSecurityPolicy in desktop-app/shell/assets.h) allows scripts,
// styles and workers only from the page's own files.
export default defineConfig({
  base: './',
  plugins: [svelte()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'scripts/**/*.test.ts'],
    // A guard against a hang, not a measure: the suites run beside builds
    // and browsers, and a case that waits for the processor is not stuck.
    testTimeout: 30_000,
    setupFiles: ['src/testSetup.ts'],
  },
});
