// Photos made by the browser for the tests: a phone camera's 4000 × 3000 JPEG (over the server's
// 4 MiB limit), and a small one.
import type { Page } from '@playwright/test';

async function jpeg(page: Page, width: number, height: number, quality: number): Promise<Buffer> {
  const b64 = await page.evaluate(
    async ({ width, height, quality }) => {
      const c = document.createElement('canvas');
      c.width = width;
      c.height = height;
      const ctx = c.getContext('2d')!;
      const g = ctx.createLinearGradient(0, 0, width, height);
      g.addColorStop(0, '#3b6ea5');
      g.addColorStop(0.5, '#e8c36a');
      g.addColorStop(1, '#7a3b2e');
      ctx.fillStyle = g;
      ctx.fillRect(0, 0, width, height);
      // Grain like a camera sensor's, which is what makes phone photos large.
      const img = ctx.getImageData(0, 0, width, height);
      let seed = 12345;
      for (let i = 0; i < img.data.length; i += 4) {
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        const n = (seed % 41) - 20;
        img.data[i] += n;
        img.data[i + 1] += n;
        img.data[i + 2] += n;
      }
      ctx.putImageData(img, 0, 0);
      const blob: Blob = await new Promise((r) => c.toBlob((b) => r(b!), 'image/jpeg', quality));
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let s = '';
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(s);
    },
    { width, height, quality },
  );
  return Buffer.from(b64, 'base64');
}

export const phoneJpeg = (page: Page) => jpeg(page, 4000, 3000, 0.92);
export const smallJpeg = (page: Page) => jpeg(page, 640, 480, 0.8);
