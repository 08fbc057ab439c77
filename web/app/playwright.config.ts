import { defineConfig } from '@playwright/test';
import { servers, takeOwnServer } from './e2e/servers';

const HTTP_ONLY = /(contract|headers)\.e2e\.ts$/;

// Run by e2e/run.sh, which starts one real server per worker and lists them in E2E_SERVERS. Each
// worker process loads this file with its TEST_PARALLEL_INDEX set and takes its own server here,
// before any test file is loaded: no worker sees another's household. The seed (e2e/seed.ts, run
// once in the main process) fills every server.
takeOwnServer();
const workers = Math.max(1, servers().length);

// The browser is Debian's chromium; no test tool downloads one. Every test runs at phone width and
// at desktop width.
export default defineConfig({
  testDir: './e2e',
  testMatch: '**/*.e2e.ts',
  globalSetup: './e2e/seed.ts',
  // As many workers as run.sh started servers; a file's tests run in order in one worker.
  workers,
  fullyParallel: false,
  timeout: 60_000,
  expect: { timeout: 10_000 },
  retries: 0,
  reporter: [['list']],
  outputDir: './test-results',
  use: {
    baseURL: process.env.E2E_BASE_URL,
    launchOptions: { executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium' },
    screenshot: 'only-on-failure',
    trace: 'off',
  },
  projects: [
    {
      name: 'phone',
      testIgnore: HTTP_ONLY,
      use: { viewport: { width: 360, height: 760 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true },
    },
    { name: 'desktop', testIgnore: HTTP_ONLY, use: { viewport: { width: 1280, height: 860 } } },
    // Tests of the HTTP answers alone, once.
    { name: 'http', testMatch: HTTP_ONLY },
  ],
});
