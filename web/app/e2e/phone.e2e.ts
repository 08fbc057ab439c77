// The app on a phone first: the tabs at the bottom and one compact top line (the header as before
// on a wide screen), a place's first thing high on the screen with its rarer actions in a menu, its
// things sorted and filtered as chosen and remembered, deletes and reminders marked done that can
// be undone for a few seconds, and every control that changes something off while offline.
import { expect, test, type Page, type TestInfo } from '@playwright/test';
import { api, expectAccessible, shot, signIn } from './support';
import { PNG_1PX } from './seed';

const PHONE = { width: 390, height: 844 };

// The phone project runs at the size the app is judged at; the language is set before the app reads it.
async function setUp(page: Page, info: TestInfo, lang: 'en' | 'ru' = 'en', where = '/'): Promise<void> {
  if (info.project.name === 'phone') await page.setViewportSize(PHONE);
  await signIn(page, where);
  if (lang !== 'en') {
    await page.evaluate((l) => localStorage.setItem('quorvalent.lang', l), lang);
    await page.reload();
  }
}

async function household(request: Parameters<typeof api>[0], info: TestInfo, what: string, titles: string[]) {
  const place = await api(request, 'POST', '/api/v1/places', {
    title: `${what} ${info.project.name}`,
    parent_id: null,
  });
  const things = [];
  for (const title of titles)
    things.push(await api(request, 'POST', '/api/v1/things', { place_id: place.id, title, description: '' }));
  return { place, things };
}

const words = {
  en: {
    main: 'Main',
    more: 'More',
    places: 'Places',
    search: 'Search',
    scan: 'Scan',
    add: 'Add',
    due: /^Due/,
    tags: 'Tags',
    label: 'Print a label',
    rename: 'Rename',
    move: 'Move',
    del: 'Delete',
  },
  ru: {
    main: 'Главное меню',
    more: 'Ещё',
    places: 'Места',
    search: 'Поиск',
    scan: 'Сканировать',
    add: 'Добавить',
    due: /^Сроки/,
    tags: 'Метки',
    label: 'Напечатать этикетку',
    rename: 'Переименовать',
    move: 'Переместить',
    del: 'Удалить',
  },
};

for (const lang of ['en', 'ru'] as const)
  test(`the frame and a place page fit the screen (${lang})`, async ({ page, request }, info) => {
    const w = words[lang];
    const { place } = await household(request, info, `Hall ${lang}`, ['Umbrella', 'Gloves', 'Scarf']);
    const tools = (await api(request, 'GET', '/api/v1/tags')).tags.find((g: { title: string }) => g.title === 'Tools');
    const things = (await api(request, 'GET', `/api/v1/things/place/${place.id}`)).things;
    await api(request, 'POST', `/api/v1/tags/${tools.id}/thing/${things[0].id}`);
    await setUp(page, info, lang, `/#/places/${place.id}`);
    const nav = page.getByRole('navigation', { name: w.main });
    const box = (await nav.boundingBox())!;
    const header = (await page.locator('header.top .inner').boundingBox())!;
    if (info.project.name === 'phone') {
      // One top line; the tabs fill the bottom of the screen.
      expect(header.height).toBeLessThan(56);
      expect(box.y + box.height).toBe(PHONE.height);
      // The five tabs in their order; Tags and Settings move to the top line.
      await expect(nav.getByRole('link')).toHaveText([w.places, w.search, w.scan, w.add, w.due]);
      await expect(nav.getByRole('link', { name: w.tags })).toBeHidden();
      await expect(page.locator('header.top').getByRole('link', { name: w.tags })).toBeVisible();
      // The first thing of the place in the top 45 % of the screen.
      const first = (await page
        .getByRole('list', { name: lang === 'en' ? 'Things' : 'Вещи' })
        .locator('a.title')
        .first()
        .boundingBox())!;
      expect(first.y + first.height).toBeLessThan(0.45 * PHONE.height);
    } else {
      expect(box.y).toBeLessThan(header.y + header.height);
      await expect(nav.getByRole('link', { name: w.tags })).toBeVisible();
    }
    await expect(nav.getByRole('link', { name: w.places, exact: true })).toHaveAttribute('aria-current', 'page');

    // The rarer actions are in the menu; Escape closes it.
    const more = page.getByRole('button', { name: w.more });
    await more.click();
    for (const item of [w.rename, w.move, w.del])
      await expect(page.getByRole('button', { name: item, exact: true })).toBeVisible();
    await expect(page.getByRole('link', { name: w.label })).toBeVisible();
    await expectAccessible(page, `a place page with its menu open (${lang})`);
    await shot(page, info, `place-menu-${lang}`);
    await page.keyboard.press('Escape');
    await expect(page.getByRole('button', { name: w.rename, exact: true })).toBeHidden();
    await expect(more).toBeFocused();
    await api(request, 'DELETE', `/api/v1/places/${place.id}`);
  });

