import { describe, expect, it } from 'vitest';
import type { Tag } from './api/bodies';
import { readCsv } from './csv';
import { toCsv, type Inventory } from './export';
import { planImport, type Plan } from './import';
import { toRfc3339 } from './reminders';
import { indexTree } from './tree';
import { household, tag, thing } from '../test/household';

const index = indexTree(household);
const empty = indexTree([]);
const plan = (csv: string, titles = new Map<number, Set<string>>(), tags: Tag[] = [], tree = index): Plan =>
  planImport(readCsv(csv), tree, titles, tags);

describe('the import plan', () => {
  it('reads the export of today back unchanged, hostile cells included', () => {
    const inv: Inventory = {
      index,
      things: [
        thing(1, 3, 'Spare batteries', 'AA, "the good ones"\nand AAA', [tag(1, 'Tools'), tag(2, 'Camping')]),
        thing(2, 6, '=HYPERLINK("http://x")', ' @SUM(1)'),
        thing(3, 7, "'quoted", '\uff0bfull-width'),
        thing(4, 7, '  Ёлка  ', '', [tag(3, 'Хрупкое')]),
      ],
      photos: new Map([[1, ['http://h/files/a.jpg']]]),
      reminders: new Map([[4, '2026-12-01 09:30:00']]),
    };
    const p = plan(toCsv(inv), new Map(), [], empty);
    expect(p.problem).toBeNull();
    expect(p.ignored).toEqual(['photo_urls']);
    expect(p.refused).toEqual([]);
    expect(
      p.things.map(({ title, description, path, tags, reminder }) => ({ title, description, path, tags, reminder })),
    ).toEqual([
      {
        title: 'Spare batteries',
        description: 'AA, "the good ones"\nand AAA',
        path: ['Living room', 'Cupboard', 'Box'],
        tags: ['Tools', 'Camping'],
        reminder: null,
      },
      {
        title: '=HYPERLINK("http://x")',
        description: ' @SUM(1)',
        path: ['Kitchen', 'Drawer'],
        tags: [],
        reminder: null,
      },
      { title: "'quoted", description: '\uff0bfull-width', path: ['Garage'], tags: [], reminder: null },
      {
        title: '  Ёлка  ',
        description: '',
        path: ['Garage'],
        tags: ['Хрупкое'],
        reminder: toRfc3339('2026-12-01', '09:30'),
      },
    ]);
    // Into an empty household every place of the paths is made, parents first, once each.
    expect(p.newPlaces).toEqual([
      ['Living room'],
      ['Living room', 'Cupboard'],
      ['Living room', 'Cupboard', 'Box'],
      ['Kitchen'],
      ['Kitchen', 'Drawer'],
      ['Garage'],
    ]);
    expect(p.newTags).toEqual(['Tools', 'Camping', 'Хрупкое']);

    // Into the household it came from: every thing is there already, nothing is made.
    const titles = new Map([
      [3, new Set(['Spare batteries'])],
      [6, new Set(['=HYPERLINK("http://x")'])],
      [7, new Set(["'quoted", '  Ёлка  '])],
    ]);
    const again = plan(toCsv(inv), titles, [tag(1, 'Tools'), tag(2, 'Camping'), tag(3, 'Хрупкое')]);
    expect(again.things).toEqual([]);
    expect(again.newPlaces).toEqual([]);
    expect(again.newTags).toEqual([]);
    expect(again.present.map((r) => r.line)).toEqual([2, 4, 5, 6]);
  });

  it('takes the columns in any order, by name, with semicolons; makes only the missing places', () => {
    const p = plan(
      '\ufeffTags;Place path;TITLE;Reminder date\n"Tools; Red";Kitchen > Drawer > Tray;Spoons;2027-01-02\n;Garage;Rake;\n',
    );
    expect(p.problem).toBeNull();
    expect(p.things.map((t) => [t.title, t.path, t.tags, t.reminder])).toEqual([
      ['Spoons', ['Kitchen', 'Drawer', 'Tray'], ['Tools', 'Red'], toRfc3339('2027-01-02', '')],
      ['Rake', ['Garage'], [], null],
    ]);
    expect(p.newPlaces).toEqual([['Kitchen', 'Drawer', 'Tray']]);
    expect(p.newTags).toEqual(['Tools', 'Red']);
  });

  it('names every row it cannot take, with the reason, and rows repeated in the file', () => {
    const csv = [
      'title,place_path,reminder_date,description',
      ',Garage,,', // 2
      'Rake,,,', // 3
      'Rake,Garage >  > Box,,', // 4
      'Rake,Garage,31.12.2026,', // 5
      'Rake,Garage,2026-02-30,', // 6: no such day
      'Ra\u0000ke,Garage,,', // 7
      'Rake,Garage,,,surplus', // 8
      'Rake,Garage,,', // 9: taken
      'Rake,Garage,,other description', // 10: the same title in the same place
      'Rake,Garage,,', // 11
      'Rake,Kitchen,,', // 12: another place
      'Rake,Garage,,,', // 13: an empty surplus cell is no surplus
    ].join('\n');
    const p = plan(csv);
    expect(p.refused).toEqual([
      { line: 2, reason: 'noTitle' },
      { line: 3, reason: 'noPlace' },
      { line: 4, reason: 'emptyStep' },
      { line: 5, reason: 'badDate' },
      { line: 6, reason: 'badDate' },
      { line: 7, reason: 'nul' },
      { line: 8, reason: 'extraCells' },
    ]);
    expect(p.things.map((t) => t.line)).toEqual([9, 12]);
    expect(p.repeated).toEqual([
      { line: 10, title: 'Rake', first: 9 },
      { line: 11, title: 'Rake', first: 9 },
      { line: 13, title: 'Rake', first: 9 },
    ]);
  });

  it.each([
    ['an empty file', '', { kind: 'empty' }],
    ['a header alone', 'title,place_path\n', { kind: 'empty' }],
    ['no title column', 'name,place_path\nx,Garage', { kind: 'noColumn', column: 'title' }],
    ['no place column', 'title,where\nx,Garage', { kind: 'noColumn', column: 'place_path' }],
    ['a column twice', 'title,place_path,Title\nx,Garage,y', { kind: 'twice', column: 'title' }],
    ['a quote never closed', 'title,place_path\n"x,Garage\ny,Garage', { kind: 'unterminated', line: 2 }],
    ['too many rows', 'title,place_path\n' + 'x,Garage\n'.repeat(10_001), { kind: 'tooMany', rows: 10_001 }],
  ])('refuses %s as a whole', (_, csv, problem) => {
    const p = plan(csv);
    expect(p.problem).toEqual(problem);
    expect(p.things).toEqual([]);
  });

  it('takes the first of two places with the same title under one parent', () => {
    const twins = indexTree([
      { place: { id: 9, parent_id: null, title: 'Shed', created_at: '', updated_at: '' }, nested: null },
      { place: { id: 4, parent_id: null, title: 'Shed', created_at: '', updated_at: '' }, nested: null },
    ]);
    const p = plan('title,place_path\nHoe,Shed', new Map([[4, new Set(['Hoe'])]]), [], twins);
    expect(p.present.map((r) => r.title)).toEqual(['Hoe']);
    expect(p.newPlaces).toEqual([]);
  });
});
