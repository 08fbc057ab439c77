import { defineConfig } from '@playwright/test';

const HTTP_ONLY = /(contract|headers)\.e2e\.ts$/;

// Run by e2e/run.sh, which starts the real server and sets E2E_BASE_URL. The browser is Debian's
// chromium; no test tool downloads one. Every test runs at phone width and at desktop width.
export default defineConfig({
  testDir: './e2e',
  testMatch: '**/*.e2e.ts',
  globalSetup: './e2e/seed.ts',
  // One browser at a time: the tests share one household, and CI may have two cores.
  workers: 1,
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
