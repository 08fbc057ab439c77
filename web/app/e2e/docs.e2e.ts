// The API description and the metrics page run under a policy that allows no inline script (only
// the metrics page's own, by its hash): both must still start, with nothing refused, and neither
// may be framed. A prefix that a client forwards moves neither page elsewhere.
import { expect, test } from '@playwright/test';
import type { Page } from '@playwright/test';
import { shot } from './support';

// Every console error and uncaught exception, but the browser's own ask for /favicon.ico, which
// the metrics page does not name and the site does not have.
function watchConsole(page: Page): string[] {
  const errors: string[] = [];
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.location().url.endsWith('/favicon.ico')) errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  return errors;
}

test('the API description starts under its policy and lists every operation', async ({ page, request }, info) => {
  const errors = watchConsole(page);
  // The first request after start once fixed a client's prefix for everyone.
  const poisoned = await request.get('/docs/', {
    headers: { 'X-Forwarded-Prefix': '//evil.example' },
    maxRedirects: 0,
  });
  expect(poisoned.status()).toBe(301);
  expect(poisoned.headers()['location']).toBe('/docs/index.html');

  await page.goto('/docs/');
  expect(page.url()).toMatch(/\/docs\/index\.html$/);
  await expect(page.getByRole('heading', { name: /Quorvalent API/ })).toBeVisible();
  const doc = (await (await request.get('/docs/doc.json')).json()) as { paths: Record<string, object> };
  const operations = Object.values(doc.paths).reduce((n, ops) => n + Object.keys(ops).length, 0);
  await expect(page.locator('.opblock')).toHaveCount(operations);
  await expect(page.locator('.opblock-summary-path', { hasText: '/api/v1/users' }).first()).toBeVisible();
  const policy = (await request.get('/docs/index.html')).headers()['content-security-policy'];
  expect(policy).toContain("script-src 'self';");
  expect(policy).toContain("frame-ancestors 'none'");
  await shot(page, info, 'docs');
  expect(errors).toEqual([]);
});

test('the metrics page runs its one script under its policy', async ({ browser }, info) => {
  const context = await browser.newContext({
    httpCredentials: { username: process.env.E2E_METRICS_USER ?? '', password: process.env.E2E_METRICS_PASSWORD ?? '' },
  });
  const page = await context.newPage();
  const errors = watchConsole(page);
  const r = await page.goto('/metrics');
  expect(r?.status()).toBe(200);
  expect(r?.headers()['content-security-policy']).toMatch(/^default-src 'none'; script-src 'sha256-[^']+';/);
  // The script fetched the first figures and drew them.
  await expect(page.locator('#status')).not.toHaveText('Waiting for the first figures…');
  await expect(page.locator('#status')).not.toHaveClass(/error/);
  await shot(page, info, 'metrics');
  expect(errors).toEqual([]);
  await context.close();
});
