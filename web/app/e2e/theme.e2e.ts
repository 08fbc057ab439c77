// Dark mode by the system's setting, readable (axe checks the contrast) on every page, and light
// chosen in the settings, remembered over a reload.
import { expect, test } from '@playwright/test';
import { expectAccessible, placeId, shot, signIn } from './support';

test.use({ colorScheme: 'dark' });

test('a dark system gets dark pages that stay readable, until light is chosen', async ({ page, request }, info) => {
  const box = await placeId(request, 'Box');
  await page.goto('/');
  const background = () => page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
  expect(await background()).toBe('rgb(20, 23, 27)');
  await expectAccessible(page, 'the sign-in page in dark');
  await signIn(page);
  for (const [where, heading] of [
    ['/#/', 'Places'],
    [`/#/places/${box}`, 'Box'],
    ['/#/tags', 'Tags'],
    ['/#/due', 'Due'],
    ['/#/search?q=batteries', 'Search'],
    ['/#/settings', 'Settings'],
  ]) {
    await page.goto(where);
    await expect(page.getByRole('heading', { name: heading, level: 1 })).toBeVisible();
    await expectAccessible(page, `${where} in dark`);
  }
  await page.goto(`/#/places/${box}`);
  await page.getByRole('link', { name: 'Spare batteries' }).click();
  await expect(page.getByRole('heading', { name: 'Spare batteries', level: 1 })).toBeVisible();
  await expectAccessible(page, 'a thing page in dark');
  await shot(page, info, 'dark-thing');

  await page.goto('/#/settings');
  await page.getByRole('radio', { name: 'Light' }).check();
  expect(await background()).toBe('rgb(244, 246, 248)');
  await page.reload();
  await expect(page.getByRole('heading', { name: 'Settings', level: 1 })).toBeVisible();
  expect(await background()).toBe('rgb(244, 246, 248)');
  await page.getByRole('radio', { name: 'As the system sets' }).check();
  expect(await background()).toBe('rgb(20, 23, 27)');
});
