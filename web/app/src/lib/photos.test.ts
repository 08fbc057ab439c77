import { describe, expect, it } from 'vitest';
import { photoSrcset, thumbUrl } from './photos';

describe('photo copies', () => {
  it.each([
    ['/files/2026-01-02-03-04-05_abcdefghij.jpg', 320, '/files/2026-01-02-03-04-05_abcdefghij.jpg?size=320'],
    ['/files/README', 1280, '/files/README?size=1280'],
    ['/files/a.jpg?v=2', 320, '/files/a.jpg?v=2&size=320'],
  ] as const)('%s at %i', (url, size, expected) => {
    expect(thumbUrl(url, size)).toBe(expected);
  });

  it('lists both copies by their width', () => {
    expect(photoSrcset('/files/a.png')).toBe('/files/a.png?size=320 320w, /files/a.png?size=1280 1280w');
  });
});