test("a place's things are sorted and filtered, and each place remembers its choice", async ({
  page,
  request,
}, info) => {
  const { place, things } = await household(request, info, 'Pantry', ['Rice', 'Ёлочные шары', 'Beans']);
  const other = await household(request, info, 'Garret', ['Zither', 'Accordion']);
  const [rice, balls, beans] = things;
  await api(request, 'POST', '/api/v1/things/notifications', {
    thing_id: beans.id,
    notification_date: '2099-01-01T09:00:00Z',
  });
  await api(request, 'POST', '/api/v1/things/notifications', {
    thing_id: balls.id,
    notification_date: '2098-01-01T09:00:00Z',
  });
  const fragile = (await api(request, 'GET', '/api/v1/tags')).tags.find(
    (g: { title: string }) => g.title === 'Fragile',
  );
  await api(request, 'POST', `/api/v1/tags/${fragile.id}/thing/${balls.id}`);
  await api(request, 'POST', `/api/v1/tags/${fragile.id}/thing/${rice.id}`);

  await setUp(page, info, 'en', `/#/places/${place.id}`);
  const titles = page.getByRole('list', { name: 'Things' }).locator('a.title');
  const sort = page.getByRole('combobox', { name: 'Sort' });
  await expect(titles).toHaveText(['Beans', 'Rice', 'Ёлочные шары']);
  await sort.selectOption({ label: 'Newest first' });
  await expect(titles).toHaveText(['Beans', 'Ёлочные шары', 'Rice']);
  await sort.selectOption({ label: 'Oldest first' });
  await expect(titles).toHaveText(['Rice', 'Ёлочные шары', 'Beans']);
  await sort.selectOption({ label: 'By reminder date' });
  await expect(titles).toHaveText(['Ёлочные шары', 'Beans', 'Rice']);

  // A text (ё read as е) and a tag narrow the list; the tag filter says it is one.
  const find = page.getByRole('searchbox', { name: `Find in Pantry ${info.project.name}` });
  await find.fill('елочные');
  await expect(titles).toHaveText(['Ёлочные шары']);
  await find.fill('');
  const filter = page.getByRole('group', { name: 'Filter by tag:' });
  await filter.getByRole('button', { name: 'Fragile' }).click();
  await expect(filter.getByRole('button', { name: 'Fragile' })).toHaveAttribute('aria-pressed', 'true');
  await expect(titles).toHaveText(['Ёлочные шары', 'Rice']);
  await expect(page.getByText('2 of 3 shown.')).toBeVisible();
  await expectAccessible(page, 'a place page sorted and filtered');
  await shot(page, info, 'place-filtered');

  // Remembered for this place, across a reload; another place keeps its own.
  await page.reload();
  await expect(sort).toHaveValue('reminder');
  await expect(titles).toHaveText(['Ёлочные шары', 'Rice']);
  await page.goto(`/#/places/${other.place.id}`);
  await expect(sort).toHaveValue('name');
  await expect(titles).toHaveText(['Accordion', 'Zither']);
  await page.goto(`/#/places/${place.id}`);
  await page.getByRole('button', { name: 'Show all' }).click();
  await expect(titles).toHaveCount(3);
  for (const p of [place, other.place]) await api(request, 'DELETE', `/api/v1/places/${p.id}`);
});

