// The headers that keep uploaded files from running as pages of the site, and the policy under
// which the app's own page runs.
import { expect, test } from '@playwright/test';
import { api, placeId } from './support';
import { PNG_1PX } from './seed';

const PAGE_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
  "connect-src 'self'; worker-src 'self'; manifest-src 'self'; object-src 'none'; base-uri 'none'; " +
  "frame-ancestors 'none'; form-action 'self'";

test('the app page allows only its own scripts', async ({ request }) => {
  const r = await request.get('/');
  expect(r.status()).toBe(200);
  const h = r.headers();
  expect(h['content-type']).toMatch(/^text\/html/);
  expect(h['content-security-policy']).toBe(PAGE_POLICY);
  expect(h['x-content-type-options']).toBe('nosniff');
  expect(h['referrer-policy']).toBe('no-referrer');
  // The built page itself has no inline script for the policy to refuse.
  const html = await r.text();
  expect(html).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>/);
  const script = /<script[^>]*src="([^"]+)"/.exec(html)![1];
  const js = await request.get(script);
  expect(js.status()).toBe(200);
  expect(js.headers()['content-type']).toMatch(/javascript/);
});

test('uploaded files: raster images are shown, anything else only downloaded, never run', async ({ request }) => {
  const garage = await placeId(request, 'Garage');
  const files = [
    { name: 'photo.jpg', mimeType: 'image/jpeg', image: true },
    { name: 'photo.PNG', mimeType: 'image/png', image: true },
    { name: 'page.html', mimeType: 'text/html', image: false },
    { name: 'drawing.svg', mimeType: 'image/svg+xml', image: false },
    { name: 'notes', mimeType: 'text/plain', image: false },
  ];
  const { token } = (await (
    await request.post('/api/v1/auth/login', {
      data: { username: process.env.E2E_USER, password: process.env.E2E_PASSWORD },
    })
  ).json()) as { token: string };
  for (const f of files) {
    const up = await request.post('/api/v1/images', {
      headers: { Authorization: `Bearer ${token}` },
      multipart: { place_id: String(garage), files: { name: f.name, mimeType: f.mimeType, buffer: PNG_1PX } },
    });
    expect(up.status(), f.name).toBe(200);
  }
  const images = (await api(request, 'GET', `/api/v1/images/place/${garage}`)).images as {
    id: number;
    image: string;
  }[];
  for (const f of files) {
    const ext = f.name.includes('.') ? f.name.slice(f.name.lastIndexOf('.')) : '';
    const img = images.find((i) =>
      ext ? i.image.endsWith(ext) : !i.image.slice(i.image.lastIndexOf('/')).includes('.'),
    )!;
    const h = (await request.get(img.image)).headers();
    expect(h['x-content-type-options'], f.name).toBe('nosniff');
    if (f.image) {
      expect(h['content-disposition'], f.name).toBeUndefined();
      expect(h['content-security-policy'], f.name).toBeUndefined();
    } else {
      expect(h['content-disposition'], f.name).toBe('attachment');
      expect(h['content-security-policy'], f.name).toBe('sandbox');
    }
  }
  for (const i of images) await api(request, 'DELETE', `/api/v1/images/place/${i.id}`);
});
