// A camera frame for Chromium's fake camera: the QR code of `text` as a label prints it (level M,
// a quiet zone), black on white in the middle of a 640 × 480 picture, as a Y4M file (4:2:0; the
// colour planes grey).
import QRCode from 'qrcode';
import { writeFileSync } from 'node:fs';

export function writeLabelFrame(path: string, text: string): void {
  const W = 640;
  const H = 480;
  const qr = QRCode.create(text, { errorCorrectionLevel: 'M' });
  const n = qr.modules.size;
  const quiet = 4;
  const cell = Math.floor(360 / (n + 2 * quiet));
  const side = cell * (n + 2 * quiet);
  const x0 = Math.floor((W - side) / 2);
  const y0 = Math.floor((H - side) / 2);
  const luma = Buffer.alloc(W * H, 235);
  for (let y = 0; y < n; y++)
    for (let x = 0; x < n; x++) {
      if (!qr.modules.get(y, x)) continue;
      for (let dy = 0; dy < cell; dy++) {
        const row = (y0 + (y + quiet) * cell + dy) * W + x0 + (x + quiet) * cell;
        luma.fill(16, row, row + cell);
      }
    }
  const chroma = Buffer.alloc((W / 2) * (H / 2) * 2, 128);
  const frame = Buffer.concat([Buffer.from('FRAME\n'), luma, chroma]);
  writeFileSync(path, Buffer.concat([Buffer.from(`YUV4MPEG2 W${W} H${H} F10:1 Ip A1:1 C420jpeg\n`), frame, frame]));
}
