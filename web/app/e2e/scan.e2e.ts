// Scanning labels with the camera: Chromium's fake camera plays a frame made from a label as the
// label page prints it (e2e/label-frame.ts), the scan page opens that place, "move by scanning" moves a
// thing and chosen things into the scanned box after showing its path; without a camera the
// page says why and takes the place's number typed instead.
import { chromium, expect, test, type Browser, type Page } from '@playwright/test';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { writeCodeFrame, writeLabelFrame } from './label-frame';
import { api, expectAccessible, placeId, shot, signIn } from './support';

// A browser whose only camera shows the frame that `writeFrame` writes (e2e/label-frame.ts), with
// the permission granted; `locale` and a script run before the app's (`init`) as a test needs them.
async function withCamera(
  writeFrame: (path: string) => void | Promise<void>,
  run: (page: Page) => Promise<void>,
  { locale, init }: { locale?: string; init?: string } = {},
): Promise<void> {
  const dir = mkdtempSync(join(tmpdir(), 'qv-camera-'));
  const frame = join(dir, 'label.y4m');
  let browser: Browser | null = null;
  try {
    await writeFrame(frame);
    browser = await chromium.launch({
      executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
      args: [
        '--use-fake-device-for-media-stream',
        `--use-file-for-fake-video-capture=${frame}`,
        '--use-fake-ui-for-media-stream',
      ],
    });
    const { viewport, isMobile, hasTouch, deviceScaleFactor } = test.info().project.use;
    const context = await browser.newContext({
      baseURL: process.env.E2E_BASE_URL,
      permissions: ['camera'],
      viewport,
      isMobile,
      hasTouch,
      deviceScaleFactor,
      locale,
    });
    if (init) await context.addInitScript({ content: init });
    await run(await context.newPage());
  } finally {
    await browser?.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

test('the scan page opens the place whose label the camera sees', async ({ page: printer, request }) => {
  const box = await placeId(request, 'Box');
  await withCamera(
    (f) => writeLabelFrame(f, printer, box),
    async (page) => {
      await signIn(page, '/#/scan');
      await expect(page.getByRole('heading', { name: 'Box', level: 1 })).toBeVisible({ timeout: 20_000 });
      expect(new URL(page.url()).hash).toBe(`#/places/${box}`);
    },
  );
});

test('a thing and chosen things move into the box whose label is scanned, after its path is shown', async ({
  page: printer,
  request,
}, info) => {
  // Places of this test's own: the other tests count the things of the seeded household.
  const suffix = `${info.project.name} ${Date.now()}`;
  const room = await api(request, 'POST', '/api/v1/places', { title: `Scan room ${suffix}`, parent_id: null });
  const box = (await api(request, 'POST', '/api/v1/places', { title: `Scan box ${suffix}`, parent_id: room.id })).id;
  const shelf = (await api(request, 'POST', '/api/v1/places', { title: `Scan shelf ${suffix}`, parent_id: room.id }))
    .id;
  const path = `Scan room ${suffix} › Scan box ${suffix}`;
  const one = await api(request, 'POST', '/api/v1/things', {
    place_id: shelf,
    title: `Scanned kettle ${suffix}`,
    description: '',
  });
  const many = [
    await api(request, 'POST', '/api/v1/things', {
      place_id: shelf,
      title: `Scanned cup A ${suffix}`,
      description: '',
    }),
    await api(request, 'POST', '/api/v1/things', {
      place_id: shelf,
      title: `Scanned cup B ${suffix}`,
      description: '',
    }),
  ];
  await withCamera(
    (f) => writeLabelFrame(f, printer, box),
    async (page) => {
      await signIn(page, `/#/things/${one.id}`);
      await page.getByRole('button', { name: 'Move by scanning' }).click();
      const dialog = page.getByRole('dialog', { name: /Scan the label of where/ });
      await expect(dialog.getByTestId('scan-target')).toContainText(path, { timeout: 20_000 });
      await expectAccessible(page, 'move by scanning');
      await shot(page, info, 'scan-move');
      // The network gone while the box is shown: no move until it is back.
      await page.context().setOffline(true);
      await expect(dialog.getByRole('button', { name: 'Move here' })).toBeDisabled();
      await expect(dialog.getByRole('button', { name: 'Move here' })).toHaveAttribute(
        'aria-describedby',
        'offline-reason',
      );
      await page.context().setOffline(false);
      await dialog.getByRole('button', { name: 'Move here' }).click();
      await expect(page.getByRole('link', { name: `Scan box ${suffix}`, exact: true }).last()).toBeVisible();
      await expect.poll(async () => (await api(request, 'GET', `/api/v1/things/${one.id}`)).place_id).toBe(box);

      // Chosen things of a place, moved the same way.
      await page.goto(`/#/places/${shelf}`);
      for (const x of many) await page.getByRole('checkbox', { name: x.title }).check();
      await page.getByRole('button', { name: 'Move chosen by scanning…' }).click();
      const bulk = page.getByRole('dialog', { name: 'Scan the label of where 2 things go' });
      await expect(bulk.getByTestId('scan-target')).toContainText(path, { timeout: 20_000 });
      await bulk.getByRole('button', { name: 'Move here' }).click();
      for (const x of many)
        await expect.poll(async () => (await api(request, 'GET', `/api/v1/things/${x.id}`)).place_id).toBe(box);
    },
  );
});

// Chromium on Linux has no BarcodeDetector: a stand-in that reads what the fake camera shows plays
// the browser's own, once able to read QR codes and once not.
for (const formats of [['qr_code', 'ean_13'], ['ean_13']])
  test(`the browser's own detector where it reads QR codes, else the decoder, loaded only to scan (${formats})`, async ({
    page: printer,
    request,
    baseURL,
  }) => {
    const box = await placeId(request, 'Box');
    const label = `${baseURL}/#/places/${box}`;
    await withCamera(
      (f) => writeLabelFrame(f, printer, box),
      async (page) => {
        const decoder: string[] = [];
        page.on('request', (r) => /\/jsQR-[^/]*\.js$/.test(r.url()) && decoder.push(r.url()));
        await signIn(page);
        await expect(page.getByTestId('count').first()).toBeVisible();
        expect(decoder, 'the decoder before the scan page').toEqual([]);
        await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Scan' }).click();
        await expect(page.getByRole('heading', { name: 'Box', level: 1 })).toBeVisible({ timeout: 20_000 });
        expect(new URL(page.url()).hash).toBe(`#/places/${box}`);
        const native = formats.includes('qr_code');
        expect(await page.evaluate(() => (window as unknown as { detected: number }).detected > 0)).toBe(native);
        expect(decoder).toHaveLength(native ? 0 : 1);
      },
      {
        init: `
          window.detected = 0;
          window.BarcodeDetector = class {
            static async getSupportedFormats() { return ${JSON.stringify(formats)}; }
            constructor(o) { this.formats = o.formats; }
            async detect(video) {
              if (!video.videoWidth) return [];
              window.detected++;
              return [{ rawValue: ${JSON.stringify(label)}, format: 'qr_code' }];
            }
          };`,
      },
    );
  });

test('a label of no place is named, and scanning goes on', async ({ baseURL }) => {
  await withCamera(
    (f) => writeCodeFrame(f, `${baseURL}/#/things/1`),
    async (page) => {
      await signIn(page, '/#/scan');
      await expect(page.getByTestId('scan-status')).toHaveText('This code is not a label of a place.', {
        timeout: 20_000,
      });
      expect(new URL(page.url()).hash).toBe('#/scan');
    },
  );
});

test.describe('without a camera', () => {
  test('the page says so and opens a place by its typed number', async ({ page, request }, info) => {
    const shelf = await placeId(request, 'Shelf');
    await signIn(page, '/#/scan');
    await expect(page.getByTestId('scan-status')).toContainText('Type the place’s number');
    await expectAccessible(page, 'the scan page without a camera');
    await shot(page, info, 'scan-no-camera');
    const number = page.getByLabel('Place number (printed on the label)');
    await number.fill('twelve');
    await page.getByRole('button', { name: 'Open' }).click();
    await expect(page.getByText('Type the number as printed on the label')).toBeVisible();
    await number.fill(`No. ${shelf}`);
    await page.getByRole('button', { name: 'Open' }).click();
    await expect(page.getByRole('heading', { name: 'Shelf', level: 1 })).toBeVisible();
  });
});

test.describe('in Russian', () => {
  test.use({ locale: 'ru-RU' });
  test('the scan page without a camera speaks Russian', async ({ page }, info) => {
    await page.goto('/');
    await page.getByLabel('Имя пользователя').fill(process.env.E2E_USER ?? 'tester');
    await page.getByLabel('Пароль').fill(process.env.E2E_PASSWORD ?? '');
    await page.getByRole('button', { name: 'Войти' }).click();
    await page.goto('/#/scan');
    await expect(page.getByRole('heading', { name: 'Сканировать этикетку', level: 1 })).toBeVisible();
    await expect(page.getByTestId('scan-status')).toContainText('Введите номер места');
    await expectAccessible(page, 'the scan page in Russian');
    await shot(page, info, 'ru-scan');
  });

  test('a thing moves by scanning, its box named in Russian first', async ({ page: printer, request }, info) => {
    const suffix = `${info.project.name} ${Date.now()}`;
    const room = await api(request, 'POST', '/api/v1/places', { title: `Комната ${suffix}`, parent_id: null });
    const box = (await api(request, 'POST', '/api/v1/places', { title: `Коробка ${suffix}`, parent_id: room.id })).id;
    const thing = await api(request, 'POST', '/api/v1/things', {
      place_id: room.id,
      title: `Чайник ${suffix}`,
      description: '',
    });
    await withCamera(
      (f) => writeLabelFrame(f, printer, box),
      async (page) => {
        await page.goto(`/#/things/${thing.id}`);
        await page.getByLabel('Имя пользователя').fill(process.env.E2E_USER ?? 'tester');
        await page.getByLabel('Пароль').fill(process.env.E2E_PASSWORD ?? '');
        await page.getByRole('button', { name: 'Войти' }).click();
        await page.getByRole('button', { name: 'Переместить по этикетке' }).click();
        const dialog = page.getByRole('dialog', {
          name: `Отсканируйте этикетку места, куда положить «${thing.title}»`,
        });
        await expect(dialog.getByTestId('scan-target')).toContainText(`Комната ${suffix} › Коробка ${suffix}`, {
          timeout: 20_000,
        });
        await expect(dialog).toContainText('Переместить в:');
        await expectAccessible(page, 'move by scanning in Russian');
        await shot(page, info, 'ru-scan-move');
        await dialog.getByRole('button', { name: 'Переместить сюда' }).click();
        await expect.poll(async () => (await api(request, 'GET', `/api/v1/things/${thing.id}`)).place_id).toBe(box);
      },
      { locale: 'ru-RU' },
    );
    await api(request, 'DELETE', `/api/v1/things/${thing.id}`);
    for (const id of [box, room.id]) await api(request, 'DELETE', `/api/v1/places/${id}`);
  });
});
