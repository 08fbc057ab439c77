// Shared steps of the browser tests: the API as the seeded user, signing in, the accessibility
// check and the screenshots that a person can look at (web/app/screenshots, ignored by git).
import AxeBuilder from '@axe-core/playwright';
import { expect, type APIRequestContext, type Page, type TestInfo } from '@playwright/test';
import { mkdirSync } from 'node:fs';

export const user = process.env.E2E_USER ?? 'tester';
export const password = process.env.E2E_PASSWORD ?? '';
export const TOKEN_KEY = 'quorvalent.token';

// One sign-in per test process: the server limits sign-ins per user name, and a token lasts an hour.
let cached: string | null = null;
export async function token(request: APIRequestContext): Promise<string> {
  if (cached) return cached;
  const r = await request.post('/api/v1/auth/login', { data: { username: user, password } });
  expect(r.status()).toBe(200);
  cached = (await r.json()).token as string;
  return cached;
}

// The API with the seeded user's token; answers parsed, non-200 answers fail the test.
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- each test reads the answer it expects
export async function api<T = any>(
  request: APIRequestContext,
  method: string,
  path: string,
  data?: unknown,
): Promise<T> {
  const t = await token(request);
  const r = await request.fetch(path, { method, data, headers: { Authorization: `Bearer ${t}` } });
  expect(r.status(), `${method} ${path}: ${await r.text()}`).toBe(200);
  return (await r.json()) as T;
}

export async function placeId(request: APIRequestContext, title: string): Promise<number> {
  const r = await api<{ places: { id: number; title: string }[] }>(request, 'GET', '/api/v1/places');
  const p = r.places.find((x) => x.title === title);
  if (!p) throw new Error(`no place ${title}`);
  return p.id;
}

export async function signIn(page: Page, where = '/'): Promise<void> {
  await page.goto(where);
  await page.getByLabel('User name').fill(user);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await expect(page.getByRole('button', { name: 'Sign out' })).toBeVisible();
}

// No serious or critical accessibility violation on the page as it is now.
export async function expectAccessible(page: Page, what: string): Promise<void> {
  const result = await new AxeBuilder({ page }).analyze();
  const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  expect(
    bad.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`),
    `accessibility of ${what}`,
  ).toEqual([]);
}

export async function shot(page: Page, info: TestInfo, name: string): Promise<void> {
  mkdirSync('screenshots', { recursive: true });
  await page.screenshot({ path: `screenshots/${info.project.name}-${name}.png`, fullPage: true });
}

// Fails the test on any error the page writes to the console (a refused script, a failed load).
// A thing without a reminder is answered 404 by the API, which the browser logs as a failed load.
export function watchConsole(page: Page): string[] {
  const errors: string[] = [];
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    if (/\/api\/v1\/things\/notifications\/\d+$/.test(m.location().url) && m.text().includes('404')) return;
    errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  return errors;
}

// Fills the app's own date and time fields (English labels): date "YYYY-MM-DD", time "HH:MM".
export async function chooseDate(page: Page, date: string, time = ''): Promise<void> {
  const [y, m, d] = date.split('-');
  const day = page.getByRole('group', { name: 'Date', exact: true });
  await day.getByLabel('Year').fill(y);
  await day.getByLabel('Month').selectOption(m);
  await day.getByLabel('Day').selectOption(d);
  if (!time) return;
  const [h, min] = time.split(':');
  const clock = page.getByRole('group', { name: 'Time', exact: true });
  await clock.getByLabel('Hour').selectOption(h);
  await clock.getByLabel('Minute').selectOption(min);
}
