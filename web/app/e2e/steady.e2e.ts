// Pages that read their data after they are shown do not move under the reader as it comes: the
// home page's outline and counts, the Due page's paths of places (answers held back here, as on a
// slow network). A place with many tags offers a few of them and the rest behind a button.
import { expect, test, type Page } from '@playwright/test';
import { api, expectAccessible, shot, signIn } from './support';

// Every layout shift of the page since it was opened, as the browser reports them.
async function shifts(page: Page): Promise<number> {
  return page.evaluate(
    () =>
      new Promise<number>((resolve) => {
        new PerformanceObserver((list) => {
          const all = list.getEntries() as unknown as { value: number }[];
          resolve(all.reduce((sum, e) => sum + e.value, 0));
        }).observe({ type: 'layout-shift', buffered: true });
        setTimeout(() => resolve(0), 500);
      }),
  );
}

// The answers of `paths` wait until the page has been drawn without them.
async function holdBack(page: Page, paths: string[]): Promise<void> {
  for (const path of paths)
    await page.route(`**${path}`, async (route) => {
      await new Promise((r) => setTimeout(r, 400));
      await route.continue();
    });
}

test('the home page and the Due page stay put while their answers come', async ({ page, request }, info) => {
  const p = info.project.name;
  // Long names, so that a count or a path coming later would wrap them on a phone.
  const top = await api(request, 'POST', '/api/v1/places', {
    title: `A steady room with a long name ${p}`,
    parent_id: null,
  });
  const inner = await api(request, 'POST', '/api/v1/places', {
    title: `A cupboard with a long name too ${p}`,
    parent_id: top.id,
  });
  const things = [];
  for (let i = 1; i <= 3; i++) {
    const thing = await api(request, 'POST', '/api/v1/things', { place_id: inner.id, title: `Steady thing ${i} ${p}` });
    await api(request, 'POST', '/api/v1/things/notifications', {
      thing_id: thing.id,
      notification_date: '2020-01-0' + i + 'T09:00:00Z',
    });
    things.push(thing);
  }
  await signIn(page, '/#/settings');

  // Each page opened afresh (not from another page of the app, which has read the tree already).
  await holdBack(page, ['/api/v1/places/tree', '/api/v1/places/counts']);
  await page.goto('about:blank');
  await page.goto('/#/');
  const row = page.getByRole('listitem').filter({ has: page.getByRole('link', { name: top.title, exact: true }) });
  await expect(row.getByTestId('count')).toHaveText('3 things');
  await expect(page.getByRole('heading', { name: 'Add a room or another top-level place' })).toBeVisible();
  expect(await shifts(page), 'layout shift of the home page').toBeLessThan(0.01);

  await page.goto('about:blank');
  await page.goto('/#/due');
  const due = page
    .getByRole('list', { name: 'Due reminders' })
    .getByRole('listitem')
    .filter({ hasText: things[0].title });
  await expect(due).toContainText(`${top.title} › ${inner.title}`);
  expect(await shifts(page), 'layout shift of the Due page').toBeLessThan(0.01);
  await page.unrouteAll();

  for (const thing of things) await api(request, 'DELETE', `/api/v1/things/${thing.id}`);
  await api(request, 'DELETE', `/api/v1/places/${inner.id}`);
  await api(request, 'DELETE', `/api/v1/places/${top.id}`);
});

test('a place with many tags offers a few, the chosen ones and the rest on request', async ({
  page,
  request,
}, info) => {
  const p = info.project.name;
  const shelf = await api(request, 'POST', '/api/v1/places', { title: `Tagged shelf ${p}`, parent_id: null });
  const thing = await api(request, 'POST', '/api/v1/things', { place_id: shelf.id, title: `Tagged thing ${p}` });
  const other = await api(request, 'POST', '/api/v1/things', { place_id: shelf.id, title: `Plain thing ${p}` });
  const tags = [];
  for (let i = 10; i < 24; i++) {
    const tag = await api(request, 'POST', '/api/v1/tags', { title: `Many ${p} ${i}`, style: 'grey' });
    await api(request, 'POST', `/api/v1/tags/${tag.id}/thing/${thing.id}`);
    tags.push(tag);
  }
  await signIn(page, `/#/places/${shelf.id}`);
  const filter = page.getByRole('group', { name: 'Filter by tag:' });
  const chips = filter.locator('.filter-chip');
  await expect(chips).toHaveCount(8);
  await filter.getByRole('button', { name: 'All tags (14)' }).click();
  await expect(chips).toHaveCount(14);
  // A tag chosen from the rest stays offered once the list is short again, and filters.
  await filter.getByRole('button', { name: tags[13].title }).click();
  await filter.getByRole('button', { name: 'Fewer tags' }).click();
  await expect(filter.getByRole('button', { name: tags[13].title, pressed: true })).toBeVisible();
  await expect(chips).toHaveCount(9);
  const list = page.getByRole('list', { name: 'Things' });
  await expect(list.getByRole('link', { name: thing.title })).toBeVisible();
  await expect(list.getByRole('link', { name: other.title })).toHaveCount(0);
  await expectAccessible(page, 'a place with many tags');
  await shot(page, info, 'many-tags');

  for (const tag of tags) await api(request, 'DELETE', `/api/v1/tags/${tag.id}`);
  for (const x of [thing, other]) await api(request, 'DELETE', `/api/v1/things/${x.id}`);
  await api(request, 'DELETE', `/api/v1/places/${shelf.id}`);
});
