import { describe, expect, it } from 'vitest';
import type { ThingExt } from './api/bodies';
import { CSV_HEADER, toCsv, toJson, type Inventory } from './export';
import { household } from '../test/household';
import { indexTree } from './tree';

const tag = (id: number, title: string) => ({ id, title, style: 'red', created_at: '', updated_at: '' });
const thing = (id: number, place_id: number, title: string, description = '', tags: ReturnType<typeof tag>[] | null = null): ThingExt => ({
  id,
  place_id,
  title,
  description,
  created_at: '',
  updated_at: '',
  tags,
});

const inventory: Inventory = {
  index: indexTree(household),
  things: [
    thing(1, 3, 'Spare batteries', 'AA, "the good ones"\nand AAA', [tag(1, 'Tools'), tag(2, 'Camping')]),
    thing(2, 6, '=HYPERLINK("http://x")', '-5 degrees'),
    thing(3, 7, 'Ёлка', ''),
  ],
  photos: new Map([[1, ['http://h/files/a.jpg', 'http://h/files/b.jpg']]]),
  reminders: new Map([[3, '2026-12-01 09:00:00']]),
};

// A minimal reader of RFC 4180 CSV, to read back what was written.
function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let cur = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        cur += '"';
        i++;
      } else if (c === '"') quoted = false;
      else cur += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') {
      row.push(cur);
      cur = '';
    } else if (c === '\r' && text[i + 1] === '\n') {
      row.push(cur);
      rows.push(row);
      row = [];
      cur = '';
      i++;
    } else cur += c;
  }
  return rows;
}

describe('the CSV export', () => {
  it('has one row per thing with its place path, tags, reminder and photos, read back unchanged', () => {
    const csv = toCsv(inventory);
    expect(csv.startsWith('\ufeff')).toBe(true);
    const rows = parseCsv(csv.slice(1));
    expect(rows[0]).toEqual(CSV_HEADER);
    expect(rows.slice(1)).toEqual([
      ['Spare batteries', 'AA, "the good ones"\nand AAA', 'Living room > Cupboard > Box', 'Tools; Camping', '', 'http://h/files/a.jpg http://h/files/b.jpg'],
      ["'=HYPERLINK(\"http://x\")", "'-5 degrees", 'Kitchen > Drawer', '', '', ''],
      ['Ёлка', '', 'Garage', '', '2026-12-01 09:00:00', ''],
    ]);
  });
});

describe('the JSON export', () => {
  it('is the tree with the things in their own places', () => {
    const doc = JSON.parse(toJson(inventory, '2026-12-21T10:00:00Z'));
    expect(doc.exported_at).toBe('2026-12-21T10:00:00Z');
    expect(doc.places.map((p: { title: string }) => p.title)).toEqual(['Garage', 'Kitchen', 'Living room']);
    const room = doc.places[2];
    expect(room.things).toEqual([]);
    expect(room.nested.map((p: { title: string }) => p.title)).toEqual(['Cupboard', 'Shelf']);
    expect(room.nested[0].nested[0].things).toEqual([
      {
        id: 1,
        title: 'Spare batteries',
        description: 'AA, "the good ones"\nand AAA',
        tags: ['Tools', 'Camping'],
        reminder_date: null,
        photo_urls: ['http://h/files/a.jpg', 'http://h/files/b.jpg'],
      },
    ]);
    expect(doc.places[0].things[0].reminder_date).toBe('2026-12-01 09:00:00');
  });

});
