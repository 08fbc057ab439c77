// eslint over the web app (make lint): the recommended rules of eslint, typescript-eslint and the
// Svelte plugin. Types are checked by svelte-check and tsc (the test web_typecheck), so the
// type-aware rules, which would parse the whole project again, stay off.
import js from '@eslint/js';
import svelte from 'eslint-plugin-svelte';
import globals from 'globals';
import ts from 'typescript-eslint';

export default ts.config(
  // generated.ts is made by the build from the API document (scripts/api-types.mjs).
  { ignores: ['node_modules/', 'test-results/', 'playwright-report/', 'screenshots/', 'src/lib/api/generated.ts'] },
  js.configs.recommended,
  ts.configs.recommended,
  svelte.configs.recommended,
  { languageOptions: { globals: { ...globals.browser } } },
  {
    files: ['**/*.svelte', '**/*.svelte.ts'],
    languageOptions: { parserOptions: { parser: ts.parser, extraFileExtensions: ['.svelte'] } },
  },
  // The service worker and the Node side: the browser tests, the build's scripts, the tools'
  // configuration.
  { files: ['public/sw.js', 'src/sw.js'], languageOptions: { globals: { ...globals.serviceworker } } },
  { files: ['e2e/**', 'scripts/**', '*.config.{js,ts}'], languageOptions: { globals: { ...globals.node } } },
  {
    rules: {
      // A name that starts with "_" is unused on purpose (a parameter a callback must accept).
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      // It asks for SvelteMap and the like for every Map made in reactive code; here those are
      // values built whole and replaced, never state mutated in place.
      'svelte/prefer-svelte-reactivity': 'off',
    },
  },
);
