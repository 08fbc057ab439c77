// The main path of a person at home, at phone and at desktop width: sign in, walk room → cupboard
// → box, add a thing with a photo and a tag, find it by search, move it, see the counts change,
// delete it, sign out. Every page on the way is checked for accessibility and photographed.
import { expect, test, type Page } from '@playwright/test';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { api, expectAccessible, placeId, shot, signIn, token, TOKEN_KEY, watchConsole } from './support';
import { phoneJpeg } from './photos';

// The count shown beside a place in the outline of the home page.
async function countOf(page: Page, title: string): Promise<string> {
  const row = page.getByRole('listitem').filter({ has: page.getByRole('link', { name: title, exact: true }) });
  return (await row.getByTestId('count').textContent()) ?? '';
}

test('a thing is added, found, moved and deleted', async ({ page, request }, info) => {
  const consoleErrors = watchConsole(page);
  const name = `Head torch ${info.project.name}`;

  await page.goto('/');
  await expect(page.getByRole('heading', { name: 'Sign in to Quorvalent' })).toBeVisible();
  await expectAccessible(page, 'the sign-in page');
  await shot(page, info, 'signin');
  await signIn(page);

  // The outline: open the room and the cupboard, and read the counts of each subtree.
  await expect(page.getByRole('heading', { name: 'Places', level: 1 })).toBeVisible();
  await expect(page.getByTestId('count').first()).toBeVisible();
  expect(await countOf(page, 'Living room')).toBe('4 things');
  await page.getByRole('button', { name: 'Open Living room' }).click();
  await page.getByRole('button', { name: 'Open Cupboard' }).click();
  expect(await countOf(page, 'Cupboard')).toBe('3 things');
  expect(await countOf(page, 'Box')).toBe('2 things');
  await expectAccessible(page, 'the place tree');
  await shot(page, info, 'tree');

  await page.getByRole('link', { name: 'Box', exact: true }).click();
  await expect(page.getByRole('heading', { name: 'Box', level: 1 })).toBeVisible();
  const crumbs = page.getByRole('navigation', { name: 'Breadcrumbs' });
  await expect(crumbs.getByRole('listitem')).toHaveText(['Places', 'Living room', 'Cupboard', 'Box']);
  await expect(page.getByRole('list', { name: 'Things' }).getByRole('listitem').first()).toBeVisible();

  // Quick add from the box: the place is chosen already; a new tag and a full-size phone photo.
  await page.getByRole('link', { name: 'Add a thing here' }).click();
  await expect(page.getByRole('radio', { name: /^Box/ })).toBeChecked();
  await page.getByLabel('Name').fill(name);
  await page.getByLabel('Description').fill('Red, with spare elastic band');
  const tagName = `Lights ${info.project.name}`;
  await page.getByLabel('New tag').fill(tagName);
  await page.getByRole('button', { name: 'Add tag' }).click();
  await expect(page.getByRole('checkbox', { name: tagName })).toBeChecked();
  const photo = await phoneJpeg(page);
  expect(photo.length).toBeGreaterThan(4 * 1024 * 1024); // over the server's limit as it is
  await page.getByLabel('Add photos').setInputFiles({ name: 'IMG_2041.JPG', mimeType: 'image/jpeg', buffer: photo });
  await expectAccessible(page, 'the add form');
  await shot(page, info, 'add');
  await page.getByRole('button', { name: 'Add thing' }).click();

  await expect(page.getByRole('heading', { name, level: 1 })).toBeVisible({ timeout: 30_000 });
  await expect(page.getByRole('list', { name: 'Tags' }).getByText(tagName)).toBeVisible();
  await expect(page.getByRole('list', { name: `Photos of ${name}` }).getByRole('listitem')).toHaveCount(1);
  const thingId = Number(/#\/things\/(\d+)/.exec(page.url())![1]);
  const images = await api(request, 'GET', `/api/v1/images/thing/${thingId}`);
  expect(images.images).toHaveLength(1);
  expect(images.images[0].image).toMatch(/\.jpg$/);
  const stored = await request.get(images.images[0].image);
  expect(stored.status()).toBe(200);
  expect((await stored.body()).length).toBeLessThan(4 * 1024 * 1024);
  await expect(page.getByRole('link', { name: 'Box' }).first()).toBeVisible();
  await expectAccessible(page, 'the thing page');
  await shot(page, info, 'thing');

  // Full-size view of the photo.
  await page.getByRole('button', { name: `Show photo 1 of ${name} full size` }).click();
  const viewer = page.getByRole('dialog', { name: `Photo of ${name}` });
  await expect(viewer.getByRole('img')).toBeVisible();
  // The view shows the server's large copy; the original, as the browser shrank it, is a link.
  expect(await viewer.getByRole('img').evaluate((i: HTMLImageElement) => new URL(i.currentSrc).search)).toMatch(
    /^\?size=/,
  );
  const original = (await viewer.getByRole('link', { name: 'Open the original' }).getAttribute('href'))!;
  const width = await page.evaluate(async (src) => {
    const img = new Image();
    img.src = src;
    await img.decode();
    return img.naturalWidth;
  }, original);
  expect(width).toBe(2560);
  await viewer.getByRole('button', { name: 'Close' }).click();

  // Search as one types.
  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Search' }).click();
  await page.getByLabel('Name, description, tag or place').pressSequentially('torch', { delay: 30 });
  const found = page.getByRole('list', { name: 'Things found' });
  await expect(found.getByRole('link', { name })).toBeVisible();
  await expectAccessible(page, 'the search page');
  await shot(page, info, 'search');
  await found.getByRole('link', { name }).click();

  // Move it to the kitchen drawer; the description stays.
  await page.getByRole('button', { name: 'Move', exact: true }).click();
  const picker = page.getByRole('dialog', { name: `Move “${name}” to` });
  await expect(picker.getByRole('button', { name: /Box/ })).toBeDisabled();
  await expectAccessible(page, 'the move picker');
  await picker.getByRole('button', { name: 'Drawer' }).click();
  await expect(page.getByText('Kept in')).toContainText('Drawer');
  const moved = await api(request, 'GET', `/api/v1/things/${thingId}`);
  expect(moved.description).toBe('Red, with spare elastic band');

  // The counts follow.
  await page.getByRole('link', { name: 'Quorvalent' }).click();
  await page.getByRole('button', { name: 'Open all' }).click();
  await expect(page.getByRole('link', { name: 'Drawer', exact: true })).toBeVisible();
  await expect.poll(() => countOf(page, 'Drawer')).toBe('2 things');
  expect(await countOf(page, 'Box')).toBe('2 things');
  expect(await countOf(page, 'Kitchen')).toBe('2 things');

  // Delete: no question, and a few seconds to undo it; signing out sends it at once.
  await page.getByRole('link', { name: 'Drawer', exact: true }).click();
  await page.getByRole('link', { name }).click();
  await page.getByRole('button', { name: 'Delete' }).click();
  await expect(page.getByRole('heading', { name: 'Drawer', level: 1 })).toBeVisible();
  await expect(page.getByRole('link', { name })).toHaveCount(0);
  await expect(page.getByRole('button', { name: `Undo: “${name}” deleted` })).toBeVisible();

  await page.getByRole('button', { name: 'Sign out' }).click();
  await expect(page.getByRole('heading', { name: 'Sign in to Quorvalent' })).toBeVisible();
  expect(
    (
      await request.get(`/api/v1/things/${thingId}`, { headers: { Authorization: `Bearer ${await token(request)}` } })
    ).status(),
  ).not.toBe(200);
  // The file is gone from the disk (the server's file cache may still answer it for a few seconds).
  expect(existsSync(join(process.env.E2E_PUBLIC_DIR!, images.images[0].image))).toBe(false);
  expect(await page.evaluate((k) => localStorage.getItem(k), TOKEN_KEY)).toBeNull();
  expect(consoleErrors).toEqual([]);
});

test('a place page shows its nested places, its things with their tags and photos', async ({ page }, info) => {
  await signIn(page);
  await page.getByRole('link', { name: 'Living room' }).click();
  await expect(page.getByRole('heading', { name: 'Living room', level: 1 })).toBeVisible();
  const nested = page.getByRole('region', { name: 'Places inside' });
  await expect(nested.getByRole('link')).toHaveText(['Cupboard', 'Shelf']);
  const things = page.getByRole('list', { name: 'Things' });
  await expect(things.getByRole('link', { name: 'Vase' })).toBeVisible();
  await expect(things.getByRole('listitem').filter({ hasText: 'Vase' }).getByText('Fragile')).toBeVisible();
  await expect(page.getByRole('list', { name: 'Photos of Living room' }).getByRole('listitem')).toHaveCount(1);
  await expectAccessible(page, 'a place page');
  await shot(page, info, 'place');
});

test.describe('in another time zone', () => {
  test.use({ timezoneId: 'Asia/Tokyo' });

  test("times are shown in the browser's zone", async ({ page, request }) => {
    const box = await placeId(request, 'Box');
    const made = await api(request, 'POST', '/api/v1/things', {
      place_id: box,
      title: 'Travel adapter',
      description: '',
    });
    const auth = { Authorization: `Bearer ${await token(request)}` };
    const utc = await (
      await request.get(`/api/v1/things/${made.id}`, { headers: { ...auth, Timezone: 'UTC' } })
    ).json();
    const zones: string[] = [];
    page.on('request', (r) => r.url().includes('/api/') && zones.push(r.headers()['timezone']));
    await signIn(page, `/#/things/${made.id}`);
    // Tokyo is nine hours ahead of UTC all year.
    const tokyo = new Date(Date.parse(utc.created_at.replace(' ', 'T') + 'Z') + 9 * 3600_000).toISOString();
    await expect(page.getByText(/^Added /)).toContainText(`Added ${tokyo.slice(0, 10)} ${tokyo.slice(11, 16)}`);
    expect(new Set(zones)).toEqual(new Set(['Asia/Tokyo']));
    await api(request, 'DELETE', `/api/v1/things/${made.id}`);
  });
});
