// Tags: the tag page (colours from the picker, renaming, deleting with the number of things that
// carry the tag), tags put on a thing from its page, and the things of a place filtered by tags.
import { expect, test } from '@playwright/test';
import { api, expectAccessible, placeId, shot, signIn } from './support';

test('tags are added, coloured, renamed, put on a thing, filtered by and deleted', async ({ page, request }, info) => {
  const p = info.project.name;
  const legacy = await api(request, 'POST', '/api/v1/tags', { title: `Old ${p}`, style: 'bold; size 3' });
  await signIn(page, '/#/tags');
  const list = page.getByRole('list', { name: 'Tags' });
  // A colour name of the seed and a style that is no colour, which stays a plain chip.
  await expect(list.getByText('Tools', { exact: true })).toHaveCSS('background-color', 'rgb(70, 130, 180)');
  await expect(list.getByText(`Old ${p}`, { exact: true })).toHaveCSS('background-color', 'rgb(238, 241, 244)');
  await expect(list.getByRole('listitem').filter({ hasText: 'Tools' })).toContainText('on 2 things');

  const name = `Winter ${p}`;
  const adding = page.getByRole('region', { name: 'Add a tag' });
  await adding.getByLabel('Name', { exact: true }).fill(name);
  await adding.getByLabel('Colour', { exact: true }).fill('#2e8b57');
  await page.getByRole('button', { name: 'Add tag' }).click();
  await expect(list.getByText(name, { exact: true })).toHaveCSS('background-color', 'rgb(46, 139, 87)');
  await expectAccessible(page, 'the tag page');
  await shot(page, info, 'tags');

  // Rename and recolour; a style that is no colour is refused before it is sent.
  await page.getByRole('button', { name: `Change ${name}` }).click();
  const renamed = `Snow ${p}`;
  await list.getByLabel('Name', { exact: true }).fill(renamed);
  await list.getByRole('textbox', { name: 'Colour', exact: true }).fill('not a colour');
  await expect(page.getByText('Write a colour name such as teal, or #rrggbb.')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Save' })).toBeDisabled();
  await list.getByRole('textbox', { name: 'Colour', exact: true }).fill('navy');
  await page.getByRole('button', { name: 'Save' }).click();
  await expect(list.getByText(renamed, { exact: true })).toHaveCSS('background-color', 'rgb(0, 0, 128)');
  const stored = (await api(request, 'GET', '/api/v1/tags')).tags.find((t: { title: string }) => t.title === renamed);
  expect(stored.style).toBe('navy');

  // On a thing, from its page; it then shows on the place page, which filters by it.
  const shelf = await placeId(request, 'Shelf');
  const things = (await api(request, 'GET', `/api/v1/things/place/${shelf}`)).things;
  const vase = things.find((t: { title: string }) => t.title === 'Vase');
  await page.goto(`/#/things/${vase.id}`);
  await page.getByRole('button', { name: 'Change tags' }).click();
  await page.getByRole('checkbox', { name: renamed }).check();
  await expect(page.getByRole('list', { name: 'Tags' }).getByText(renamed)).toBeVisible();
  await page.getByRole('checkbox', { name: renamed }).uncheck();
  await expect(page.getByRole('list', { name: 'Tags' }).getByText(renamed)).toHaveCount(0);
  await page.getByRole('checkbox', { name: renamed }).check();
  await expect(page.getByRole('list', { name: 'Tags' }).getByText(renamed)).toBeVisible();
  expect(
    (await api(request, 'GET', `/api/v1/tags/thing/${vase.id}`)).tags.map((t: { title: string }) => t.title),
  ).toContain(renamed);

  const room = await placeId(request, 'Living room');
  await page.goto(`/#/places/${room}`);
  const filter = page.getByRole('group', { name: 'Filter by tag:' });
  await filter.getByRole('button', { name: 'Tools' }).click();
  await expect(page.getByRole('list', { name: 'Things' }).locator('a.title')).toHaveText(['Spare batteries']);
  await filter.getByRole('button', { name: renamed }).click();
  await expect(page.getByRole('list', { name: 'Things' }).locator('a.title')).toHaveCount(0);
  await filter.getByRole('button', { name: 'Tools' }).click();
  await expect(page.getByRole('list', { name: 'Things' }).locator('a.title')).toHaveText(['Vase']);
  await expectAccessible(page, 'a place page filtered by tags');

  // Deleting says how many things carry it; the thing stays.
  await page.goto('/#/tags');
  await page.getByRole('button', { name: `Delete ${renamed}` }).click();
  const confirm = page.getByRole('dialog', { name: `Delete the tag “${renamed}”?` });
  await expect(confirm).toContainText('It is taken off 1 thing.');
  await confirm.getByRole('button', { name: 'Delete' }).click();
  await expect(list.getByText(renamed, { exact: true })).toHaveCount(0);
  expect(
    (await api(request, 'GET', `/api/v1/tags/thing/${vase.id}`)).tags.map((t: { title: string }) => t.title),
  ).not.toContain(renamed);
  await api(request, 'GET', `/api/v1/things/${vase.id}`);
  await api(request, 'DELETE', `/api/v1/tags/${legacy.id}`);
});