test('deleted things can be undone for a few seconds; the delete is sent when that time passes or the page is left', async ({
  page,
  request,
}, info) => {
  const { place, things } = await household(request, info, 'Shed', ['Rake', 'Hoe', 'Spade', 'Shears']);
  const [rake, hoe, spade] = things;
  await page.clock.install();
  await setUp(page, info, 'en', `/#/things/${rake.id}`);
  const deletes: string[] = [];
  page.on('request', (r) => r.method() === 'DELETE' && deletes.push(new URL(r.url()).pathname));
  const titles = page.getByRole('list', { name: 'Things' }).locator('a.title');
  const auth = { Authorization: `Bearer ${await page.evaluate(() => localStorage.getItem('quorvalent.token'))}` };
  const exists = async (id: number) => (await request.get(`/api/v1/things/${id}`, { headers: auth })).status();

  // One thing, from its page: no question, back to its place, and Undo brings it back unsent.
  await page.getByRole('button', { name: 'Delete', exact: true }).click();
  await expect(page.getByRole('heading', { name: `Shed ${info.project.name}`, level: 1 })).toBeVisible();
  await expect(titles).toHaveText(['Hoe', 'Shears', 'Spade']);
  await expectAccessible(page, 'a place page with a delete to undo');
  await shot(page, info, 'undo-delete');
  await page.getByRole('button', { name: 'Undo: “Rake” deleted' }).click();
  await expect(titles).toHaveText(['Hoe', 'Rake', 'Shears', 'Spade']);
  await page.clock.fastForward('00:10');
  expect(deletes).toEqual([]);

  // Many at once: sent when the time has passed.
  const bulk = page.getByRole('group', { name: 'Many things at once' });
  await page.getByRole('checkbox', { name: 'Choose Hoe' }).check();
  await page.getByRole('checkbox', { name: 'Choose Spade' }).check();
  await bulk.getByRole('button', { name: 'Delete chosen' }).click();
  await expect(titles).toHaveText(['Rake', 'Shears']);
  await expect(page.getByRole('status').filter({ hasText: '2 things deleted' })).toBeVisible();
  await page.clock.fastForward('00:05');
  expect(deletes).toEqual([]);
  await page.clock.fastForward('00:02');
  await expect.poll(() => deletes.sort()).toEqual([`/api/v1/things/${hoe.id}`, `/api/v1/things/${spade.id}`].sort());
  await expect(page.getByRole('button', { name: /^Undo/ })).toHaveCount(0);
  // Seen going out is not yet done by the server.
  await expect.poll(() => exists(hoe.id)).not.toBe(200);

  // Left before its time: sent as the page goes, or, should that request not get out, by the app
  // when it next opens; either way the thing is gone once the app is back.
  await page.getByRole('link', { name: 'Rake' }).click();
  await expect(page.getByRole('heading', { name: 'Rake', level: 1 })).toBeVisible();
  await page.getByRole('button', { name: 'Delete', exact: true }).click();
  await expect(titles).toHaveText(['Shears']);
  await page.goto('about:blank');
  await page.clock.fastForward('00:07');
  await page.goto(`/#/places/${place.id}`);
  await expect.poll(() => exists(rake.id)).not.toBe(200);
  await expect
    .poll(() => page.evaluate(() => localStorage.getItem('quorvalent.waiting')), { timeout: 15_000 })
    .toBeNull();
  await api(request, 'DELETE', `/api/v1/places/${place.id}`);
});

