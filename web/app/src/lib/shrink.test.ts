import { describe, expect, it } from 'vitest';
import { jpegName, MAX_EDGE, MAX_FILE_BYTES, planShrink } from './shrink';

const MB = 1024 * 1024;

describe('the shrinking step decides', () => {
  it.each([
    [
      'a 12 MP phone JPEG',
      { size: 5 * MB, type: 'image/jpeg' },
      4000,
      3000,
      { action: 'encode', width: 2560, height: 1920 },
    ],
    ['a small photo as it is', { size: 300_000, type: 'image/jpeg' }, 1600, 1200, { action: 'keep' }],
    [
      'a portrait photo by its long edge',
      { size: 5 * MB, type: 'image/jpeg' },
      3000,
      4000,
      { action: 'encode', width: 1920, height: 2560 },
    ],
    ['a panorama', { size: 3 * MB, type: 'image/jpeg' }, 12000, 2000, { action: 'encode', width: 2560, height: 427 }],
    [
      'a small PNG that is over the limit',
      { size: 4.5 * MB, type: 'image/png' },
      2000,
      1500,
      { action: 'encode', width: 2000, height: 1500 },
    ],
    [
      'a large picture even when its file is small',
      { size: 2 * MB, type: 'image/webp' },
      5000,
      5000,
      { action: 'encode', width: 2560, height: 2560 },
    ],
    [
      'a kind the browser reads but is not kept as such',
      { size: MB, type: 'image/bmp' },
      800,
      600,
      { action: 'encode', width: 800, height: 600 },
    ],
    ['an undecodable file (HEIC) that fits', { size: 3 * MB, type: 'image/heic' }, 0, 0, { action: 'keep' }],
    ['an undecodable file that does not fit', { size: 6 * MB, type: 'image/heic' }, 0, 0, { action: 'refuse' }],
    ['a file that is no image at all', { size: 2000, type: 'text/html' }, 0, 0, { action: 'refuse' }],
  ])('%s', (_, file, w, h, expected) => {
    expect(planShrink(file, w, h)).toMatchObject(expected);
  });

  it('keeps a file exactly at the limit and re-encodes one byte over it', () => {
    expect(planShrink({ size: MAX_FILE_BYTES, type: 'image/jpeg' }, 100, 100).action).toBe('keep');
    expect(planShrink({ size: MAX_FILE_BYTES + 1, type: 'image/jpeg' }, 100, 100).action).toBe('encode');
    expect(MAX_FILE_BYTES).toBeLessThan(4 * MB); // the server's body limit, with room for the form
  });

  it('lowers the quality first, then the size, when an encoding came out too large', () => {
    const file = { size: 9 * MB, type: 'image/jpeg' };
    const plans = [0, 1, 2, 3, 4].map((a) => planShrink(file, 4000, 3000, a));
    const q = plans.map((p) => (p.action === 'encode' ? p.quality : 0));
    const w = plans.map((p) => (p.action === 'encode' ? p.width : 0));
    expect(q.slice(0, 3)).toEqual([...q.slice(0, 3)].sort((a, b) => b - a));
    expect(new Set(w.slice(0, 3))).toEqual(new Set([MAX_EDGE]));
    expect(w[3]).toBeLessThan(MAX_EDGE);
    expect(w[4]).toBeLessThan(w[3]);
    // It gives up before a photo becomes a thumbnail nobody can use.
    expect(planShrink(file, 4000, 3000, 30).action).toBe('refuse');
  });

  it('names a re-encoded photo as a JPEG', () => {
    expect(jpegName('IMG_2041.HEIC')).toBe('IMG_2041.jpg');
    expect(jpegName('scan.tar.png')).toBe('scan.tar.jpg');
    expect(jpegName('')).toBe('photo.jpg');
  });
});
