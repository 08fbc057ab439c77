// Two languages: Russian from the browser's language, every page in it (and checked for
// accessibility), a Cyrillic search, dates and numbers written the Russian way, and English
// chosen in the settings and remembered over a reload.
import { expect, test } from '@playwright/test';
import { api, expectAccessible, password, placeId, shot, user } from './support';

test.use({ locale: 'ru-RU', timezoneId: 'Europe/Moscow' });

test('the app speaks Russian to a Russian browser, and English once chosen', async ({ page, request }, info) => {
  const box = await placeId(request, 'Box');
  const thing = await api(request, 'POST', '/api/v1/things', {
    place_id: box,
    title: `Ёлочные игрушки ${info.project.name}`,
    description: `Стеклянные шары ${info.project.name}`,
  });
  await api(request, 'POST', '/api/v1/things/notifications', {
    thing_id: thing.id,
    notification_date: '2025-01-05T18:30:00+03:00',
  });

  await page.goto('/');
  await expect(page.getByRole('heading', { name: 'Вход в Quorvalent' })).toBeVisible();
  expect(await page.evaluate(() => document.documentElement.lang)).toBe('ru');
  await expectAccessible(page, 'the sign-in page in Russian');
  await page.getByLabel('Имя пользователя').fill(user);
  await page.getByLabel('Пароль').fill(password + 'x');
  await page.getByRole('button', { name: 'Войти' }).click();
  await expect(page.getByRole('alert')).toHaveText('Неверное имя пользователя или пароль.');
  await page.getByLabel('Пароль').fill(password);
  await page.getByRole('button', { name: 'Войти' }).click();

  const nav = page.getByRole('navigation', { name: 'Главное меню' });
  await expect(page.getByRole('heading', { name: 'Места', level: 1 })).toBeVisible();
  await expect(page.getByTestId('count').first()).toBeVisible();
  await expect(
    page.getByRole('listitem').filter({ has: page.getByRole('link', { name: 'Living room', exact: true }) }),
  ).toContainText(/\d+ вещ/);
  await expectAccessible(page, 'the places in Russian');
  await shot(page, info, 'ru-home');

  await page.goto(`/#/places/${box}`);
  await expect(page.getByRole('heading', { name: /^Вещи \(\d+\)$/ })).toBeVisible();
  await expectAccessible(page, 'a place page in Russian');
  await shot(page, info, 'ru-place');

  await page.goto(`/#/things/${thing.id}`);
  await expect(page.getByRole('heading', { name: thing.title, level: 1 })).toBeVisible();
  await expect(page.getByText('Срок наступил')).toBeVisible();
  await expect(page.locator('strong').filter({ hasText: '05.01.2025' })).toHaveText('05.01.2025, 18:30');
  await expectAccessible(page, 'a thing page in Russian');
  await shot(page, info, 'ru-thing');

  await nav.getByRole('link', { name: 'Поиск' }).click();
  await page.getByLabel('Название, описание, метка или место').fill('---');
  await expect(page.locator('#search-rule')).toHaveText('Добавьте букву или цифру.');
  await page.getByLabel('Название, описание, метка или место').fill(`шары ${info.project.name}`);
  await expect(
    page.getByRole('list', { name: 'Найденные вещи' }).getByRole('link', { name: thing.title }),
  ).toBeVisible();
  await expect(page.getByRole('status')).toContainText('найдено: 1 вещь');
  await expectAccessible(page, 'the search in Russian');

  for (const [link, heading] of [
    ['Добавить', 'Добавить вещь'],
    ['Метки', 'Метки'],
    ['Сроки', 'Сроки'],
    ['Настройки', 'Настройки'],
  ]) {
    // The header's links: on a phone Tags and Settings are in the top line, the rest are tabs.
    await page.getByRole('banner').getByRole('link', { name: link, exact: false }).first().click();
    await expect(page.getByRole('heading', { name: heading, level: 1 })).toBeVisible();
    await expectAccessible(page, `${heading} in Russian`);
  }
  await shot(page, info, 'ru-settings');

  await page.getByRole('radio', { name: 'English' }).check();
  await expect(page.getByRole('heading', { name: 'Settings', level: 1 })).toBeVisible();
  await page.reload();
  await expect(page.getByRole('heading', { name: 'Settings', level: 1 })).toBeVisible();
  expect(await page.evaluate(() => document.documentElement.lang)).toBe('en');
  await page.getByRole('radio', { name: 'Русский' }).check();
  await expect(page.getByRole('heading', { name: 'Настройки', level: 1 })).toBeVisible();
  await api(request, 'DELETE', `/api/v1/things/${thing.id}`);
});