for (const lang of ['en', 'ru'] as const)
  test(`a due reminder is marked done with a few seconds to undo, or put off (${lang})`, async ({
    page,
    request,
  }, info) => {
    const L = {
      en: {
        done: 'Done: ',
        day: 'A day later: ',
        week: 'A week later: ',
        cal: 'Add to calendar: ',
        undo: 'Undo: ',
        list: 'Due reminders',
      },
      ru: {
        done: 'Готово: ',
        day: 'На день позже: ',
        week: 'На неделю позже: ',
        cal: 'Добавить в календарь: ',
        undo: 'Отменить: ',
        list: 'Наступившие напоминания',
      },
    }[lang];
    const { place, things } = await household(request, info, `Office ${lang}`, [
      `Passport ${lang}`,
      `Printer ink ${lang}`,
      `Tax papers ${lang}`,
    ]);
    for (const t of things)
      await api(request, 'POST', '/api/v1/things/notifications', {
        thing_id: t.id,
        notification_date: '2026-01-05T18:30:00Z',
      });
    const [passport, ink, tax] = things;
    await page.clock.install();
    await setUp(page, info, lang, '/#/due');
    const deletes: string[] = [];
    page.on('request', (r) => r.method() === 'DELETE' && deletes.push(new URL(r.url()).pathname));
    const list = page.getByRole('list', { name: L.list });
    const row = (t: { title: string }) => list.getByRole('listitem').filter({ hasText: t.title });
    await expect(row(passport)).toBeVisible();
    await expectAccessible(page, `the Due page (${lang})`);
    await shot(page, info, `due-actions-${lang}`);
    const badge = page.getByTestId('due-badge');
    const before = Number(await badge.textContent());

    await page.getByRole('button', { name: L.done + passport.title }).click();
    await expect(row(passport)).toHaveCount(0);
    await expect(badge).toHaveText(String(before - 1));
    await page.getByRole('button', { name: new RegExp(`^${L.undo}.${passport.title}`) }).click();
    await expect(row(passport)).toBeVisible();
    await page.getByRole('button', { name: L.done + passport.title }).click();
    await page.clock.fastForward('00:07');
    await expect.poll(() => deletes).toEqual([`/api/v1/things/notifications/${passport.id}`]);
    await expect(badge).toHaveText(String(before - 1));

    const [file] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: L.cal + ink.title }).click(),
    ]);
    expect(file.suggestedFilename()).toBe(`reminder-${ink.id}.ics`);

    // Put off: due again a day or a week from today, at its own time of day.
    await page.getByRole('button', { name: L.day + ink.title }).click();
    await expect(row(ink)).toHaveCount(0);
    await page.getByRole('button', { name: L.week + tax.title }).click();
    await expect(row(tax)).toHaveCount(0);
    const inZone = async (id: number) =>
      (
        await (
          await request.get(`/api/v1/things/notifications/${id}`, {
            headers: {
              Authorization: `Bearer ${await page.evaluate(() => localStorage.getItem('quorvalent.token'))}`,
              Timezone: 'UTC',
            },
          })
        ).json()
      ).notification_date as string;
    const day = (n: number) => new Date(Date.now() + n * 86_400_000).toISOString().slice(0, 10);
    expect([day(1), day(2)].map((d) => `${d} 18:30:00`)).toContain(await inZone(ink.id)); // tomorrow in the browser's zone
    expect([day(7), day(8)].map((d) => `${d} 18:30:00`)).toContain(await inZone(tax.id));
    await api(request, 'DELETE', `/api/v1/places/${place.id}`);
  });

