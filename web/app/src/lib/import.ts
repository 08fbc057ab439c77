// Things from a CSV file with the export's columns (title, description, place_path, tags,
// reminder_date; a header row names them, in any order). First a plan, written nowhere: the
// places, tags and things to make, the rows left alone since the same title is in the same place
// already, and every row that cannot be taken, with the reason. Then the writes, in the order
// places, tags, things with their tags and reminders, with progress and a way to stop between two
// things. Loaded only with the import.
import type { Tag } from './api/bodies';
import { call } from './api/http';
import { routes } from './api/routes';
import type { CsvFile } from './csv';
import { unguard } from './export';
import { toRfc3339 } from './reminders';
import { PALETTE } from './tags';
import type { PlaceIndex } from './tree';

// The export joins the steps of a place path and a thing's tags with these.
export const PATH_SEPARATOR = ' > ';
export const TAG_SEPARATOR = ';';
export const MAX_ROWS = 10_000;

const COLUMNS = ['title', 'description', 'place_path', 'tags', 'reminder_date'] as const;
type Column = (typeof COLUMNS)[number];

export type Refusal = 'noTitle' | 'noPlace' | 'emptyStep' | 'badDate' | 'nul' | 'extraCells';
export type FileProblem =
  | { kind: 'empty' }
  | { kind: 'noColumn'; column: 'title' | 'place_path' }
  | { kind: 'twice'; column: string }
  | { kind: 'unterminated'; line: number }
  | { kind: 'tooMany'; rows: number };

export type PlannedThing = {
  line: number;
  title: string;
  description: string;
  path: string[]; // from the top of the tree
  tags: string[];
  reminder: string | null; // RFC 3339
};

export type Plan = {
  problem: FileProblem | null;
  ignored: string[]; // columns that are not read (photo_urls among them)
  newPlaces: string[][]; // each a path whose last step is made, parents before children
  newTags: string[];
  things: PlannedThing[];
  present: { line: number; title: string; path: string[] }[]; // left alone: already there
  repeated: { line: number; title: string; first: number }[]; // the same as an earlier row
  refused: { line: number; reason: Refusal }[];
};

const key = (path: string[]) => JSON.stringify(path);
const normalise = (name: string) =>
  name
    .trim()
    .toLowerCase()
    .replace(/[\s-]+/g, '_');

// The place of each path that exists, by the titles of the steps from the top; of two places with
// the same title under one parent the first made (lowest id) is taken.
function existingPaths(index: PlaceIndex): Map<string, number> {
  const byPath = new Map<string, number>();
  const stack: { id: number; path: string[] }[] = [...index.roots]
    .reverse()
    .map((id) => ({ id, path: [index.nodes.get(id)!.place.title] }));
  const order = [...index.nodes.keys()].sort((a, b) => a - b);
  const rank = new Map(order.map((id, i) => [id, i]));
  while (stack.length) {
    const { id, path } = stack.pop()!;
    const k = key(path);
    const known = byPath.get(k);
    if (known === undefined || rank.get(id)! < rank.get(known)!) byPath.set(k, id);
    for (const c of index.nodes.get(id)!.children)
      stack.push({ id: c, path: [...path, index.nodes.get(c)!.place.title] });
  }
  return byPath;
}

// A reminder as the export writes it ("YYYY-MM-DD HH:MM:SS", in the browser's zone as the API
// answered), or a date alone ("YYYY-MM-DD", at the app's default time); '' is none.
function reminderOf(text: string): string | null | undefined {
  if (text === '') return null;
  const m = /^(\d{4}-\d{2}-\d{2})(?:[ T](\d{2}:\d{2})(?::\d{2})?)?$/.exec(text);
  if (!m) return undefined;
  return toRfc3339(m[1], m[2] ?? '') ?? undefined;
}

