// An uploaded script is served from the site's own origin. Registered there as a service worker
// for /files/, it would answer every navigation below it (the app's "open original" link
// included) with a page of its own; as a worker or a module it would run with the site's rights.
// None of that may start: the server takes only photos as uploads, and sends every stored file
// that is not a raster image as bytes to download, which the browser refuses to run.
import { expect, test } from '@playwright/test';
import { unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { placeId, signIn } from './support';

// Tells the page when it ran, by every way a script can.
const SCRIPT = `
self.__ranUpload = true;
if (typeof window === 'undefined' && typeof postMessage === 'function') postMessage('ran');
self.addEventListener('fetch', (e) => e.respondWith(new Response('<h1>taken over</h1>', { headers: { 'Content-Type': 'text/html' } })));
`;

test('an uploaded script never starts as a service worker, worker, module or script', async ({ page, request }) => {
  test.skip(test.info().project.name !== 'desktop', 'one browser is enough for what the server sends');
  const garage = await placeId(request, 'Garage');
  await signIn(page);
  const names = ['worker.js', 'module.mjs', 'plain.txt'];
  for (const name of names) {
    const status = await page.evaluate(
      async ({ name, body, garage }) => {
        const form = new FormData();
        form.append('place_id', String(garage));
        form.append('files', new Blob([body], { type: 'text/javascript' }), name);
        const token = localStorage.getItem('quorvalent.token');
        return (
          await fetch('/api/v1/images', { method: 'POST', body: form, headers: { Authorization: `Bearer ${token}` } })
        ).status;
      },
      { name, body: SCRIPT, garage },
    );
    expect(status, name).toBe(400);
  }
  // Such files may still lie in the photo directory (stored before uploads were checked, or put
  // there by hand): they are served, and must stay inert.
  const uploaded = names.map((n, i) => {
    const image = `/files/2020-01-01-00-00-0${i}_scriptfile${n.slice(n.lastIndexOf('.'))}`;
    writeFileSync(join(process.env.E2E_PUBLIC_DIR!, image), SCRIPT);
    return { image };
  });

  for (const { image } of uploaded) {
    expect.soft((await request.get(image)).headers()['content-type'], image).toBe('application/octet-stream');
    const outcome = await page.evaluate(async (src) => {
      const within = (p: Promise<string>) =>
        Promise.race([p, new Promise<string>((resolve) => setTimeout(() => resolve('no answer'), 5000))]);
      const settle = (p: Promise<unknown>) =>
        within(
          p.then(
            () => 'ran',
            () => 'refused',
          ),
        );
      const worker = (options?: WorkerOptions) =>
        within(
          new Promise<string>((resolve) => {
            const w = new Worker(src, options);
            w.onmessage = () => resolve('ran');
            w.onerror = () => resolve('refused');
          }),
        );
      const classic = within(
        new Promise<string>((resolve) => {
          const s = document.createElement('script');
          s.src = src;
          s.onload = () => resolve((window as unknown as { __ranUpload?: boolean }).__ranUpload ? 'ran' : 'loaded');
          s.onerror = () => resolve('refused');
          document.head.append(s);
        }),
      );
      return {
        serviceWorker: await settle(navigator.serviceWorker.register(src, { scope: '/files/' })),
        module: await settle(import(/* @vite-ignore */ src)),
        worker: await worker(),
        moduleWorker: await worker({ type: 'module' }),
        script: await classic,
      };
    }, image);
    expect(outcome, image).toEqual({
      serviceWorker: 'refused',
      module: 'refused',
      worker: 'refused',
      moduleWorker: 'refused',
      script: 'refused',
    });
  }
  // Nothing controls the photos: a navigation there still reaches the server.
  const registrations = await page.evaluate(async () =>
    (await navigator.serviceWorker.getRegistrations()).map((r) => r.scope).filter((s) => s.includes('/files/')),
  );
  expect(registrations).toEqual([]);
  for (const { image } of uploaded) unlinkSync(join(process.env.E2E_PUBLIC_DIR!, image));
});
