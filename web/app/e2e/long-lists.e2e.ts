// A place with many things: the home page shows its count from the counts route without reading
// the things, and the place page draws only the rows near the screen, the rest as they are
// scrolled to, until every one of them is there.
import { expect, test } from '@playwright/test';
import { api, expectAccessible, shot, signIn } from './support';

test('a long list is drawn as it is scrolled, and counted without its things', async ({ page, request }, info) => {
  const p = info.project.name;
  const shelf = await api(request, 'POST', '/api/v1/places', { title: `Long shelf ${p}`, parent_id: null });
  const box = await api(request, 'POST', '/api/v1/places', { title: `Long box ${p}`, parent_id: shelf.id });
  const total = 150;
  for (let i = 1; i <= total; i++)
    await api(request, 'POST', '/api/v1/things', {
      place_id: i % 3 ? shelf.id : box.id,
      title: `Item ${String(i).padStart(3, '0')}`,
    });

  const read: string[] = [];
  page.on('request', (r) => read.push(new URL(r.url()).pathname));
  await signIn(page, '/#/');
  const row = page
    .getByRole('listitem')
    .filter({ has: page.getByRole('link', { name: `Long shelf ${p}`, exact: true }) });
  await expect(row.getByTestId('count')).toHaveText(`${total} things`);
  expect(read).toContain('/api/v1/places/counts');
  expect(
    read.filter((x) => x.startsWith('/api/v1/things/place/')),
    'the home page reads no things',
  ).toEqual([]);

  await page.goto(`/#/places/${shelf.id}`);
  await expect(page.getByRole('heading', { name: `Things (${total})` })).toBeVisible();
  const rows = page.getByRole('list', { name: 'Things' }).locator(':scope > li.thing-row');
  await expect(rows.first()).toBeVisible();
  await page.waitForTimeout(300); // time for any rows that would be drawn without scrolling
  const drawn = await rows.count();
  expect(drawn, 'rows far below the screen are not drawn').toBeLessThan(total);
  await expectAccessible(page, 'a place page with a long list');
  await shot(page, info, 'long-list');
  // Scrolling to the end draws the rest, a part at a time.
  await expect(async () => {
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    expect(await rows.count()).toBe(total);
  }).toPass({ timeout: 15_000 });
  await expect(page.getByRole('link', { name: 'Item 001', exact: true })).toBeAttached();

  for (const id of (await api(request, 'GET', `/api/v1/things/place/${shelf.id}`)).things.map(
    (t: { id: number }) => t.id,
  ))
    await api(request, 'DELETE', `/api/v1/things/${id}`);
  await api(request, 'DELETE', `/api/v1/places/${box.id}`);
  await api(request, 'DELETE', `/api/v1/places/${shelf.id}`);
});