export function planImport(
  file: CsvFile,
  index: PlaceIndex,
  titlesByPlace: Map<number, Set<string>>,
  tags: Tag[],
): Plan {
  const plan: Plan = {
    problem: null,
    ignored: [],
    newPlaces: [],
    newTags: [],
    things: [],
    present: [],
    repeated: [],
    refused: [],
  };
  if (file.unterminated !== null) return { ...plan, problem: { kind: 'unterminated', line: file.unterminated } };
  const [header, ...rows] = file.rows;
  if (!header || rows.length === 0) return { ...plan, problem: { kind: 'empty' } };
  if (rows.length > MAX_ROWS) return { ...plan, problem: { kind: 'tooMany', rows: rows.length } };
  const at = new Map<Column, number>();
  for (const [i, raw] of header.cells.entries()) {
    const name = normalise(unguard(raw));
    if (!(COLUMNS as readonly string[]).includes(name)) {
      if (raw.trim()) plan.ignored.push(raw.trim());
      continue;
    }
    if (at.has(name as Column)) return { ...plan, problem: { kind: 'twice', column: name } };
    at.set(name as Column, i);
  }
  for (const column of ['title', 'place_path'] as const)
    if (!at.has(column)) return { ...plan, problem: { kind: 'noColumn', column } };

  const paths = existingPaths(index);
  const planned = new Set<string>(); // paths of places to make
  const tagTitles = new Set(tags.map((g) => g.title));
  const newTags = new Set<string>();
  const seen = new Map<string, number>(); // path and title → line of its first row
  for (const row of rows) {
    const cell = (c: Column) => {
      const i = at.get(c);
      return i === undefined ? '' : unguard(row.cells[i] ?? '');
    };
    const refuse = (reason: Refusal) => plan.refused.push({ line: row.line, reason });
    if (row.cells.slice(header.cells.length).some((c) => c.trim() !== '')) {
      refuse('extraCells');
      continue;
    }
    if (COLUMNS.some((c) => cell(c).includes('\u0000'))) {
      refuse('nul');
      continue;
    }
    // Texts as they are: the export reads back unchanged, blanks and all.
    const title = cell('title');
    if (!title.trim()) {
      refuse('noTitle');
      continue;
    }
    const pathText = cell('place_path');
    if (!pathText.trim()) {
      refuse('noPlace');
      continue;
    }
    const path = pathText.split(PATH_SEPARATOR);
    if (path.some((s) => s.trim() === '')) {
      refuse('emptyStep');
      continue;
    }
    const reminder = reminderOf(cell('reminder_date').trim());
    if (reminder === undefined) {
      refuse('badDate');
      continue;
    }
    const where = key(path);
    const same = key([...path, title]);
    const first = seen.get(same);
    if (first !== undefined) {
      plan.repeated.push({ line: row.line, title, first });
      continue;
    }
    seen.set(same, row.line);
    const placeId = paths.get(where);
    if (placeId !== undefined && titlesByPlace.get(placeId)?.has(title)) {
      plan.present.push({ line: row.line, title, path });
      continue;
    }
    for (let n = 1; n <= path.length; n++) {
      const sub = path.slice(0, n);
      const k = key(sub);
      if (!paths.has(k) && !planned.has(k)) {
        planned.add(k);
        plan.newPlaces.push(sub);
      }
    }
    const thingTags = [
      ...new Set(
        cell('tags')
          .split(TAG_SEPARATOR)
          .map((s) => s.trim())
          .filter(Boolean),
      ),
    ];
    for (const g of thingTags) if (!tagTitles.has(g)) newTags.add(g);
    plan.things.push({ line: row.line, title, description: cell('description'), path, tags: thingTags, reminder });
  }
  plan.newTags = [...newTags];
  return plan;
}

export type ImportProgress = { done: number; total: number; things: number };
export type ImportResult = { things: number; stopped: boolean };

// Writes the plan. Stopping (the signal) takes effect between two things, so that no thing is left
// without its tags or reminder; a failed request ends the run with its error. What was made stays:
// importing the file again leaves those things alone and makes the rest.
export async function runImport(
  plan: Plan,
  index: PlaceIndex,
  tags: Tag[],
  progress: (p: ImportProgress) => void,
  signal: AbortSignal,
): Promise<ImportResult> {
  const total = plan.newPlaces.length + plan.newTags.length + plan.things.length;
  let done = 0;
  let things = 0;
  const step = () => progress({ done: ++done, total, things });
  progress({ done, total, things });
  const places = existingPaths(index);
  for (const path of plan.newPlaces) {
    if (signal.aborted) return { things, stopped: true };
    const parent = path.length > 1 ? places.get(key(path.slice(0, -1)))! : null;
    const made = await call(routes.addPlace, {}, { title: path[path.length - 1], parent_id: parent });
    places.set(key(path), made.id);
    step();
  }
  const tagIds = new Map(tags.map((g) => [g.title, g.id]));
  for (const [i, title] of plan.newTags.entries()) {
    if (signal.aborted) return { things, stopped: true };
    const made = await call(routes.addTag, {}, { title, style: PALETTE[i % PALETTE.length] });
    tagIds.set(title, made.id);
    step();
  }
  for (const th of plan.things) {
    if (signal.aborted) return { things, stopped: true };
    const made = await call(
      routes.addThing,
      {},
      { place_id: places.get(key(th.path))!, title: th.title, description: th.description },
    );
    for (const g of th.tags) await call(routes.addThingTag, { tagId: tagIds.get(g)!, thingId: made.id });
    if (th.reminder) await call(routes.addReminder, {}, { thing_id: made.id, notification_date: th.reminder });
    things++;
    step();
  }
  return { things, stopped: false };
}

// What the plan is made against: the tree, the titles of the things in each place, the tags.
export async function readHousehold(
  index: PlaceIndex,
): Promise<{ titlesByPlace: Map<number, Set<string>>; tags: Tag[] }> {
  const titlesByPlace = new Map<number, Set<string>>();
  for (const r of index.roots) {
    for (const t of (await call(routes.placeThings, { placeId: r })).things) {
      const set = titlesByPlace.get(t.place_id) ?? new Set<string>();
      set.add(t.title);
      titlesByPlace.set(t.place_id, set);
    }
  }
  return { titlesByPlace, tags: (await call(routes.tags, {})).tags };
}
