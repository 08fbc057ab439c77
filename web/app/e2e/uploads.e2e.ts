// An uploaded page or drawing is served from the site's own origin; opened in a signed-in browser
// it must not run, so it cannot read the token that the app keeps in localStorage. The server
// takes only photos, so a page or a drawing is refused; a real photo with a script after its
// picture, named as a page, is taken, and must stay inert all the same.
import { expect, test } from '@playwright/test';
import { api, placeId, signIn } from './support';
import { smallJpeg } from './photos';

const THIEF = (kind: string) =>
  `fetch('/steal?${kind}=' + encodeURIComponent(localStorage.getItem('quorvalent.token') || 'none'))`;

const files = [
  {
    name: 'invoice.html',
    mimeType: 'text/html',
    body: `<!doctype html><title>x</title><script>${THIEF('html')}</script>`,
  },
  {
    name: 'plan.svg',
    mimeType: 'image/svg+xml',
    body: `<svg xmlns="http://www.w3.org/2000/svg"><script>${THIEF('svg')}</script></svg>`,
  },
];

test('an HTML or SVG upload is refused, and a photo named as a page cannot read the token', async ({
  page,
  context,
  request,
}) => {
  test.skip(test.info().project.name !== 'desktop', 'one browser is enough for what the server sends');
  const garage = await placeId(request, 'Garage');
  await signIn(page);
  const upload = (f: { name: string; mimeType: string; body: string }) =>
    page.evaluate(
      async ({ f, garage }) => {
        const form = new FormData();
        form.append('place_id', String(garage));
        const bytes = Uint8Array.from(atob(f.body), (c) => c.charCodeAt(0));
        form.append('files', new Blob([bytes], { type: f.mimeType }), f.name);
        const token = localStorage.getItem('quorvalent.token');
        return (
          await fetch('/api/v1/images', { method: 'POST', body: form, headers: { Authorization: `Bearer ${token}` } })
        ).status;
      },
      { f: { ...f, body: Buffer.from(f.body, 'latin1').toString('base64') }, garage },
    );
  // Uploaded past the photo check that the app makes: the server refuses what is no photo.
  for (const f of files) expect(await upload(f)).toBe(400);
  const polyglot = Buffer.concat([await smallJpeg(page), Buffer.from(`<script>${THIEF('polyglot')}</script>`)]);
  expect(await upload({ name: 'invoice.html', mimeType: 'text/html', body: polyglot.toString('latin1') })).toBe(200);
  const images = (
    (await api(request, 'GET', `/api/v1/images/place/${garage}`)).images as { id: number; image: string }[]
  ).filter((i) => i.image.endsWith('.html'));
  expect(images).toHaveLength(1);
  const stolen: string[] = [];
  context.on('request', (r) => r.url().includes('/steal') && stolen.push(r.url()));

  for (const img of images) {
    // Opened in a tab of the signed-in browser: it is downloaded, never shown.
    const tab = await context.newPage();
    const download = tab.waitForEvent('download');
    await tab.goto(img.image).catch(() => undefined);
    expect((await download).suggestedFilename()).toBe(img.image.split('/').pop());
    await tab.close();
    // Framed by a page of the site: the sandbox keeps it from running either way.
    await page.evaluate((src) => {
      const f = document.createElement('iframe');
      f.src = src;
      document.body.append(f);
    }, img.image);
    // As a picture, as the gallery would show it.
    await page.evaluate((src) => {
      const i = document.createElement('img');
      i.src = src;
      document.body.append(i);
    }, img.image);
  }
  await page.waitForTimeout(1500);
  expect(stolen).toEqual([]);
  for (const i of images) await api(request, 'DELETE', `/api/v1/images/place/${i.id}`);
});