test('offline, every control that changes something is off and says why; back online the page is read again', async ({
  page,
  context,
  request,
}, info) => {
  const lamp = `Lamp ${info.project.name}`;
  const { place, things } = await household(request, info, 'Loft', [lamp]);
  await api(request, 'POST', '/api/v1/things/notifications', {
    thing_id: things[0].id,
    notification_date: '2026-01-05T18:30:00Z',
  });
  await setUp(page, info, 'en', `/#/places/${place.id}`);

  // A question asked online cannot be answered once the network has gone meanwhile.
  const more = page.getByRole('button', { name: 'More' });
  await more.click();
  await page.getByRole('button', { name: 'Delete', exact: true }).click();
  const ask = page.getByRole('dialog', { name: `Delete “${place.title}”?` });
  await context.setOffline(true);
  await expect(ask.getByRole('button', { name: 'Delete' })).toBeDisabled();
  await expect(ask.getByRole('button', { name: 'Delete' })).toHaveAttribute('aria-describedby', 'offline-reason');
  await context.setOffline(false);
  await expect(ask.getByRole('button', { name: 'Delete' })).toBeEnabled();
  await ask.getByRole('button', { name: 'Cancel' }).click();
  await more.click();
  await page.getByRole('button', { name: 'Move', exact: true }).click();
  const choices = page.getByRole('dialog').getByRole('list', { name: 'Places' }).getByRole('button');
  await expect(choices.first()).toBeVisible();
  expect(
    await choices.evaluateAll((bs) => bs.filter((b) => !(b as HTMLButtonElement).disabled).length),
  ).toBeGreaterThan(0);
  await context.setOffline(true);
  await expect(choices.first()).toHaveAttribute('aria-describedby', 'offline-reason');
  expect(await choices.evaluateAll((bs) => bs.filter((b) => !(b as HTMLButtonElement).disabled).length)).toBe(0);
  await context.setOffline(false);
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();

  await page.evaluate(async () => void (await navigator.serviceWorker.ready));
  await expect.poll(() => page.evaluate(() => navigator.serviceWorker.controller !== null)).toBe(true);
  await page.reload();
  await expect(page.getByRole('list', { name: 'Things' }).getByRole('link', { name: lamp })).toBeVisible();
  await page.goto(`/#/things/${things[0].id}`);
  await expect(page.getByRole('heading', { name: lamp, level: 1 })).toBeVisible();
  await page.goto('/#/due');
  await expect(page.getByRole('list', { name: 'Due reminders' }).getByRole('link', { name: lamp })).toBeVisible();

  await context.setOffline(true);
  const reason = page.locator('#offline-reason');
  const off = async (what: string, control: ReturnType<Page['getByRole']>) => {
    await expect(control, what).toBeDisabled();
    await expect(control, what).toHaveAttribute('aria-describedby', 'offline-reason');
  };
  await page.reload();
  await expect(reason).toContainText('nothing can be changed');
  await off('done', page.getByRole('button', { name: `Done: ${lamp}` }));
  await off('a day later', page.getByRole('button', { name: `A day later: ${lamp}` }));
  await page.goto(`/#/things/${things[0].id}`);
  await expect(page.getByRole('heading', { name: lamp, level: 1 })).toBeVisible();
  for (const name of [
    'Edit',
    'Move',
    'Move by scanning',
    'Delete',
    'Change tags',
    'Change reminder',
    'Remove reminder',
  ])
    await off(name, page.getByRole('button', { name, exact: true }));
  for (const name of [`Add photos of ${lamp}`, `Take a photo of ${lamp}`]) await off(name, page.getByLabel(name));
  await expectAccessible(page, 'a thing page offline');
  await shot(page, info, 'offline-controls');
  await page.goto(`/#/places/${place.id}`);
  await page.getByRole('button', { name: 'More' }).click();
  for (const name of ['Rename', 'Move', 'Delete']) await off(name, page.getByRole('button', { name, exact: true }));
  await off('add a place', page.getByRole('button', { name: 'Add place' }));
  await page.getByRole('checkbox', { name: `Choose ${lamp}` }).check();
  await off('delete chosen', page.getByRole('button', { name: 'Delete chosen' }));
  await off('move chosen by scanning', page.getByRole('button', { name: 'Move chosen by scanning…' }));

  // The network is back: the page reads itself again, and no banner stays.
  await context.setOffline(false);
  await expect(page.getByRole('status').filter({ hasText: /Offline|out of date/ })).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Add place' })).toBeEnabled();
  await expect(page.getByRole('button', { name: 'Add place' })).not.toHaveAttribute('aria-describedby', /./);
  await api(request, 'DELETE', `/api/v1/places/${place.id}`);
});

