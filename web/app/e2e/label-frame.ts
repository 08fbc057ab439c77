// Camera frames for Chromium's fake camera, as Y4M files (640 × 480, 4:2:0, the colour planes
// grey): a place's label as the label page prints it, or any text as a QR code (for codes that
// are no label of this site).
import type { Page } from '@playwright/test';
import QRCode from 'qrcode';
import { writeFileSync } from 'node:fs';
import { TOKEN_KEY, token } from './support';

const W = 640;
const H = 480;

// Luma of 0 to 255 (black to white) in video range, as cameras write it.
function writeY4m(path: string, grey: Uint8Array): void {
  const luma = Buffer.alloc(W * H);
  for (let i = 0; i < luma.length; i++) luma[i] = 16 + Math.round((grey[i] * 219) / 255);
  const chroma = Buffer.alloc((W / 2) * (H / 2) * 2, 128);
  const frame = Buffer.concat([Buffer.from('FRAME\n'), luma, chroma]);
  writeFileSync(path, Buffer.concat([Buffer.from(`YUV4MPEG2 W${W} H${H} F10:1 Ip A1:1 C420jpeg\n`), frame, frame]));
}

// The QR code of `text` (level M, a quiet zone), black on white in the middle of the frame.
export function writeCodeFrame(path: string, text: string): void {
  const qr = QRCode.create(text, { errorCorrectionLevel: 'M' });
  const n = qr.modules.size;
  const quiet = 4;
  const cell = Math.floor(360 / (n + 2 * quiet));
  const side = cell * (n + 2 * quiet);
  const x0 = Math.floor((W - side) / 2);
  const y0 = Math.floor((H - side) / 2);
  const grey = new Uint8Array(W * H).fill(255);
  for (let y = 0; y < n; y++)
    for (let x = 0; x < n; x++) {
      if (!qr.modules.get(y, x)) continue;
      for (let dy = 0; dy < cell; dy++) {
        const row = (y0 + (y + quiet) * cell + dy) * W + x0 + (x + quiet) * cell;
        grey.fill(0, row, row + cell);
      }
    }
  writeY4m(path, grey);
}

// The label of `place` as printed: the label page in print layout (one large label), its QR code
// shot as it is drawn and put, 360 pixels high, in the middle of the frame. `page` is a page of
// the test's own browser; it reads the labels with the seeded user's token.
export async function writeLabelFrame(path: string, page: Page, place: number): Promise<void> {
  const t = await token(page.request);
  await page.addInitScript(([k, v]) => localStorage.setItem(k, v), [TOKEN_KEY, t]);
  await page.goto(`/#/labels?places=${place}&layout=large`);
  await page.emulateMedia({ media: 'print' });
  const png = await page.locator('.labels article .qr').first().screenshot();
  await page.emulateMedia({ media: 'screen' });
  const blank = await page.context().newPage();
  await blank.setContent('<!doctype html><title>frame</title>');
  const grey = await blank.evaluate(
    async ([b64, w, h]) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const ctx = c.getContext('2d')!;
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, w, h);
      const side = 360;
      const width = Math.round((img.naturalWidth * side) / img.naturalHeight);
      ctx.drawImage(img, Math.round((w - width) / 2), Math.round((h - side) / 2), width, side);
      const { data } = ctx.getImageData(0, 0, w, h);
      const out = new Array<number>(w * h);
      for (let i = 0; i < out.length; i++)
        out[i] = Math.round(0.299 * data[4 * i] + 0.587 * data[4 * i + 1] + 0.114 * data[4 * i + 2]);
      return out;
    },
    [png.toString('base64'), W, H] as const,
  );
  await blank.close();
  writeY4m(path, Uint8Array.from(grey));
}
