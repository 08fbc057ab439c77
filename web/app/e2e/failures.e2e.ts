// What a person sees when something goes wrong: a wrong password, a token that the server refuses
// or that ran out, the server out of reach, a place that cannot be deleted, a change that the
// server refuses because someone else changed the household meanwhile. Never a bare status or a
// database text, and a way on where one exists.
import { expect, test, type Page } from '@playwright/test';
import { api, expectAccessible, password, placeId, shot, signIn, TOKEN_KEY, user } from './support';

const signInHeading = (page: Page) => page.getByRole('heading', { name: 'Sign in to Quorvalent' });

// A token as the server makes them, but signed with another key, or already expired.
function forgedToken(exp: number): string {
  const b64 = (o: unknown) => Buffer.from(JSON.stringify(o)).toString('base64url');
  return `${b64({ alg: 'HS256', typ: 'JWT' })}.${b64({ exp, name: user })}.${Buffer.from('forged').toString('base64url')}`;
}

// No raw status, server text or database text anywhere on the page.
async function expectNoRawError(page: Page): Promise<void> {
  const text = await page.locator('body').innerText();
  for (const raw of [/\b[45]\d\d\b/, /sql/i, /pq:/, /no rows/, /cannot be put inside/, /"error"/])
    expect(text, `the page shows ${raw}`).not.toMatch(raw);
}

test('a wrong password is said in words and signs nobody in', async ({ page }) => {
  await page.goto('/');
  await page.getByLabel('User name').fill(user);
  await page.getByLabel('Password').fill(password + 'x');
  await page.getByRole('button', { name: 'Sign in' }).click();
  await expect(page.getByRole('alert')).toHaveText('The user name or the password is wrong.');
  expect(await page.evaluate((k) => localStorage.getItem(k), TOKEN_KEY)).toBeNull();
  await page.getByLabel('Password').fill('');
  await page.getByRole('button', { name: 'Sign in' }).click();
  await expect(page.getByText('Enter your password.')).toBeVisible();
  await expectAccessible(page, 'the sign-in page with errors');
  await expectNoRawError(page);
});

for (const [what, exp] of [
  ['refused by the server', Math.floor(Date.now() / 1000) + 3600],
  ['expired', Math.floor(Date.now() / 1000) - 60],
] as const) {
  test(`a token ${what} brings the sign-in back, and then the same page`, async ({ page, request }) => {
    const box = await placeId(request, 'Box');
    await signIn(page, `/#/places/${box}`);
    await expect(page.getByRole('heading', { name: 'Box', level: 1 })).toBeVisible();
    await page.evaluate(([k, t]) => localStorage.setItem(k, t), [TOKEN_KEY, forgedToken(exp)]);
    await page.reload();
    await expect(signInHeading(page)).toBeVisible();
    await expect(page.getByRole('status')).toContainText('Your session has ended');
    await page.getByLabel('User name').fill(user);
    await page.getByLabel('Password').fill(password);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await expect(page.getByRole('heading', { name: 'Box', level: 1 })).toBeVisible();
    expect(page.url()).toContain(`#/places/${box}`);
  });
}

test('the server out of reach is shown as such, with a way to try again', async ({ page, context }, info) => {
  await signIn(page);
  await expect(page.getByRole('link', { name: 'Garage' })).toBeVisible();
  await context.setOffline(true);
  await page.getByRole('link', { name: 'Garage' }).click();
  const alert = page.getByRole('alert').first();
  await expect(alert).toContainText('The server cannot be reached');
  await shot(page, info, 'offline');
  await expectNoRawError(page);
  // Trying again without a network fails again, and says so; with the network back the page reads
  // itself again.
  await alert.getByRole('button', { name: 'Try again' }).click();
  await expect(alert).toContainText('The server cannot be reached');
  await context.setOffline(false);
  await expect(page.getByText('Nothing is kept here yet.')).toBeVisible();
});

test('a place that holds places says why it cannot be deleted, before and after asking', async ({ page, request }) => {
  await signIn(page);
  // Before: the page knows of the nested places and sends nothing.
  const deletes: string[] = [];
  page.on('request', (r) => r.method() === 'DELETE' && deletes.push(r.url()));
  await page.getByRole('link', { name: 'Kitchen' }).click();
  await page.getByRole('button', { name: 'More' }).click();
  await page.getByRole('button', { name: 'Delete' }).click();
  const blocked = page.getByRole('dialog', { name: '“Kitchen” cannot be deleted yet' });
  await expect(blocked).toContainText('It still holds 1 place. Move or delete it first');
  await expectAccessible(page, 'the refusal to delete');
  await blocked.getByRole('button', { name: 'Close' }).click();
  expect(deletes).toEqual([]);

  // After: a place was put inside it since the page was read; the server refuses with 400 {}.
  const attic = await api(request, 'POST', '/api/v1/places', { title: 'Attic', parent_id: null });
  await page.goto(`/#/places/${attic.id}`);
  await expect(page.getByRole('heading', { name: 'Attic', level: 1 })).toBeVisible();
  const trunk = await api(request, 'POST', '/api/v1/places', { title: 'Trunk', parent_id: attic.id });
  await page.getByRole('button', { name: 'More' }).click();
  await page.getByRole('button', { name: 'Delete' }).click();
  await page.getByRole('dialog', { name: 'Delete “Attic”?' }).getByRole('button', { name: 'Delete' }).click();
  await expect(page.getByRole('dialog', { name: '“Attic” cannot be deleted yet' })).toContainText(
    'It still holds 1 place',
  );
  await expectNoRawError(page);
  await api(request, 'DELETE', `/api/v1/places/${trunk.id}`);
  await api(request, 'DELETE', `/api/v1/places/${attic.id}`);
});

