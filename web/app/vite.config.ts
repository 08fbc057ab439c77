import { createHash } from 'node:crypto';
import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

// The server sends "x.js.br" or "x.js.gz" in place of x.js to a client that takes that coding:
// every text file of the build is stored compressed beside itself, at the highest levels (made
// once per build). Node's own zlib brings both codings, so no package is needed for it. The
// photo directory is left alone.
function precompress(outDir: string): Plugin {
  const compressible = /\.(html|js|mjs|css|svg|json|webmanifest|txt|xml|wasm)$/;
  const walk = (dir: string): string[] =>
    readdirSync(dir).flatMap((name) => {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) return dir === outDir && name === 'files' ? [] : walk(path);
      return compressible.test(name) ? [path] : [];
    });
  return {
    name: 'precompress',
    apply: 'build',
    closeBundle() {
      for (const file of walk(outDir)) {
        const bytes = readFileSync(file);
        const br = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
        const gz = gzipSync(bytes, { level: 9 });
        // A coding that saves nothing is not stored: the server then sends the file as it is.
        if (br.length < bytes.length) writeFileSync(`${file}.br`, br);
        if (gz.length < bytes.length) writeFileSync(`${file}.gz`, gz);
      }
    },
  };
}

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
      if (!text.includes("'__APP_FILES__'") || !text.includes("'__VERSION__'"))
        this.error('src/sw.js lost its placeholders');
      const source = text
        .replace("'__APP_FILES__'", JSON.stringify(files.join(',')))
        .replace("'__VERSION__'", JSON.stringify(version));
      this.emitFile({ type: 'asset', fileName: 'sw.js', source });
    },
  };
}

// The server serves web/public as its public web directory. The build writes index.html, the
// hashed assets/ and public/'s files there and must leave web/public/files (the photos) alone,
// so the output directory is never emptied.
export default defineConfig({
  plugins: [
    svelte(),
    svelteTesting(),
    serviceWorker(),
    precompress(fileURLToPath(new URL('../public', import.meta.url))),
  ],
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
