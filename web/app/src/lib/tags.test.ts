import { describe, expect, it } from 'vitest';
import { luminance, textOn } from './tags';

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
