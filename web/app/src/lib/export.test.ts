import { describe, expect, it } from 'vitest';
import { readCsv } from './csv';
import { CSV_HEADER, guard, toCsv, toJson, unguard, type Inventory } from './export';
import { household, tag, thing } from '../test/household';
import { indexTree } from './tree';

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

describe('the CSV export', () => {
  it('has one row per thing with its place path, tags, reminder and photos, read back unchanged', () => {
    const csv = toCsv(inventory);
    expect(csv.startsWith('\ufeff')).toBe(true);
    const rows = readCsv(csv).rows.map((r) => r.cells);
    expect(rows[0]).toEqual(CSV_HEADER);
    expect(rows.slice(1)).toEqual([
      [
        'Spare batteries',
        'AA, "the good ones"\nand AAA',
        'Living room > Cupboard > Box',
        'Tools; Camping',
        '',
        'http://h/files/a.jpg http://h/files/b.jpg',
      ],
      ['\'=HYPERLINK("http://x")', "'-5 degrees", 'Kitchen > Drawer', '', '', ''],
      ['Ёлка', '', 'Garage', '', '2026-12-01 09:00:00', ''],
    ]);
  });
});

describe('the formula guard', () => {
  // Each text would run as a formula in a spreadsheet that trims the cell before reading it.
  const hostile = [
    '=1+1',
    '+1',
    '-1',
    '@SUM(A1)',
    ' =1+1',
    '\n=1+1',
    '\r\n+1',
    '\t=1',
    '\tplain', // a leading tab or CR alone is refused by the usual guard too
    '\rplain',
    '\u00a0=1',
    '\u3000=1',
    '\u200b=1',
    '\u0000=1',
    '\u001f@x',
    '\ufeff=1',
    '\uff1d1+1', // full-width equals, plus, minus, at
    '\uff0b1',
    '\uff0d1',
    '\uff20x',
    ' \u00a0\n\uff1dcmd',
    "'=1", // already an apostrophe before a formula: one more, so that reading back takes one off
    "''+1",
  ];
  const harmless = ['plain', "'quoted", "'", "''", ' leading blank', 'a=b', 'x-1', '', '\u00a0', 'e-mail@home', '1+1'];

  it.each(hostile)('guards %j and reads it back unchanged', (text) => {
    expect(guard(text)).toBe(`'${text}`);
    expect(unguard(guard(text))).toBe(text);
  });

  it.each(harmless)('leaves %j alone, also on the way back', (text) => {
    expect(guard(text)).toBe(text);
    expect(unguard(text)).toBe(text);
  });

  it('quotes every cell of the file, the header included', () => {
    const inv: Inventory = {
      ...inventory,
      things: [thing(9, 3, '\uff1dcmd', ' @x')],
      photos: new Map(),
      reminders: new Map(),
    };
    const lines = toCsv(inv).slice(1).split('\r\n');
    expect(lines[0]).toBe(CSV_HEADER.map((h) => `"${h}"`).join(','));
    expect(lines[1]).toBe(`"'\uff1dcmd","' @x","Living room > Cupboard > Box","","",""`);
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
