// Photos are shown as the server's smaller copies: a place page with photos of the place and of
// its things never asks for an original, and the viewer shows the large copy; only "open
// original" leads to the photo itself.
import { expect, test } from '@playwright/test';
import { api, placeId, shot, signIn, token } from './support';
import { smallJpeg } from './photos';

test('the place page shows thumbnails and never loads an original', async ({ page, request }, info) => {
  const room = await placeId(request, 'Living room');
  const things = (await api(request, 'GET', `/api/v1/things/place/${room}`)).things as { id: number; title: string }[];
  const vase = things.find((t) => t.title === 'Vase')!;
  const up = await request.post('/api/v1/images', {
    headers: { Authorization: `Bearer ${await token(request)}` },
    multipart: {
      thing_id: String(vase.id),
      files: { name: 'vase.jpg', mimeType: 'image/jpeg', buffer: await smallJpeg(page) },
    },
  });
  expect(up.status()).toBe(200);

  const photos: string[] = [];
  page.on('request', (r) => {
    const url = new URL(r.url());
    if (url.pathname.startsWith('/files/')) photos.push(url.pathname + url.search);
  });
  await signIn(page, `/#/places/${room}`);
  const gallery = page.getByRole('list', { name: 'Photos of Living room' });
  await expect(gallery.getByRole('listitem').first()).toBeVisible();
  const row = page.getByRole('list', { name: 'Things' }).getByRole('listitem').filter({ hasText: 'Vase' });
  await expect(row.locator('img')).toBeVisible();
  // Every picture drawn, from a copy.
  for (const img of [...(await gallery.locator('img').all()), row.locator('img')]) {
    await img.scrollIntoViewIfNeeded();
    // decode() fails for a picture that did not load or cannot be shown.
    expect(
      await img.evaluate((i: HTMLImageElement) =>
        i.decode().then(
          () => true,
          () => false,
        ),
      ),
    ).toBe(true);
    expect(await img.evaluate((i: HTMLImageElement) => new URL(i.currentSrc).search)).toMatch(/^\?size=(320|1280)$/);
  }
  await shot(page, info, 'place-thumbnails');

  await gallery.getByRole('button').first().click();
  const viewer = page.getByRole('dialog');
  const large = viewer.locator('img');
  expect(
    await large.evaluate((i: HTMLImageElement) =>
      i.decode().then(
        () => true,
        () => false,
      ),
    ),
  ).toBe(true);
  expect(await large.evaluate((i: HTMLImageElement) => new URL(i.currentSrc).search)).toMatch(/^\?size=(320|1280)$/);
  const original = await viewer.getByRole('link', { name: 'Open the original' }).getAttribute('href');
  expect(original).toMatch(/^\/files\/[^?]+$/);

  expect(photos.length).toBeGreaterThan(0);
  expect(
    photos.filter((p) => !/\?size=(320|1280)$/.test(p)),
    'originals asked for',
  ).toEqual([]);
  await page.keyboard.press('Escape');
  const images = (await api(request, 'GET', `/api/v1/images/thing/${vase.id}`)).images as { id: number }[];
  for (const i of images) await api(request, 'DELETE', `/api/v1/images/thing/${i.id}`);
});
