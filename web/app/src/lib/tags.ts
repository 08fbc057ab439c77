// A tag's style is a free text that the server stores unchanged. The app shows a tag as a chip
// coloured by its style when the style is a CSS colour (the app itself stores colour names) or a
// JSON object with a "color" that is one, as other clients write it; the text is black or white,
// whichever contrasts more. Any other style gives a plain chip.

export const PALETTE = [
  'steelblue',
  'seagreen',
  'firebrick',
  'darkorange',
  'rebeccapurple',
  'goldenrod',
  'slategray',
  'hotpink',
];

export type ChipColours = { background: string; color: string } | null;

let probe: CanvasRenderingContext2D | null | undefined;

const HEX = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;

// The colour as [r, g, b], or null when the text is no CSS colour. #rgb and #rrggbb are read here;
// names and the other CSS forms are left to the browser's own parser (a canvas).
export function parseColour(style: string): [number, number, number] | null {
  const s = style.trim();
  if (!s || s.length > 64) return null;
  const hex = HEX.exec(s);
  if (hex) {
    const h = hex[1].length === 3 ? [...hex[1]].map((c) => c + c).join('') : hex[1];
    return [parseInt(h.slice(0, 2), 16), parseInt(h.slice(2, 4), 16), parseInt(h.slice(4, 6), 16)];
  }
  if (s.startsWith('#')) return null;
  if (typeof CSS === 'undefined' || !CSS.supports('color', s)) return null;
  if (probe === undefined) {
    try {
      probe = document.createElement('canvas').getContext('2d');
    } catch {
      probe = null;
    }
  }
  if (!probe) return null;
  probe.fillStyle = '#000';
  probe.fillStyle = s;
  const v = String(probe.fillStyle);
  let m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(v);
  if (m) return [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)];
  m = /^rgba?\((\d+),\s*(\d+),\s*(\d+)(?:,\s*([\d.]+))?\)$/.exec(v);
  if (m && (m[4] === undefined || Number(m[4]) > 0.5)) return [Number(m[1]), Number(m[2]), Number(m[3])];
  return null;
}

// The colour of a style as #rrggbb for the colour picker; a plain style gives grey.
export function styleHex(style: string): string {
  const rgb = parseColour(colourOf(style));
  return rgb ? '#' + rgb.map((c) => c.toString(16).padStart(2, '0')).join('') : '#808080';
}

// A style the tag page stores: a CSS colour name or #rrggbb (names as the browser knows them).
export function isColourStyle(text: string): boolean {
  const s = text.trim();
  return /^#[0-9a-f]{6}$/i.test(s) || (/^[a-z]+$/i.test(s) && parseColour(s) !== null);
}

export function luminance([r, g, b]: [number, number, number]): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

// Black or white text on this background, whichever has the higher contrast ratio.
export function textOn(rgb: [number, number, number]): '#000' | '#fff' {
  const l = luminance(rgb);
  return (l + 0.05) / 0.05 >= 1.05 / (l + 0.05) ? '#000' : '#fff';
}

const cache = new Map<string, ChipColours>();
const styles = new Map<string, string>();
function colourOf(style: string): string {
  const s = style.trim();
  if (!s.startsWith('{')) return s;
  try {
    const o: unknown = JSON.parse(s);
    if (o && typeof o === 'object') {
      const c = (o as Record<string, unknown>).color ?? (o as Record<string, unknown>).background;
      if (typeof c === 'string') return c.trim();
    }
  } catch {
    // not JSON: a plain chip
  }
  return '';
}

export function chipColours(style: string): ChipColours {
  if (cache.has(style)) return cache.get(style)!;
  const rgb = parseColour(colourOf(style));
  const out = rgb ? { background: `rgb(${rgb[0]}, ${rgb[1]}, ${rgb[2]})`, color: textOn(rgb) } : null;
  cache.set(style, out);
  return out;
}

// The same as one style attribute (a long list sets one attribute per chip, not three properties).
export function chipStyle(style: string): string {
  let css = styles.get(style);
  if (css === undefined) {
    const c = chipColours(style);
    css = c ? `background:${c.background};color:${c.color};border-color:${c.background}` : '';
    styles.set(style, css);
  }
  return css;
}
