// The import of things from a CSV file in the settings: a preview of what it makes and of every
// row it cannot take before anything is written; then the writes with progress and a stop; a
// second import of the same file makes no copies; the app's own export reads back as nothing new.
import { expect, test, type APIRequestContext, type Page } from '@playwright/test';
import { readFileSync } from 'node:fs';
import { api, expectAccessible, password, shot, signIn, token, user } from './support';

// Reminder dates are read and written in the browser's zone; the check below reads them in the same.
test.use({ timezoneId: 'UTC' });

type TreeNode = { place: { id: number; title: string }; nested: TreeNode[] | null };

async function placeByPath(request: APIRequestContext, path: string[]): Promise<number | null> {
  let level: TreeNode[] = (await api(request, 'GET', '/api/v1/places/tree')).places ?? [];
  let id: number | null = null;
  for (const step of path) {
    const n = level.find((x) => x.place.title === step);
    if (!n) return null;
    id = n.place.id;
    level = n.nested ?? [];
  }
  return id;
}

// Deletes a place made by the test, with what it holds, deepest first.
async function removeTree(request: APIRequestContext, top: string) {
  const tree: TreeNode[] = (await api(request, 'GET', '/api/v1/places/tree')).places ?? [];
  const root = tree.find((x) => x.place.title === top);
  if (!root) return;
  const order: number[] = [];
  const stack = [root];
  while (stack.length) {
    const n = stack.pop()!;
    order.push(n.place.id);
    stack.push(...(n.nested ?? []));
  }
  for (const id of order.reverse()) await api(request, 'DELETE', `/api/v1/places/${id}`);
}

async function removeTags(request: APIRequestContext, prefix: string) {
  for (const g of (await api(request, 'GET', '/api/v1/tags')).tags)
    if (g.title.startsWith(prefix)) await api(request, 'DELETE', `/api/v1/tags/${g.id}`);
}

async function choose(page: Page, label: string, name: string, text: string) {
  await page.getByLabel(label).setInputFiles({ name, mimeType: 'text/csv', buffer: Buffer.from(text, 'utf8') });
}

test('a preview first, then the import; the same file again makes no copies', async ({ page, request }, info) => {
  const p = info.project.name;
  const top = `Loft ${p}`;
  await removeTree(request, top);
  await removeTags(request, `Winter ${p}`);
  // A spreadsheet's file: a byte order mark, semicolons, the columns in another order, a cell with
  // a line break, a row it cannot take, a thing that is there already.
  const csv =
    '\ufeffplace_path;Title;tags;reminder_date;description\r\n' +
    `${top} > Trunk;Sledge ${p};Winter ${p};2030-01-15;"Wooden,\r\ntwo seats"\r\n` +
    `${top};Skis ${p};"Winter ${p}; Tools";;\r\n` +
    `${top};Boots ${p};;15.01.2030;\r\n` +
    'Living room > Cupboard > Box;Spare batteries;;;\r\n';
  await signIn(page, '/#/settings');
  await choose(page, 'CSV file', 'winter.csv', csv);
  const preview = page.getByRole('region', { name: 'What the import will do' });
  await expect(preview.getByRole('status')).toHaveText('It makes 2 places, 2 things and 1 tag.');
  await expect(preview).toContainText('1 row cannot be taken:');
  await expect(preview).toContainText('Line 5: the reminder date is not a date');
  await expect(preview).toContainText('1 row is left alone: the thing is there already.');
  expect(await placeByPath(request, [top])).toBeNull(); // nothing written yet
  await expectAccessible(page, 'the import preview');
  await shot(page, info, 'import-preview');
  await page.locator('section.card', { has: preview }).screenshot({ path: `screenshots/${p}-import-card.png` });
  // Offline after the preview: the import waits for the network, and says so.
  await page.context().setOffline(true);
  await expect(preview.getByRole('button', { name: 'Import' })).toBeDisabled();
  await expect(preview.getByRole('button', { name: 'Import' })).toHaveAttribute('aria-describedby', 'import-offline');
  await expect(page.locator('#import-offline')).toHaveText('Offline: the import needs the connection.');
  await page.context().setOffline(false);

  await preview.getByRole('button', { name: 'Import' }).click();
  await expect(page.getByRole('status').filter({ hasText: 'Imported' })).toHaveText('Imported 2 things.');
  const trunk = await placeByPath(request, [top, 'Trunk']);
  expect(trunk).not.toBeNull();
  const things = (await api(request, 'GET', `/api/v1/things/place/${await placeByPath(request, [top])}`)).things;
  const sledge = things.find((t: { title: string }) => t.title === `Sledge ${p}`);
  expect(sledge.description).toBe('Wooden,\r\ntwo seats');
  expect(sledge.place_id).toBe(trunk);
  expect(sledge.tags.map((g: { title: string }) => g.title)).toEqual([`Winter ${p}`]);
  const reminder = await request.get(`/api/v1/things/notifications/${sledge.id}`, {
    headers: { Authorization: `Bearer ${await token(request)}`, Timezone: 'UTC' },
  });
  expect((await reminder.json()).notification_date).toBe('2030-01-15 09:00:00');
  const skis = things.find((t: { title: string }) => t.title === `Skis ${p}`);
  expect(skis.tags.map((g: { title: string }) => g.title)).toEqual(['Tools', `Winter ${p}`]);

  // The same file again: everything is there, nothing is made.
  await choose(page, 'CSV file', 'winter.csv', csv);
  await expect(preview.getByRole('status')).toHaveText('It makes 0 places, 0 things and 0 tags.');
  await expect(preview).toContainText('3 rows are left alone');
  await expect(preview).toContainText('There is nothing to make.');

  // The app's own export of the whole household reads back as nothing new.
  const [file] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('button', { name: 'Download CSV' }).click(),
  ]);
  const exported = readFileSync((await file.path())!, 'utf8');
  await choose(page, 'CSV file', 'export.csv', exported);
  await expect(preview.getByRole('status')).toHaveText('It makes 0 places, 0 things and 0 tags.');
  await expect(preview).toContainText('Columns not read: photo_urls.');
  await expect(preview).not.toContainText('cannot be taken');
  await removeTree(request, top);
  await removeTags(request, `Winter ${p}`);
});

