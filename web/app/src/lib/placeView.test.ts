import { describe, expect, it } from 'vitest';
import type { ThingExt } from './api/bodies';
import { arrange, loadView, saveView, type PlaceView } from './placeView';

const tag = (id: number) => ({ id, title: `t${id}`, style: 'teal', created_at: '', updated_at: '' });
const thing = (id: number, title: string, created: string, tags: number[] = [], description = ''): ThingExt => ({
  id,
  place_id: 1,
  title,
  description,
  created_at: created,
  updated_at: created,
  tags: tags.map(tag),
});
const things = [
  thing(1, 'ёлочные игрушки', '2026-01-03 10:00:00', [7]),
  thing(2, 'Box 10', '2026-01-01 10:00:00', [7, 8], 'for the attic'),
  thing(3, 'box 9', '2026-01-02 10:00:00', [], 'O’Neil’s'),
  thing(4, 'Ящик', '2026-01-02 10:00:00', [8]),
];
const view = (v: Partial<PlaceView>): PlaceView => ({ sort: 'name', text: '', tags: [], ...v });
const ids = (l: ThingExt[]) => l.map((t) => t.id);

describe('the things of a place as chosen', () => {
  it.each([
    ['name, numbers in order and case ignored', view({}), 'en', [3, 2, 1, 4]],
    ['name in Russian', view({}), 'ru', [1, 4, 3, 2]],
    ['newest first, equal times by id', view({ sort: 'newest' }), 'en', [1, 4, 3, 2]],
    ['oldest first', view({ sort: 'oldest' }), 'en', [2, 3, 4, 1]],
    ['reminder date, things without one last', view({ sort: 'reminder' }), 'en', [4, 2, 3, 1]],
    ['a text in the title, ё as е', view({ text: ' ЕЛОЧ ' }), 'en', [1]],
    ['a text in the description', view({ text: 'ATTIC' }), 'en', [2]],
    ['the typographic apostrophe as the plain one', view({ text: "o'neil's" }), 'en', [3]],
    ['every chosen tag', view({ tags: [7, 8] }), 'en', [2]],
    ['text and tag together', view({ text: 'box', tags: [8] }), 'en', [2]],
  ] as const)('%s', (_, v, lang, want) => {
    const reminders = new Map([
      [4, '2026-02-01 09:00:00'],
      [2, '2026-03-01 09:00:00'],
    ]);
    expect(ids(arrange(things, v, lang, reminders))).toEqual(want);
  });

  it('is remembered per place, and a damaged memory reads as the default', () => {
    localStorage.clear();
    saveView(5, view({ sort: 'oldest', text: 'box', tags: [8] }));
    expect(loadView(5)).toEqual({ sort: 'oldest', text: 'box', tags: [8] });
    expect(loadView(6)).toEqual(view({}));
    localStorage.setItem('quorvalent.place.6.view', '{"sort":"drop table","tags":["x",3],"text":7}');
    expect(loadView(6)).toEqual(view({ tags: [3] }));
    localStorage.setItem('quorvalent.place.6.view', 'not json');
    expect(loadView(6)).toEqual(view({}));
    saveView(5, view({}));
    expect(localStorage.getItem('quorvalent.place.5.view')).toBeNull();
  });
});
