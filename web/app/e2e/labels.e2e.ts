// Printable labels: the QR code of each place, as printed, decodes to the place's address at this
// site's origin, on the sheet of 3 × 8 and on the large label; scanning it signed out leads
// through the sign-in to the place.
import { expect, test, type Page } from '@playwright/test';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { expectAccessible, placeId, shot, signIn } from './support';

const jsqr = readFileSync(createRequire(import.meta.url).resolve('jsqr/dist/jsQR.js'), 'utf8');

// Decodes a PNG in a blank page of its own (no site policy there), with the QR decoder from npm.
async function decode(page: Page, png: Buffer): Promise<string | null> {
  const blank = await page.context().newPage();
  await blank.setContent('<!doctype html><title>decode</title>');
  await blank.addScriptTag({ content: jsqr });
  const text = await blank.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const ctx = c.getContext('2d')!;
    ctx.drawImage(img, 0, 0);
    const data = ctx.getImageData(0, 0, c.width, c.height);
    const found = (
      window as unknown as { jsQR: (d: Uint8ClampedArray, w: number, h: number) => { data: string } | null }
    ).jsQR(data.data, c.width, c.height);
    return found?.data ?? null;
  }, png.toString('base64'));
  await blank.close();
  return text;
}

test('a sheet of labels prints QR codes that decode to the places, and one opens it', async ({
  page,
  request,
  browser,
}, info) => {
  const ids = await Promise.all(['Living room', 'Cupboard', 'Box', 'Kitchen'].map((t) => placeId(request, t)));
  await signIn(page, `/#/labels?places=${ids.join(',')}&layout=sheet`);
  const labels = page.getByRole('region', { name: 'Labels to print' }).locator('article');
  await expect(labels).toHaveCount(4);
  await expect(labels.nth(2)).toContainText('Box');
  await expect(labels.nth(2)).toContainText('Living room › Cupboard');
  await expectAccessible(page, 'the label page');
  await shot(page, info, 'labels-sheet');

  // Printed, the page is as wide as the paper, whatever the screen.
  await page.setViewportSize({ width: 820, height: 1160 });
  await page.emulateMedia({ media: 'print' });
  await expect(page.getByRole('banner')).toBeHidden();
  const origin = new URL(page.url()).origin;
  for (let i = 0; i < ids.length; i++) {
    const png = await labels.nth(i).locator('.qr').screenshot();
    expect(await decode(page, png), `label ${i}`).toBe(`${origin}/#/places/${ids[i]}`);
  }
  // Three to a row, 70 mm wide, as on the label paper.
  const boxes = await Promise.all([0, 1, 2, 3].map((i) => labels.nth(i).boundingBox()));
  expect(boxes[0]!.y).toBe(boxes[2]!.y);
  expect(boxes[3]!.y).toBeGreaterThan(boxes[0]!.y);
  expect(Math.round(boxes[0]!.width)).toBe(Math.round((70 / 25.4) * 96));
  await page.emulateMedia({ media: 'screen' });

  // The large label, and its address opened by a phone that is not signed in.
  await page.getByRole('radio', { name: 'One large label per page' }).check();
  await expect(labels).toHaveCount(4);
  const url = await decode(page, await labels.first().locator('.qr').screenshot());
  expect(url).toBe(`${origin}/#/places/${ids[0]}`);
  const phone = await browser.newContext();
  const scanned = await phone.newPage();
  await signIn(scanned, url!);
  await expect(scanned.getByRole('heading', { name: 'Living room', level: 1 })).toBeVisible();
  await phone.close();
});

test('the QR library is loaded only on the label page', async ({ page, request }) => {
  const scripts: string[] = [];
  page.on('request', (r) => r.resourceType() === 'script' && scripts.push(new URL(r.url()).pathname));
  await signIn(page);
  const box = await placeId(request, 'Box');
  await page.goto(`/#/places/${box}`);
  await expect(page.getByRole('heading', { name: 'Box', level: 1 })).toBeVisible();
  expect(scripts.filter((s) => /Labels/.test(s))).toEqual([]);
  await page.getByRole('button', { name: 'More' }).click();
  await page.getByRole('link', { name: 'Print a label' }).click();
  await expect(page.getByRole('region', { name: 'Labels to print' }).locator('article')).toHaveCount(1);
  expect(scripts.filter((s) => /Labels/.test(s))).toHaveLength(1);
});
