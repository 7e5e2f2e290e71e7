// Lint for the page: ESLint's and typescript-eslint's recommended rules, the
// Svelte plugin's, and the page's layering. Run by scripts/lint.sh, which also
// runs scripts/lint-planted.mjs: the layering rules must still catch planted
// breaks of them.
import { readdirSync } from 'node:fs';
import js from '@eslint/js';
import svelte from 'eslint-plugin-svelte';
import globals from 'globals';
import ts from 'typescript-eslint';
import pageRules from './lint/pageRules.js';
import svelteConfig from './svelte.config.js';

// Domain folders of src/lib, what controls must not know about: every folder
// but controls/ itself and util/, the plain functions beside it that controls
// may use. Read from the tree, so a new or renamed folder is covered as it lands.
const notDomains = new Set(['controls', 'util']);
export const domainFolders = readdirSync(new URL('./src/lib/', import.meta.url), {
  withFileTypes: true,
})
  .filter((entry) => entry.isDirectory() && !notDomains.has(entry.name))
  .map((entry) => entry.name)
  .sort();

export default ts.config(
  { ignores: ['dist/', 'node_modules/', 'test-results/', 'src/lib/bridge/generated/'] },
  js.configs.recommended,
  ...ts.configs.recommended,
  ...svelte.configs.recommended,
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
      // An unused name is left-over code; a leading underscore marks one kept on purpose
      // (a parameter a callback signature requires).
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' },
      ],
      // Equality without coercion; `== null` still reads as "null or undefined".
      eqeqeq: ['error', 'always', { null: 'ignore' }],
      'no-var': 'error',
      // A `let` read by a closure before its one assignment stays a `let`.
      'prefer-const': ['error', { ignoreReadBeforeAssign: true }],
      // The page never uses these: they run strings as code.
      'no-eval': 'error',
      'no-implied-eval': 'error',
      'no-new-func': 'error',
      // User text is rendered as text; {@html} only where the Markdown worker sanitised it.
      'svelte/no-at-html-tags': 'error',
      // Off: the page keeps state immutable (a $state field gets a new Map or Set
      // when it changes), and its other Maps and Sets are caches and scratch
      // collections that must not be reactive. SvelteMap would change both.
      'svelte/prefer-svelte-reactivity': 'off',
    },
  },
  {
    files: ['**/*.svelte', '**/*.svelte.ts', '**/*.svelte.js'],
    languageOptions: {
      parserOptions: {
        projectService: false,
        extraFileExtensions: ['.svelte'],
        parser: ts.parser,
        svelteConfig,
      },
    },
    rules: {
      // Svelte's own form knows that `let { … } = $props()` is how props are read.
      'prefer-const': 'off',
      'svelte/prefer-const': 'error',
    },
  },
  {
    // Components show state and forward the user's actions to their domain's
    // model; only models call the backend, so a component imports no value
    // of the bridge (its record types are fine).
    files: ['src/**/*.svelte'],
    plugins: { page: pageRules },
    rules: { 'page/no-bridge-in-components': 'error' },
  },
  {
    // Svelte drops plain whitespace at the edges of a block; this inline
    // renderer writes the spaces it keeps there as {' '}.
    files: ['src/lib/markdown/MarkdownNodes.svelte'],
    rules: { 'svelte/no-useless-mustaches': 'off' },
  },
  {
    // Controls are the page's building blocks: generic, knowing nothing of the
    // service or the app. They may use each other, util/ and packages only.
    files: ['src/lib/controls/**'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              regex: `^\\.\\./(${domainFolders.join('|')})(/|$)`,
              message: 'controls/ must not depend on a domain folder; pass data in by props.',
            },
            {
              regex: '^\\.\\./\\.\\./',
              message: 'controls/ must not depend on views or the app.',
            },
            { regex: '^\\$lib/', message: 'controls/ import their neighbours relatively.' },
          ],
        },
      ],
    },
  },
  {
    // util/ is the bottom layer beside controls: plain functions over the
    // bridge's records (and its link opener), never over the page's state.
    files: ['src/lib/util/**'],
    ignores: ['**/*.test.ts'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              regex: `^\\.\\./(?!bridge/(types|runtime)$)`,
              message: 'util/ uses only the bridge (../bridge/types, ../bridge/runtime).',
            },
          ],
        },
      ],
    },
  },
);
