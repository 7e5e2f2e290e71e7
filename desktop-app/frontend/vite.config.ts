import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { darkPalette } from './scripts/darkPalette.mjs';

/**
 * The application's chunk (src/app.ts) and its styles are asked for from the
 * document's head, beside the entry, instead of once the entry has run: they
 * are then in by the time the start screen is drawn, when the entry starts
 * the application. The styles are only fetched here, not applied, so that
 * they do not hold up the start screen.
 */
function preloadApplication(): Plugin {
  return {
    name: 'corva-preload-application',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const app = Object.values(ctx.bundle ?? {}).find(
          (file) =>
            file.type === 'chunk' && /[\\/]src[\\/]app\.ts$/.test(file.facadeModuleId ?? ''),
        );
        if (!app || app.type !== 'chunk')
          throw new Error('the application chunk (src/app.ts) is missing');
        return [
          {
            tag: 'link',
            attrs: { rel: 'modulepreload', crossorigin: true, href: `./${app.fileName}` },
            injectTo: 'head',
          },
          ...[...(app.viteMetadata?.importedCss ?? [])].map((css) => ({
            tag: 'link',
            attrs: { rel: 'preload', as: 'style', crossorigin: true, href: `./${css}` },
            injectTo: 'head' as const,
          })),
        ];
      },
    },
  };
}

// The built page is served from memory by the desktop shell, so every path in
// dist/ is relative and nothing is inlined: the shell's Content-Security-Policy
// (kContentSecurityPolicy in desktop-app/shell/assets.h) allows scripts,
// styles and workers only from the page's own files.
export default defineConfig({
  base: './',
  plugins: [darkPalette(), svelte(), preloadApplication()],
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
