import { describe, expect, it } from 'vitest';
import { chipColours, isColourStyle, luminance, parseColour, styleHex, textOn } from './tags';

const contrast = (a: number, b: number) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);

describe('the text colour of a tag chip', () => {
  it('reads at 4.5:1 or better on any background colour', () => {
    // Every 17th step of each channel: 4,096 backgrounds, the mid-greys where black and white
    // are closest among them.
    for (let r = 0; r <= 255; r += 17)
      for (let g = 0; g <= 255; g += 17)
        for (let b = 0; b <= 255; b += 17) {
          const bg = luminance([r, g, b]);
          const fg = textOn([r, g, b]) === '#000' ? 0 : 1;
          expect(contrast(bg, fg), `rgb(${r}, ${g}, ${b})`).toBeGreaterThanOrEqual(4.5);
        }
  });
});

describe('the colour of a style', () => {
  it.each([
    ['#4682b4', [70, 130, 180]],
    ['#ABC', [170, 187, 204]],
    [' #00ff00 ', [0, 255, 0]],
    ['#12345', null],
    ['#ggg', null],
    ['', null],
    ['#' + 'a'.repeat(70), null],
    ['url(javascript:x)', null],
  ])('%j reads as %j', (style, rgb) => {
    expect(parseColour(style)).toEqual(rgb);
  });

  it('is read from a JSON style, and anything else gives a plain chip', () => {
    expect(chipColours('{"color":"#ffffff"}')).toEqual({ background: 'rgb(255, 255, 255)', color: '#000' });
    expect(chipColours('{"background":"#000000"}')).toEqual({ background: 'rgb(0, 0, 0)', color: '#fff' });
    for (const plain of ['{"color": 5}', '{not json', 'bold; underline', '[]'])
      expect(chipColours(plain), plain).toBeNull();
  });

  it('gives the colour picker #rrggbb, grey for a plain style', () => {
    expect(styleHex('#abc')).toBe('#aabbcc');
    expect(styleHex('{"color":"#102030"}')).toBe('#102030');
    expect(styleHex('whatever')).toBe('#808080');
  });

  it('accepts only #rrggbb or a colour name as a new style', () => {
    expect(isColourStyle('#a0b1c2')).toBe(true);
    for (const bad of ['#abc', 'a0b1c2', 'red; x', '{"color":"red"}', '']) expect(isColourStyle(bad), bad).toBe(false);
  });
});