test('changes that the server refuses since the household changed meanwhile are explained', async ({
  page,
  request,
}) => {
  const a = await api(request, 'POST', '/api/v1/places', { title: 'Loft', parent_id: null });
  const b = await api(request, 'POST', '/api/v1/places', { title: 'Suitcase', parent_id: null });
  const thing = await api(request, 'POST', '/api/v1/things', { place_id: b.id, title: 'Passport', description: '' });
  await signIn(page, `/#/places/${a.id}`);
  await expect(page.getByRole('heading', { name: 'Loft', level: 1 })).toBeVisible();

  // Someone puts the suitcase into the loft; moving the loft into the suitcase would now close a
  // cycle, which the server refuses.
  await api(request, 'PUT', `/api/v1/places/${b.id}`, { title: 'Suitcase', parent_id: a.id });
  await page.getByRole('button', { name: 'More' }).click();
  await page.getByRole('button', { name: 'Move', exact: true }).click();
  await page.getByRole('dialog', { name: 'Move “Loft” to' }).getByRole('button', { name: 'Suitcase' }).click();
  await expect(page.getByRole('alert')).toContainText('The places have changed since this page was read');
  await expectNoRawError(page);
  await page.getByRole('button', { name: 'More' }).click();
  await page.getByRole('button', { name: 'Move', exact: true }).click();
  const picker = page.getByRole('dialog', { name: 'Move “Loft” to' });
  await expect(picker.getByRole('button', { name: /Suitcase/ })).toBeDisabled(); // the picker knows now
  await picker.getByRole('button', { name: 'Cancel' }).click();

  // A place deleted in another tab: renaming it answers 500 "sql: no rows in result set".
  await api(request, 'PUT', `/api/v1/places/${b.id}`, { title: 'Suitcase', parent_id: null });
  await page.goto(`/#/places/${b.id}`);
  await expect(page.getByRole('heading', { name: 'Suitcase', level: 1 })).toBeVisible();
  await api(request, 'DELETE', `/api/v1/things/${thing.id}`);
  await api(request, 'DELETE', `/api/v1/places/${b.id}`);
  await page.getByRole('button', { name: 'More' }).click();
  await page.getByRole('button', { name: 'Rename' }).click();
  await page.getByLabel('New name').fill('Old suitcase');
  await page.getByRole('button', { name: 'Save' }).click();
  await expect(page.getByRole('heading', { name: 'This place does not exist', level: 1 })).toBeVisible();
  await expectNoRawError(page);

  // A thing deleted in another tab while its page is open: the edit says so.
  const pen = await api(request, 'POST', '/api/v1/things', { place_id: a.id, title: 'Fountain pen', description: '' });
  await page.goto(`/#/things/${pen.id}`);
  await expect(page.getByRole('heading', { name: 'Fountain pen', level: 1 })).toBeVisible();
  await api(request, 'DELETE', `/api/v1/things/${pen.id}`);
  await page.getByRole('button', { name: 'Edit' }).click();
  await page.getByLabel('Description').fill('Blue ink');
  await page.getByRole('button', { name: 'Save' }).click();
  await expect(page.getByRole('alert')).toContainText('This thing does not exist (any more)');
  await expectNoRawError(page);

  await api(request, 'DELETE', `/api/v1/places/${a.id}`);
});

test('the search box explains its rule instead of asking the server', async ({ page }, info) => {
  await signIn(page, '/#/search');
  const searches: string[] = [];
  page.on('request', (r) => r.url().includes('/search/') && searches.push(r.url()));
  const box = page.getByLabel('Name, description, tag or place');
  const rule = page.locator('#search-rule');
  await box.fill('ab');
  await expect(rule).toHaveText('Type at least 3 characters.');
  await box.fill('tent;pegs');
  await expect(rule).toContainText('leave out “;”');
  await box.fill('a\u00a0bc');
  await expect(rule).toContainText('leave out U+00A0');
  await box.fill('---');
  await expect(rule).toHaveText('Type a letter or digit as well.');
  await page.waitForTimeout(600); // longer than the pause that starts a search
  expect(searches).toEqual([]);
  await expectAccessible(page, 'the search rule');
  await shot(page, info, 'search-rule');
  await box.fill('tent pegs');
  await expect(page.getByRole('list', { name: 'Things found' }).getByRole('link', { name: 'Tent pegs' })).toBeVisible();
  expect(searches).toHaveLength(1);
  expect(searches[0]).toMatch(/\/api\/v1\/search\/tent%20pegs$/);
});

test('a file that is no photo is refused before it is sent', async ({ page }) => {
  await signIn(page);
  await page.getByRole('link', { name: 'Garage' }).click();
  const uploads: string[] = [];
  page.on('request', (r) => r.url().endsWith('/api/v1/images') && uploads.push(r.method()));
  await page.getByLabel('Add photos of Garage').setInputFiles({
    name: 'notes.html',
    mimeType: 'text/html',
    buffer: Buffer.from('<p>not a photo</p>'),
  });
  await expect(page.getByRole('list', { name: 'Uploads' })).toContainText('This file is not a photo.');
  expect(uploads).toEqual([]);
});
