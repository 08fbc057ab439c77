import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { defineConfig, type Plugin } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';

// The service worker (src/sw.js) is written with the names of this build's files, which it keeps
// when it is installed, and a version made from them and its own text: a new build is a new worker.
function serviceWorker(): Plugin {
  return {
    name: 'quorvalent-service-worker',
    apply: 'build',
    generateBundle(_, bundle) {
      const files = Object.keys(bundle)
        .filter((f) => f.startsWith('assets/') && !f.endsWith('.map'))
        .map((f) => '/' + f)
        .sort();
      const text = readFileSync(new URL('src/sw.js', import.meta.url), 'utf8');
      const version = createHash('sha256').update(text).update(files.join('\n')).digest('hex').slice(0, 16);
      if (!text.includes("'__APP_FILES__'") || !text.includes("'__VERSION__'")) this.error('src/sw.js lost its placeholders');
      const source = text.replace("'__APP_FILES__'", JSON.stringify(files.join(','))).replace("'__VERSION__'", JSON.stringify(version));
      this.emitFile({ type: 'asset', fileName: 'sw.js', source });
    },
  };
}

// The server serves web/public as its public web directory. The build writes index.html, the
// hashed assets/ and public/'s files there and must leave web/public/files (the photos) alone,
// so the output directory is never emptied.
export default defineConfig({
  plugins: [svelte(), svelteTesting(), serviceWorker()],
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
