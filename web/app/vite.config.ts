import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';

// The server serves web/public as its public web directory. The build writes index.html, the
// hashed assets/ and public/'s files there and must leave web/public/files (the photos) alone,
// so the output directory is never emptied.
export default defineConfig({
  plugins: [svelte(), svelteTesting()],
  build: {
    outDir: '../public',
    emptyOutDir: false,
    assetsDir: 'assets',
    // The page runs under a policy without inline scripts: no inlined module preload helper.
    modulePreload: { polyfill: false },
    target: 'es2022',
    reportCompressedSize: true,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    setupFiles: ['src/test/setup.ts'],
  },
});
