// The search of everything: "/" opens it from any page with the box focused; what people type
// (hyphens, ё, capitals) finds places first, then things with their whole place path as links, their
// first photo and their tags; a thing is found by its tag too. In English and in Russian.
import { expect, test, type APIRequestContext } from '@playwright/test';
import { api, expectAccessible, password, placeId, shot, signIn, token, user } from './support';
import { PNG_1PX } from './seed';

async function addThing(request: APIRequestContext, place: number, title: string, tag: string, photo = false) {
  const thing = await api(request, 'POST', '/api/v1/things', { place_id: place, title, description: '' });
  const g = await api(request, 'POST', '/api/v1/tags', { title: tag, style: 'teal' });
  await api(request, 'POST', `/api/v1/tags/${g.id}/thing/${thing.id}`, {});
  if (photo) {
    const r = await request.post('/api/v1/images', {
      headers: { Authorization: `Bearer ${await token(request)}` },
      multipart: { thing_id: String(thing.id), files: { name: 'charger.png', mimeType: 'image/png', buffer: PNG_1PX } },
    });
    expect(r.status()).toBe(200);
  }
  return { thing, tag: g };
}

async function remove(request: APIRequestContext, made: { thing: { id: number }; tag: { id: number } }[]) {
  for (const m of made) {
    await api(request, 'DELETE', `/api/v1/things/${m.thing.id}`);
    await api(request, 'DELETE', `/api/v1/tags/${m.tag.id}`);
  }
}

test('"/" opens the search; places come first, things with their path, photo and tags', async ({
  page,
  request,
}, info) => {
  const p = info.project.name;
  const box = await placeId(request, 'Box');
  const drawer = await placeId(request, 'Drawer');
  const charger = await addThing(request, box, `USB-C charger ${p}`, `Cables ${p}`, true);
  const key = await addThing(request, drawer, `Cupboard key ${p}`, `Keys ${p}`);
  await signIn(page, '/');

  await page.keyboard.press('/');
  await expect(page).toHaveURL(/#\/search$/);
  const box_ = page.getByLabel('Name, description, tag or place');
  await expect(box_).toBeFocused();

  // A hyphen, capitals: the thing with its whole path, each step a link, its photo and tag.
  await box_.fill(`usb-C CHARGER ${p}`);
  const things = page.getByRole('list', { name: 'Things found' });
  const row = things.getByRole('listitem').filter({ has: page.getByRole('link', { name: charger.thing.title }) });
  await expect(row).toBeVisible();
  for (const [step, id] of [
    ['Living room', await placeId(request, 'Living room')],
    ['Cupboard', await placeId(request, 'Cupboard')],
    ['Box', box],
  ] as const)
    await expect(row.getByRole('link', { name: step, exact: true })).toHaveAttribute('href', `#/places/${id}`);
  await expect(row.getByRole('list', { name: 'Tags' })).toHaveText(`Cables ${p}`);
  await expect(row.locator('img')).toHaveAttribute('src', /^\/files\/[^?]+\?size=320$/);
  await expect.poll(() => row.locator('img').evaluate((i: HTMLImageElement) => i.naturalWidth)).toBeGreaterThan(0);
  await expect(page.getByRole('status')).toHaveText(`1 thing found for “usb-C CHARGER ${p}”.`);
  await expectAccessible(page, 'the search with a thing found');
  await shot(page, info, 'search-thing');

  // By a tag's title alone.
  await box_.fill(`keys ${p}`);
  await expect(things.getByRole('link', { name: key.thing.title })).toBeVisible();

  // A place by its title, listed before the things that match.
  await box_.fill('cupboard');
  const placesFound = page.getByRole('list', { name: 'Places found' });
  await expect(placesFound.getByRole('link', { name: 'Cupboard', exact: true })).toBeVisible();
  await expect(placesFound.getByRole('listitem').first()).toContainText('Living room');
  await expect(things.getByRole('link', { name: key.thing.title })).toBeVisible();
  const lists = await page.locator('ul.rows').evaluateAll((ls) => ls.map((l) => l.getAttribute('aria-label')));
  expect(lists).toEqual(['Places found', 'Things found']);
  await expectAccessible(page, 'the search with places and things');
  await shot(page, info, 'search-places');
  await page.emulateMedia({ colorScheme: 'dark' });
  await expectAccessible(page, 'the search in dark');
  await shot(page, info, 'search-places-dark');
  await page.emulateMedia({ colorScheme: 'light' });

  // "/" again, from another page and while a field has focus elsewhere, types the slash there.
  await page.goto('/#/add');
  const title = page.getByLabel('Name', { exact: true });
  await title.focus();
  await page.keyboard.press('/');
  await expect(title).toHaveValue('/');
  await expect(page).toHaveURL(/#\/add$/);
  await remove(request, [charger, key]);
});

test.describe('in Russian', () => {
  test.use({ locale: 'ru-RU' });

  test('ё and е find each other, in any case, and the page speaks Russian', async ({ page, request }, info) => {
    const p = info.project.name;
    const kitchen = await placeId(request, 'Kitchen');
    const sausage = await addThing(request, kitchen, `Копчёная колбаса ${p}`, `Деликатесы ${p}`);
    await page.goto('/#/search');
    await page.getByLabel('Имя пользователя').fill(user);
    await page.getByLabel('Пароль').fill(password);
    await page.getByRole('button', { name: 'Войти' }).click();
    const box = page.getByLabel('Название, описание, метка или место');
    await expect(box).toBeFocused();

    await box.fill(`КОПЧЕНАЯ КОЛБАСА ${p}`);
    const found = page.getByRole('list', { name: 'Найденные вещи' });
    await expect(found.getByRole('link', { name: sausage.thing.title })).toBeVisible();
    await expect(page.getByRole('status')).toContainText('найдено: 1 вещь');
    await expect(found.getByRole('link', { name: 'Kitchen', exact: true })).toBeVisible();
    await box.fill(`делик`);
    await expect(found.getByRole('link', { name: sausage.thing.title })).toBeVisible();
    await box.fill('ab');
    await expect(page.locator('#search-rule')).toHaveText('Введите не меньше 3 символов.');
    await box.fill(`ёлка ${p}`);
    await expect(page.getByRole('status')).toContainText('ничего не найдено');
    await box.fill(`копчёная колбаса ${p}`);
    await expect(found.getByRole('link', { name: sausage.thing.title })).toBeVisible();
    await expectAccessible(page, 'the search in Russian');
    await shot(page, info, 'ru-search');
    await remove(request, [sausage]);
  });
});