test('the import can be stopped between two things, and the rest made later', async ({ page, request }, info) => {
  const p = info.project.name;
  const top = `Attic ${p}`;
  await removeTree(request, top);
  const rows = Array.from({ length: 12 }, (_, i) => `Jar ${i + 1},${top}`);
  const csv = ['title,place_path', ...rows].join('\n');
  await signIn(page, '/#/settings');
  // Each thing takes a while, so that the stop comes in the middle.
  await page.route('**/api/v1/things', async (route) => {
    await new Promise((r) => setTimeout(r, 300));
    await route.continue();
  });
  await choose(page, 'CSV file', 'jars.csv', csv);
  await page.getByRole('button', { name: 'Import' }).click();
  await expect(page.getByRole('progressbar', { name: 'Import progress' })).toBeVisible();
  await page.getByRole('button', { name: 'Stop' }).click();
  await expect(page.getByRole('status').filter({ hasText: 'Stopped' })).toContainText(
    'Import the file again to make the rest.',
  );
  const made = (await api(request, 'GET', `/api/v1/things/place/${await placeByPath(request, [top])}`)).things.length;
  expect(made).toBeGreaterThan(0);
  expect(made).toBeLessThan(12);
  await page.unroute('**/api/v1/things');

  await choose(page, 'CSV file', 'jars.csv', csv);
  const preview = page.getByRole('region', { name: 'What the import will do' });
  await expect(preview.getByRole('status')).toHaveText(`It makes 0 places, ${12 - made} things and 0 tags.`);
  await preview.getByRole('button', { name: 'Import' }).click();
  await expect(page.getByRole('status').filter({ hasText: 'Imported' })).toHaveText(`Imported ${12 - made} things.`);
  expect((await api(request, 'GET', `/api/v1/things/place/${await placeByPath(request, [top])}`)).things).toHaveLength(
    12,
  );
  await removeTree(request, top);
});

test.describe('in Russian', () => {
  test.use({ locale: 'ru-RU' });

  test('the preview speaks Russian and names the file problems', async ({ page, request }, info) => {
    await page.goto('/#/settings');
    await page.getByLabel('Имя пользователя').fill(user);
    await page.getByLabel('Пароль').fill(password);
    await page.getByRole('button', { name: 'Войти' }).click();
    await choose(page, 'Файл CSV', 'bad.csv', 'название;место\nЛыжи;Гараж\n');
    await expect(page.getByRole('alert')).toHaveText('В заголовке нет столбца «title».');
    await page.getByLabel('Файл CSV').setInputFiles({
      name: 'cp1251.csv',
      mimeType: 'text/csv',
      buffer: Buffer.from([0x74, 0x69, 0x74, 0x6c, 0x65, 0x0a, 0xcb, 0xfb, 0xe6, 0xe8]),
    });
    await expect(page.getByRole('alert')).toContainText('Этот файл не в UTF-8');
    await choose(page, 'Файл CSV', 'ok.csv', `title;place_path\nЛыжи ${info.project.name};Garage\n;Garage\n`);
    const preview = page.getByRole('region', { name: 'Что сделает импорт' });
    await expect(preview.getByRole('status')).toHaveText('Будет создано: 0 мест, 1 вещь, 0 меток.');
    await expect(preview).toContainText('Строка 3: нет названия.');
    await expectAccessible(page, 'the import preview in Russian');
    await shot(page, info, 'ru-import-preview');
    await page
      .locator('section.card', { has: preview })
      .screenshot({ path: `screenshots/${info.project.name}-ru-import-card.png` });
    await page.emulateMedia({ colorScheme: 'dark' });
    await expectAccessible(page, 'the import preview in dark');
    await page
      .locator('section.card', { has: preview })
      .screenshot({ path: `screenshots/${info.project.name}-ru-import-card-dark.png` });
    expect(await placeByPath(request, ['Garage'])).not.toBeNull();
  });
});
