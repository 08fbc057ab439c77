// Reading without a network: what the app read is kept by its service worker, so with the network
// cut the page still opens, browses the places and things seen before and searches them; it says
// that it is offline, and refuses changes instead of queueing them. The manifest makes it
// installable.
import { expect, test } from '@playwright/test';
import { expectAccessible, placeId, shot, signIn } from './support';

test('with the network cut, the kept copy is browsed and searched, and changes are refused', async ({
  page,
  context,
  request,
}, info) => {
  const box = await placeId(request, 'Box');
  await signIn(page);
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
  });
  await expect.poll(() => page.evaluate(() => navigator.serviceWorker.controller !== null)).toBe(true);
  // Read once with the network: the places with their counts, the box, a thing of it.
  await page.reload();
  await expect(page.getByTestId('count').first()).toBeVisible();
  await page.goto(`/#/places/${box}`);
  await page.getByRole('link', { name: 'Spare batteries' }).click();
  await expect(page.getByRole('heading', { name: 'Spare batteries', level: 1 })).toBeVisible();

  await context.setOffline(true);
  const sent: string[] = [];
  page.on('request', (r) => r.method() !== 'GET' && sent.push(`${r.method()} ${r.url()}`));
  await page.reload();
  await expect(page.getByRole('heading', { name: 'Spare batteries', level: 1 })).toBeVisible();
  await expect(page.getByRole('status').filter({ hasText: 'Offline' })).toContainText('nothing can be changed');
  await expectAccessible(page, 'a thing page offline');
  await shot(page, info, 'offline-thing');

  // Changes are off, and the control says why; nothing is sent.
  await expect(page.getByRole('button', { name: 'Edit' })).toBeDisabled();
  await expect(page.getByRole('button', { name: 'Edit' })).toHaveAttribute('aria-describedby', 'offline-reason');
  expect(sent).toEqual([]);

  await page.getByRole('navigation', { name: 'Breadcrumbs' }).getByRole('link', { name: 'Box' }).click();
  await expect(page.getByRole('list', { name: 'Things' }).getByRole('link', { name: 'Tent pegs' })).toBeVisible();
  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Search' }).click();
  await page.getByLabel('Name, description, tag or place').fill('pegs');
  await expect(page.getByRole('list', { name: 'Things found' }).getByRole('link', { name: 'Tent pegs' })).toBeVisible();
  await expect(page.getByText('Searched in the copy kept on this device.')).toBeVisible();

  await context.setOffline(false);
  await page.reload();
  await expect(page.getByRole('status').filter({ hasText: 'Offline' })).toHaveCount(0);
});

test('the manifest names the app, its start and an icon', async ({ request }) => {
  const m = await (await request.get('/manifest.json')).json();
  expect(m).toMatchObject({ name: 'Quorvalent', start_url: '/', display: 'standalone' });
  const icon = await request.get(m.icons[0].src);
  expect(icon.status()).toBe(200);
  expect((await request.get('/sw.js')).headers()['content-type']).toMatch(/javascript/);
});

// The worker is active and answers this page's requests.
async function controlled(page: import('@playwright/test').Page): Promise<void> {
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
  });
  await expect.poll(() => page.evaluate(() => navigator.serviceWorker.controller !== null)).toBe(true);
}

const keptEntries = (page: import('@playwright/test').Page) =>
  page.evaluate(async () => {
    let n = 0;
    for (const name of ['qv-data-v1', 'qv-photos-v1'])
      if (await caches.has(name)) n += (await (await caches.open(name)).keys()).length;
    return n;
  });

test('the app opens offline after one visit, whatever other pages of the server were opened since', async ({
  page,
  context,
}) => {
  await signIn(page);
  await controlled(page);
  // Neither a wrong address nor the API's page may take the place of the app.
  expect((await page.goto('/no-such-page'))?.status()).toBe(404);
  await page.goto('/docs/');
  await context.setOffline(true);
  // No reload happened under the worker: the app's files are there because it kept them itself.
  await page.goto('/#/');
  await expect(page.getByRole('button', { name: 'Sign out' })).toBeVisible();
  await expect(page.getByRole('status').filter({ hasText: 'Offline' })).toBeVisible();
});

test('the kept copy answers only a session, and goes with it however the session ends', async ({
  page,
  context,
  request,
}) => {
  const box = await placeId(request, 'Box');
  const stored = () => page.evaluate(() => localStorage.getItem('quorvalent.token') ?? '');
  const withClaims = (token: string, claims: object) => {
    const [head, , sig] = token.split('.');
    return `${head}.${Buffer.from(JSON.stringify(claims)).toString('base64url')}.${sig}`;
  };
  const endings: [string, () => Promise<void>][] = [
    ['signed out', () => page.getByRole('button', { name: 'Sign out' }).click()],
    [
      'refused by the server',
      async () => {
        const t = await stored();
        await page.evaluate(
          (bad) => localStorage.setItem('quorvalent.token', bad),
          t.slice(0, -4) + (t.endsWith('AAAA') ? 'BBBB' : 'AAAA'),
        );
        await page.reload();
      },
    ],
    [
      'run out',
      async () => {
        const old = withClaims(await stored(), { name: 'tester', exp: Math.floor(Date.now() / 1000) - 60 });
        await page.evaluate((t) => localStorage.setItem('quorvalent.token', t), old);
        await page.reload();
      },
    ],
  ];
  await signIn(page);
  await controlled(page);
  for (const [how, end] of endings) {
    await page.goto(`/#/places/${box}`);
    await expect(page.getByRole('list', { name: 'Things' }).getByRole('link', { name: 'Tent pegs' })).toBeVisible();
    await expect.poll(() => keptEntries(page), how).toBeGreaterThan(0);

    // Offline the copy answers the session's token, and nothing without one.
    await context.setOffline(true);
    const answers = await page.evaluate(
      async (token) => {
        const get = (headers: Record<string, string>) =>
          fetch('/api/v1/things/place/' + location.hash.split('/').pop(), { headers }).then(
            (r) => `${r.status} ${r.headers.get('X-Quorvalent-Kept-Copy')}`,
            () => 'no answer',
          );
        return [
          await get({ Authorization: `Bearer ${token}` }),
          await get({}),
          await get({ Authorization: 'Bearer x.y.z' }),
        ];
      },
      await stored(),
    );
    expect(answers, how).toEqual(['200 1', 'no answer', 'no answer']);
    await context.setOffline(false);

    await end();
    await expect(page.getByLabel('User name'), how).toBeVisible();
    await expect.poll(() => keptEntries(page), how).toBe(0);
    await signIn(page);
  }
});
