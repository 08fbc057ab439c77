// The settings page: the export of the whole inventory as CSV and JSON (every thing in it), a user
// added who then signs in, and that user's change of name and password, after which the page is
// signed in with the new name.
import { expect, test, type Page } from '@playwright/test';
import { readFileSync } from 'node:fs';
import { api, expectAccessible, shot, signIn } from './support';

async function downloaded(page: Page, button: string): Promise<string> {
  const [file] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: button }).click()]);
  return readFileSync((await file.path())!, 'utf8');
}

test('the export has every thing, as CSV and as JSON', async ({ page, request }, info) => {
  const tree = await api(request, 'GET', '/api/v1/places/tree');
  const titles: string[] = [];
  for (const root of tree.places)
    titles.push(
      ...(await api(request, 'GET', `/api/v1/things/place/${root.place.id}`)).things.map(
        (t: { title: string }) => t.title,
      ),
    );
  await signIn(page, '/#/settings');
  await expectAccessible(page, 'the settings page');
  await shot(page, info, 'settings');

  const csv = await downloaded(page, 'Download CSV');
  await expect(page.getByRole('status').filter({ hasText: 'Exported' })).toHaveText(
    `Exported ${titles.length} things.`,
  );
  // Every cell is quoted; the seeded texts hold no quote, comma or line break.
  const rows = csv
    .replace(/^\ufeff/, '')
    .trimEnd()
    .split('\r\n')
    .map((l) => l.slice(1, -1).split('","'));
  expect(rows[0]).toEqual(['title', 'description', 'place_path', 'tags', 'reminder_date', 'photo_urls']);
  expect(
    rows
      .slice(1)
      .map((r) => r[0])
      .sort(),
  ).toEqual([...titles].sort());
  expect(rows.find((r) => r[0] === 'Spare batteries')?.slice(2, 4)).toEqual(['Living room > Cupboard > Box', 'Tools']);

  const json = JSON.parse(await downloaded(page, 'Download JSON'));
  const found: string[] = [];
  const stack = [...json.places];
  while (stack.length) {
    const p = stack.pop();
    found.push(...p.things.map((t: { title: string }) => t.title));
    stack.push(...p.nested);
  }
  expect(found.sort()).toEqual([...titles].sort());
});

test('a user is added, signs in, and changes name and password', async ({ page, browser }, info) => {
  const name = `guest-${info.project.name}-${Date.now() % 100000}`;
  await signIn(page, '/#/settings');
  const add = page.getByRole('form', { name: 'Add a user' });
  await add.getByLabel('User name').fill(name);
  await add.getByLabel('Password', { exact: true }).fill('first secret');
  await add.getByLabel('The password again').fill('first secreT');
  await add.getByRole('button', { name: 'Add user' }).click();
  await expect(add.getByRole('alert')).toHaveText('The two passwords differ.');
  await add.getByLabel('The password again').fill('first secret');
  await add.getByRole('button', { name: 'Add user' }).click();
  await expect(add.getByRole('status')).toHaveText(`“${name}” can sign in now.`);
  // The same name again: the database refuses it, and the page says what that likely means.
  await add.getByLabel('User name').fill(name);
  await add.getByLabel('Password', { exact: true }).fill('x2');
  await add.getByLabel('The password again').fill('x2');
  await add.getByRole('button', { name: 'Add user' }).click();
  await expect(add.getByRole('alert')).toContainText('the name may be taken already');

  const other = await browser.newContext();
  const guest = await other.newPage();
  await guest.goto('/');
  await guest.getByLabel('User name').fill(name);
  await guest.getByLabel('Password').fill('first secret');
  await guest.getByRole('button', { name: 'Sign in' }).click();
  await expect(guest.getByRole('banner')).toContainText(name);

  await guest.goto('/#/settings');
  const me = guest.getByRole('form', { name: `Your name and password (${name})` });
  await me.getByLabel('Current password').fill('wrong');
  await me.getByLabel('New password').fill('second secret');
  await me.getByLabel('The password again').fill('second secret');
  await me.getByRole('button', { name: 'Change' }).click();
  await expect(me.getByRole('alert')).toHaveText('The current password is wrong.');
  await me.getByLabel('Current password').fill('first secret');
  await me.getByLabel('New user name').fill(`${name}-new`);
  await me.getByRole('button', { name: 'Change' }).click();
  // The form's name follows the new user name.
  await expect(guest.getByRole('status').filter({ hasText: 'Changed.' })).toHaveText(
    'Changed. You are signed in with the new details.',
  );
  await expect(guest.getByRole('banner')).toContainText(`${name}-new`);
  await expectAccessible(guest, 'the settings page after a change');

  // The new name and password sign in; the old ones no longer.
  const login = async (username: string, password: string) =>
    (await guest.request.post('/api/v1/auth/login', { data: { username, password } })).status();
  expect(await login(`${name}-new`, 'second secret')).toBe(200);
  expect(await login(name, 'first secret')).toBe(403);
  await other.close();
});
