// Reminders: set on a thing's page in the browser's zone (a date alone means 09:00 there), listed
// on the Due page and counted in the header's badge once past, changed, offered as a calendar
// file, removed.
import { expect, test } from '@playwright/test';
import { readFileSync } from 'node:fs';
import { api, chooseDate, expectAccessible, placeId, shot, signIn, token } from './support';

test.use({ timezoneId: 'Asia/Tokyo' });

test('a reminder set in the past is due, shown with its place, exported and cleared', async ({
  page,
  request,
}, info) => {
  const cupboard = await placeId(request, 'Cupboard');
  const thing = await api(request, 'POST', '/api/v1/things', {
    place_id: cupboard,
    title: `Winter tyres ${info.project.name}`,
    description: 'Four, on rims',
  });
  const expired = async () => (await api(request, 'GET', '/api/v1/things/notifications/expired')).notifications.length;
  const before = await expired();
  await signIn(page, `/#/things/${thing.id}`);
  await expect(page.getByText('No reminder.')).toBeVisible();

  // Yesterday in Tokyo, no time given: 09:00 in Tokyo, which is 00:00 UTC.
  const yesterday = new Date(Date.now() + 9 * 3600_000 - 86_400_000).toISOString().slice(0, 10);
  await chooseDate(page, yesterday);
  await page.getByRole('button', { name: 'Set reminder' }).click();
  await expect(page.getByRole('status').filter({ hasText: 'The reminder is set.' })).toBeVisible();
  await expect(page.getByText(/^Due since/)).toContainText(`${yesterday} 09:00`);
  const auth = { Authorization: `Bearer ${await token(request)}`, Timezone: 'UTC' };
  const stored = await (await request.get(`/api/v1/things/notifications/${thing.id}`, { headers: auth })).json();
  expect(stored.notification_date).toBe(`${yesterday} 00:00:00`);
  const badge = page.getByTestId('due-badge');
  await expect(badge).toHaveText(String(before + 1));
  await expectAccessible(page, 'the thing page with a reminder');

  // The calendar file: the same instant in UTC.
  const [file] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('button', { name: 'Add to calendar' }).click(),
  ]);
  expect(file.suggestedFilename()).toBe(`reminder-${thing.id}.ics`);
  const ics = readFileSync((await file.path())!, 'utf8');
  expect(ics).toContain(`DTSTART:${yesterday.replace(/-/g, '')}T000000Z`);
  expect(ics).toContain(`SUMMARY:Winter tyres ${info.project.name}`);
  expect(ics).toContain(`URL:${new URL(page.url()).origin}/#/things/${thing.id}`);

  // The Due page: the thing, the path of its place, a link.
  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: /^Due/ }).click();
  const row = page.getByRole('list', { name: 'Due reminders' }).getByRole('listitem').filter({ hasText: thing.title });
  await expect(row).toContainText('in Living room › Cupboard');
  await expect(row).toContainText(`Due since ${yesterday} 09:00`);
  await expectAccessible(page, 'the Due page');
  await shot(page, info, 'due');
  await row.getByRole('link', { name: thing.title }).click();

  // Moved into the future it is no longer due; removed, it is gone.
  await chooseDate(page, '2099-01-02', '18:45');
  await page.getByRole('button', { name: 'Change reminder' }).click();
  await expect(page.getByText(/^Due on/)).toContainText('2099-01-02 18:45');
  if (before) await expect(badge).toHaveText(String(before));
  else await expect(badge).toHaveCount(0);
  await page.getByRole('button', { name: 'Remove reminder' }).click();
  await expect(page.getByText('No reminder.')).toBeVisible();
  expect((await request.get(`/api/v1/things/notifications/${thing.id}`, { headers: auth })).status()).toBe(404);
  await api(request, 'DELETE', `/api/v1/things/${thing.id}`);
});

test('a reminder removed in another tab is explained, and the page shows what is stored', async ({
  page,
  request,
}, info) => {
  const box = await placeId(request, 'Box');
  const thing = await api(request, 'POST', '/api/v1/things', {
    place_id: box,
    title: `Flask ${info.project.name}`,
    description: '',
  });
  await api(request, 'POST', '/api/v1/things/notifications', {
    thing_id: thing.id,
    notification_date: '2099-05-01T10:00:00+09:00',
  });
  await signIn(page, `/#/things/${thing.id}`);
  await expect(page.getByText(/^Due on/)).toContainText('2099-05-01 10:00');
  await api(request, 'DELETE', `/api/v1/things/notifications/${thing.id}`);
  await chooseDate(page, '2099-06-01');
  await page.getByRole('button', { name: 'Change reminder' }).click();
  await expect(page.getByRole('alert')).toContainText('did not accept');
  await expect(page.getByText('No reminder.')).toBeVisible();
  await api(request, 'DELETE', `/api/v1/things/${thing.id}`);
});
