// Many things at once: twenty things chosen with "choose all" are moved in one go, tagged (never
// twice: the server would fail a second link), with progress shown, and deleted with a few seconds
// to undo it, a thing deleted meanwhile counting as deleted.
import { expect, test } from '@playwright/test';
import { api, expectAccessible, shot, signIn } from './support';

test('twenty things are moved, tagged and deleted together', async ({ page, request }, info) => {
  const p = info.project.name;
  const from = await api(request, 'POST', '/api/v1/places', { title: `Attic ${p}`, parent_id: null });
  const to = await api(request, 'POST', '/api/v1/places', { title: `Cellar ${p}`, parent_id: null });
  const made = [];
  for (let i = 1; i <= 20; i++)
    made.push(
      await api(request, 'POST', '/api/v1/things', {
        place_id: from.id,
        title: `Jar ${String(i).padStart(2, '0')}`,
        description: `jam ${i}`,
      }),
    );
  const camping = (await api(request, 'GET', '/api/v1/tags')).tags.find(
    (g: { title: string }) => g.title === 'Camping',
  );
  await api(request, 'POST', `/api/v1/tags/${camping.id}/thing/${made[4].id}`);

  await page.clock.install();
  await signIn(page, `/#/places/${from.id}`);
  const bulk = page.getByRole('group', { name: 'Many things at once' });
  await bulk.getByRole('checkbox', { name: 'Choose all shown (20)' }).check();
  await expect(bulk.getByText('20 chosen')).toBeVisible();
  await expectAccessible(page, 'a place page with things chosen');
  await shot(page, info, 'bulk');
  await bulk.getByRole('button', { name: 'Move chosen…' }).click();
  await page
    .getByRole('dialog', { name: 'Move 20 things to' })
    .getByRole('button', { name: `Cellar ${p}` })
    .click();
  await expect(bulk.getByText('Moved: 20 of 20 done.')).toBeVisible();
  await expect(page.getByText('Nothing is kept here yet.')).toBeVisible();
  const moved = (await api(request, 'GET', `/api/v1/things/place/${to.id}`)).things;
  expect(moved).toHaveLength(20);
  for (const x of moved) expect(x.description, 'the description stays').toMatch(/^jam \d+$/);

  await page.goto(`/#/places/${to.id}`);
  await bulk.getByRole('checkbox', { name: 'Choose all shown (20)' }).check();
  await bulk.getByLabel('Put a tag on the chosen').selectOption({ label: 'Camping' });
  await bulk.getByRole('button', { name: 'Put tag on' }).click();
  await expect(bulk.getByText('Tagged (1 had the tag already): 19 of 19 done.')).toBeVisible();
  for (const x of (await api(request, 'GET', `/api/v1/things/place/${to.id}`)).things)
    expect(x.tags.map((g: { id: number }) => g.id)).toEqual([camping.id]);

  // One of them is deleted in another tab meanwhile: the rest go, and that one is as good as gone.
  await bulk.getByRole('checkbox', { name: 'Choose all shown (20)' }).check();
  await api(request, 'DELETE', `/api/v1/things/${made[0].id}`);
  await bulk.getByRole('button', { name: 'Delete chosen' }).click();
  await expect(page.getByText('Nothing is kept here yet.')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Undo: 20 things deleted' })).toBeVisible();
  await page.clock.fastForward('00:07');
  await expect(page.getByRole('button', { name: /^Undo/ })).toHaveCount(0);
  await expect.poll(async () => (await api(request, 'GET', `/api/v1/things/place/${to.id}`)).things.length).toBe(0);
  await expect(page.getByRole('alert')).toHaveCount(0);
  await api(request, 'DELETE', `/api/v1/places/${from.id}`);
  await api(request, 'DELETE', `/api/v1/places/${to.id}`);
});
