// Photos are shrunk in the browser before upload: the server refuses a body over 4 MiB, and a
// phone's camera easily makes 5 to 12 MB. Each photo goes up in a request of its own.

import { t } from './i18n.svelte';
export const BODY_LIMIT = 4 * 1024 * 1024; // the server's request body limit
// Room for the multipart framing and the owner field around the file.
export const MAX_FILE_BYTES = BODY_LIMIT - 16 * 1024;
// Longest edge of a shrunk photo: sharp on any screen, and about 1 MB as JPEG.
export const MAX_EDGE = 2560;
const KEEP_TYPES = new Set(['image/jpeg', 'image/png', 'image/webp', 'image/gif']);
const QUALITIES = [0.85, 0.72, 0.6];
const STEP_SCALE = 0.75;

export type Plan =
  { action: 'keep' } | { action: 'encode'; width: number; height: number; quality: number } | { action: 'refuse' };

// What to do with a photo of this size and type whose pixels are width x height. `attempt` counts
// the encodings already tried that came out over the limit: each one lowers the quality, then the
// size, until a JPEG fits.
export function planShrink(file: { size: number; type: string }, width: number, height: number, attempt = 0): Plan {
  // Not decodable here: a photo kind this browser cannot read (HEIC) goes up as it is if it fits;
  // anything that is no image at all is refused, though the server would store it.
  if (!(width > 0 && height > 0))
    return file.type.startsWith('image/') && file.size <= MAX_FILE_BYTES ? { action: 'keep' } : { action: 'refuse' };
  const longest = Math.max(width, height);
  if (attempt === 0 && KEEP_TYPES.has(file.type) && file.size <= MAX_FILE_BYTES && longest <= MAX_EDGE)
    return { action: 'keep' };
  let scale = Math.min(1, MAX_EDGE / longest);
  const quality = QUALITIES[Math.min(attempt, QUALITIES.length - 1)];
  if (attempt >= QUALITIES.length) scale *= STEP_SCALE ** (attempt - QUALITIES.length + 1);
  const w = Math.max(1, Math.round(width * scale));
  const h = Math.max(1, Math.round(height * scale));
  if (Math.max(w, h) < 64) return { action: 'refuse' };
  return { action: 'encode', width: w, height: h, quality };
}

export type Shrunk = { blob: Blob; name: string };

export class ShrinkError extends Error {}

// Decodes, and re-encodes as JPEG as the plan says. A file the browser cannot decode (such as HEIC
// outside Safari) goes up unchanged when it fits, and is refused with a reason when it does not.
export async function shrinkPhoto(file: File): Promise<Shrunk> {
  let bitmap: ImageBitmap | null = null;
  try {
    bitmap = await createImageBitmap(file, { imageOrientation: 'from-image' });
  } catch {
    bitmap = null;
  }
  try {
    const w = bitmap?.width ?? 0;
    const h = bitmap?.height ?? 0;
    for (let attempt = 0; attempt < 12; attempt++) {
      const plan = planShrink(file, w, h, attempt);
      if (plan.action === 'keep') return { blob: file, name: file.name || 'photo' };
      if (plan.action === 'refuse' || !bitmap)
        throw new ShrinkError(
          bitmap
            ? t('photos.tooBig')
            : !file.type.startsWith('image/')
              ? t('photos.notPhoto')
              : t('photos.cannotShrink'),
        );
      const blob = await encodeJpeg(bitmap, plan.width, plan.height, plan.quality);
      if (blob.size <= MAX_FILE_BYTES) return { blob, name: jpegName(file.name) };
    }
    throw new ShrinkError(t('photos.tooBig'));
  } finally {
    bitmap?.close();
  }
}

export function jpegName(name: string): string {
  const base = name.replace(/\.[^./]*$/, '') || 'photo';
  return `${base}.jpg`;
}

async function encodeJpeg(bitmap: ImageBitmap, width: number, height: number, quality: number): Promise<Blob> {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new ShrinkError(t('photos.noCanvas'));
  ctx.fillStyle = '#fff'; // JPEG has no transparency
  ctx.fillRect(0, 0, width, height);
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(bitmap, 0, 0, width, height);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', quality));
  canvas.width = canvas.height = 0; // free the pixels at once: phones have little memory
  if (!blob) throw new ShrinkError(t('photos.noCanvas'));
  return blob;
}
