import { describe, expect, it } from 'vitest';
import type { Place, ThingExt } from './api/bodies';
import { matchPlaces, matchThings } from './offline';

const thing = (id: number, title: string, description: string, updated_at: string, tags: string[] = []): ThingExt => ({
  id,
  place_id: 1,
  title,
  description,
  created_at: updated_at,
  updated_at,
  tags: tags.length
    ? tags.map((title, i) => ({ id: i + 1, title, style: 'red', created_at: '', updated_at: '' }))
    : null,
});

describe('the search over the kept copy', () => {
  const kept = [
    thing(1, 'Spare batteries', 'AA and AAA', '2026-01-01 10:00:00'),
    thing(2, 'Ёлочные игрушки', 'Стеклянные ШАРЫ', '2026-03-01 10:00:00'),
    thing(3, 'Tent pegs', 'steel, in a bag', '2026-02-01 10:00:00', ['Camping']),
    thing(1, 'Spare batteries', 'AA and AAA', '2026-01-01 10:00:00'), // the same thing kept twice
  ];
  it.each([
    ['batt', [1]],
    ['BATTERIES', [1]],
    ['шары', [2]], // Cyrillic, letter case ignored
    ['елочные', [2]], // е finds ё
    ['ЁЛОЧ', [2]],
    ['camp', [3]], // by a tag's title
    ['batteries aa', []], // the whole text, not its words in title and description
    ['in a', [3]], // in the description, blanks and all
    [' pegs ', [3]],
    ['gloves', []],
  ] as [string, number[]][])('%j finds %j, newest first, each once', (q, ids) => {
    expect(matchThings(kept, q).map((t) => t.id)).toEqual(ids);
  });

  it('finds places by title, folded alike, by title', () => {
    const place = (id: number, title: string): Place => ({
      id,
      parent_id: null,
      title,
      created_at: '',
      updated_at: '',
    });
    const tree = [place(1, 'Шкаф в прихожей'), place(2, 'Box'), place(3, 'Ёмкость'), place(4, 'Attic boxes')];
    expect(matchPlaces(tree, 'BOX').map((p) => p.id)).toEqual([4, 2]);
    expect(matchPlaces(tree, 'емк').map((p) => p.id)).toEqual([3]);
  });

  it('orders by the last change, newest first', () => {
    expect(matchThings(kept, 'e').map((t) => t.id)).toEqual([3, 1]);
  });
});
