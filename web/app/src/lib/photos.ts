// The server keeps two smaller copies of every photo, as WebP, and serves them at the photo's own
// address with a size: `/files/NAME?size=320` (about 320 px on the long edge) and `?size=1280`.
// Pages show those; the original only when someone opens it.

export const THUMB_SIZES = [320, 1280] as const;
export type ThumbSize = (typeof THUMB_SIZES)[number];

/** The address of a photo's copy of that size (the photo's stored name, as the API lists it). */
export function thumbUrl(url: string, size: ThumbSize): string {
  return `${url}${url.includes('?') ? '&' : '?'}size=${size}`;
}

/** A `srcset` of both copies, each described by its long edge. */
export function photoSrcset(url: string): string {
  return THUMB_SIZES.map((s) => `${thumbUrl(url, s)} ${s}w`).join(', ');
}
