// Reading without a network: what the app read is kept by its service worker, so with the network
// cut the page still opens, browses the places and things seen before and searches them; it says
// that it is offline, and refuses changes instead of queueing them. The manifest makes it
// installable.
import { expect, test } from '@playwright/test';
import { expectAccessible, placeId, shot, signIn } from './support';

test('with the network cut, the kept copy is browsed and searched, and changes are refused', async ({ page, context, request }, info) => {
  const box = await placeId(request, 'Box');
  await signIn(page);
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
  });
  await expect.poll(() => page.evaluate(() => navigator.serviceWorker.controller !== null)).toBe(true);
  // Read once with the network: the places with their counts, the box, a thing of it.
  await page.reload();
  await expect(page.getByTestId('count').first()).toBeVisible();
  await page.goto(`/#/places/${box}`);
  await page.getByRole('link', { name: 'Spare batteries' }).click();
  await expect(page.getByRole('heading', { name: 'Spare batteries', level: 1 })).toBeVisible();

  await context.setOffline(true);
  const sent: string[] = [];
  page.on('request', (r) => r.method() !== 'GET' && sent.push(`${r.method()} ${r.url()}`));
  await page.reload();
  await expect(page.getByRole('heading', { name: 'Spare batteries', level: 1 })).toBeVisible();
  await expect(page.getByRole('status').filter({ hasText: 'Offline' })).toContainText('nothing can be changed');
  await expectAccessible(page, 'a thing page offline');
  await shot(page, info, 'offline-thing');

  await page.getByRole('button', { name: 'Edit' }).click();
  await page.getByLabel('Description').fill('changed offline');
  await page.getByRole('button', { name: 'Save' }).click();
  await expect(page.getByRole('alert')).toContainText('You are offline: this copy can be read, not changed.');
  expect(sent).toEqual([]);

  await page.getByRole('navigation', { name: 'Breadcrumbs' }).getByRole('link', { name: 'Box' }).click();
  await expect(page.getByRole('list', { name: 'Things' }).getByRole('link', { name: 'Tent pegs' })).toBeVisible();
  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Search' }).click();
  await page.getByLabel('Name, description, tag or place').fill('pegs');
  await expect(page.getByRole('list', { name: 'Things found' }).getByRole('link', { name: 'Tent pegs' })).toBeVisible();
  await expect(page.getByText('Searched in the copy kept on this device.')).toBeVisible();

  await context.setOffline(false);
  await page.reload();
  await expect(page.getByRole('status').filter({ hasText: 'Offline' })).toHaveCount(0);
});

test('the manifest names the app, its start and an icon', async ({ request }) => {
  const m = await (await request.get('/manifest.json')).json();
  expect(m).toMatchObject({ name: 'Quorvalent', start_url: '/', display: 'standalone' });
  const icon = await request.get(m.icons[0].src);
  expect(icon.status()).toBe(200);
  expect((await request.get('/sw.js')).headers()['content-type']).toMatch(/javascript/);
});