test("a thing is added with its place found by path, its photo seen first and its tag's colour picked; its page shows photos first and dates in the app's language", async ({
  page,
  request,
}, info) => {
  const den = await api(request, 'POST', '/api/v1/places', { title: `Den ${info.project.name}`, parent_id: null });
  const shelf = await api(request, 'POST', '/api/v1/places', { title: 'Shelf', parent_id: den.id });
  await setUp(page, info, 'en', '/#/add');
  // Two places named Shelf: the path tells them apart.
  await page.getByRole('searchbox', { name: 'Find a place' }).fill('shelf');
  const choices = page.getByRole('group', { name: 'Place' });
  await expect(choices.getByRole('radio', { name: 'Shelf Living room', exact: true })).toBeVisible();
  await expect(choices.getByRole('radio', { name: 'Drawer Kitchen', exact: true })).toHaveCount(0);
  await page.getByRole('radio', { name: `Shelf Den ${info.project.name}` }).check();
  await page.getByLabel('Name').fill(`Board games ${info.project.name}`);
  await page.getByLabel('Add photos').setInputFiles({ name: 'games.png', mimeType: 'image/png', buffer: PNG_1PX });
  const preview = page.getByRole('img', { name: 'Chosen photo 1' });
  await expect(preview).toHaveAttribute('src', /^blob:/);
  expect(await preview.evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth)).toBe(1);
  const tag = `Games ${info.project.name}`;
  await page.getByLabel('New tag').fill(tag);
  await page.getByLabel('Colour', { exact: true }).fill('#2e8b57');
  await page.getByRole('button', { name: 'Add tag' }).click();
  await expect(page.getByRole('checkbox', { name: tag })).toBeChecked();
  await expectAccessible(page, 'the add form with a photo chosen');
  await shot(page, info, 'add-preview');
  await page.getByRole('button', { name: 'Add thing' }).click();

  await expect(page.getByRole('heading', { name: `Board games ${info.project.name}`, level: 1 })).toBeVisible();
  await expect(page.getByRole('list', { name: 'Tags' }).getByText(tag)).toHaveCSS(
    'background-color',
    'rgb(46, 139, 87)',
  );
  await expect(page.getByText('Kept in')).toContainText('Shelf');
  const photos = (await page.getByRole('heading', { name: 'Photos', level: 2 }).boundingBox())!;
  const about = (await page.getByRole('heading', { name: 'About', level: 2 }).boundingBox())!;
  expect(photos.y < about.y, 'photos first on a phone, beside the details on a wide screen').toBe(
    info.project.name === 'phone',
  );

  // In Russian, the reminder's fields and its text alike: day first, the months by name.
  await page.evaluate(() => localStorage.setItem('quorvalent.lang', 'ru'));
  await page.reload();
  const date = page.getByRole('group', { name: 'Дата', exact: true });
  await expect(date.locator('.part')).toHaveText(['День', 'Месяц', 'Год']);
  await expect(date.getByLabel('Месяц').locator('option').nth(1)).toHaveText('январь');
  await date.getByLabel('День').selectOption('5');
  await date.getByLabel('Месяц').selectOption({ label: 'март' });
  await date.getByLabel('Год').fill('2031');
  const time = page.getByRole('group', { name: 'Время', exact: true });
  await time.getByLabel('Часы').selectOption('18');
  await time.getByLabel('Минуты').selectOption('30');
  await page.getByRole('button', { name: 'Поставить напоминание' }).click();
  await expect(page.locator('strong').filter({ hasText: '05.03.2031' })).toHaveText('05.03.2031, 18:30');
  await expectAccessible(page, 'a thing page in Russian with its date fields');
  await shot(page, info, 'thing-ru-dates');
  for (const t of (await api(request, 'GET', `/api/v1/things/place/${den.id}`)).things)
    await api(request, 'DELETE', `/api/v1/things/${t.id}`);
  await api(request, 'DELETE', `/api/v1/places/${shelf.id}`);
  await api(request, 'DELETE', `/api/v1/places/${den.id}`);
});

