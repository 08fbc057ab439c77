import { describe, expect, it } from 'vitest';
import type { Thing } from './api/bodies';
import { matchThings } from './offline';

const thing = (id: number, title: string, description: string, updated_at: string): Thing => ({
  id,
  place_id: 1,
  title,
  description,
  created_at: updated_at,
  updated_at,
});

describe('the search over the kept copy', () => {
  const kept = [
    thing(1, 'Spare batteries', 'AA and AAA', '2026-01-01 10:00:00'),
    thing(2, 'Ёлочные игрушки', 'Стеклянные ШАРЫ', '2026-03-01 10:00:00'),
    thing(3, 'Tent pegs', 'steel, in a bag', '2026-02-01 10:00:00'),
    thing(1, 'Spare batteries', 'AA and AAA', '2026-01-01 10:00:00'), // the same thing kept twice
  ];
  it.each([
    ['batt', [1]],
    ['BATTERIES', [1]],
    ['шары', [2]], // Cyrillic, letter case ignored
    ['batteries aa', []], // the whole text, not its words in title and description
    ['in a', [3]], // in the description, blanks and all
    [' pegs ', [3]],
    ['gloves', []],
  ] as [string, number[]][])('%j finds %j, newest first, each once', (q, ids) => {
    expect(matchThings(kept, q).map((t) => t.id)).toEqual(ids);
  });

  it('orders by the last change, newest first', () => {
    expect(matchThings(kept, 'e').map((t) => t.id)).toEqual([3, 1]);
  });
});