// The same pages in Russian: the place's sort, text and tag filter, the undo of a bulk delete, the
// add form's place list with paths and its photo preview, and the controls turned off offline.
test('in Russian: a place sorted and filtered, a delete undone, a thing added, changes off offline', async ({
  page,
  context,
  request,
}, info) => {
  const { place, things } = await household(request, info, 'Кладовая', ['Рис', 'Ёлочные шары', 'Бобы']);
  const [rice, balls, beans] = things;
  const shelf = await api(request, 'POST', '/api/v1/places', { title: 'Полка', parent_id: place.id });
  const fragile = (await api(request, 'GET', '/api/v1/tags')).tags.find(
    (g: { title: string }) => g.title === 'Fragile',
  );
  await api(request, 'POST', `/api/v1/tags/${fragile.id}/thing/${balls.id}`);
  await api(request, 'POST', `/api/v1/tags/${fragile.id}/thing/${rice.id}`);
  await page.clock.install();
  await setUp(page, info, 'ru', `/#/places/${place.id}`);
  const deletes: string[] = [];
  page.on('request', (r) => r.method() === 'DELETE' && deletes.push(new URL(r.url()).pathname));

  // Russian order by name: Б before Ё before Р.
  const titles = page.getByRole('list', { name: 'Вещи' }).locator('a.title');
  const sort = page.getByRole('combobox', { name: 'Порядок' });
  await expect(titles).toHaveText(['Бобы', 'Ёлочные шары', 'Рис']);
  await sort.selectOption({ label: 'Сначала старые' });
  await expect(titles).toHaveText(['Рис', 'Ёлочные шары', 'Бобы']);
  await page.getByRole('searchbox', { name: `Найти в «${place.title}»` }).fill('ЕЛОЧ');
  await expect(titles).toHaveText(['Ёлочные шары']);
  await page.getByRole('searchbox', { name: `Найти в «${place.title}»` }).fill('');
  const filter = page.getByRole('group', { name: 'Фильтр по меткам:' });
  await filter.getByRole('button', { name: 'Fragile' }).click();
  await expect(titles).toHaveText(['Рис', 'Ёлочные шары']);
  await expect(page.getByText('Показано 2 из 3.')).toBeVisible();
  await expectAccessible(page, 'a place page sorted and filtered in Russian');
  await shot(page, info, 'ru-place-filtered');

  // Two chosen things deleted, then undone: nothing is sent.
  await page.getByRole('button', { name: 'Показать все' }).click();
  await page.getByRole('checkbox', { name: 'Выбрать Рис' }).check();
  await page.getByRole('checkbox', { name: 'Выбрать Бобы' }).check();
  await page
    .getByRole('group', { name: 'Сразу несколько вещей' })
    .getByRole('button', { name: 'Удалить выбранные' })
    .click();
  await expect(titles).toHaveText(['Ёлочные шары']);
  const undo = page.getByRole('button', { name: /^Отменить: Удалены 2 вещи/ });
  await expect(undo).toBeVisible();
  await expectAccessible(page, 'a delete to undo in Russian');
  await shot(page, info, 'ru-undo-delete');
  await undo.click();
  await expect(titles).toHaveText(['Рис', 'Ёлочные шары', 'Бобы']);
  await page.clock.fastForward('00:10');
  expect(deletes).toEqual([]);
  for (const t of [rice, beans]) expect((await api(request, 'GET', `/api/v1/things/${t.id}`)).id).toBe(t.id);

  // The add form: the place found by its path, the photo seen before it is sent.
  await page.goto(`/#/add`);
  await page.getByRole('searchbox', { name: 'Найти место' }).fill('ПОЛКА');
  await page
    .getByRole('group', { name: 'Место' })
    .getByRole('radio', { name: `Полка ${place.title}`, exact: true })
    .check();
  await page.getByLabel('Название', { exact: true }).fill(`Мука ${info.project.name}`);
  await page
    .getByLabel('Добавить фотографии')
    .setInputFiles({ name: 'flour.png', mimeType: 'image/png', buffer: PNG_1PX });
  await expect(page.getByRole('img', { name: 'Выбранное фото 1' })).toHaveAttribute('src', /^blob:/);
  await expectAccessible(page, 'the add form in Russian');
  await shot(page, info, 'ru-add-preview');
  await page.getByRole('button', { name: 'Добавить вещь' }).click();
  await expect(page.getByRole('heading', { name: `Мука ${info.project.name}`, level: 1 })).toBeVisible();

  // Offline: the changes of the thing are off, each pointing at the notice, which speaks Russian.
  await page.evaluate(async () => void (await navigator.serviceWorker.ready));
  await expect.poll(() => page.evaluate(() => navigator.serviceWorker.controller !== null)).toBe(true);
  await page.reload();
  await expect(page.getByRole('heading', { name: `Мука ${info.project.name}`, level: 1 })).toBeVisible();
  await context.setOffline(true);
  await page.reload();
  await expect(page.locator('#offline-reason')).toContainText('изменить ничего нельзя');
  for (const name of ['Изменить', 'Переместить', 'Переместить по этикетке', 'Удалить']) {
    const control = page.getByRole('button', { name, exact: true });
    await expect(control, name).toBeDisabled();
    await expect(control, name).toHaveAttribute('aria-describedby', 'offline-reason');
  }
  await expectAccessible(page, 'a thing page offline in Russian');
  await shot(page, info, 'ru-offline-controls');
  await context.setOffline(false);
  await page.clock.fastForward('00:02');
  await expect(page.getByRole('button', { name: 'Изменить', exact: true })).toBeEnabled();
  await expect(page.getByRole('status').filter({ hasText: /Нет связи|устаревшей/ })).toHaveCount(0);
  for (const t of (await api(request, 'GET', `/api/v1/things/place/${place.id}`)).things)
    await api(request, 'DELETE', `/api/v1/things/${t.id}`);
  for (const p of [shelf, place]) await api(request, 'DELETE', `/api/v1/places/${p.id}`);
});
