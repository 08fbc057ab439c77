// The whole inventory as a file, made in the browser from the API's answers: CSV with one row per
// thing, or JSON with the tree of places and the things in each. Loaded only when asked for.
import type { Image, ThingExt } from './api/bodies';
import { call } from './api/http';
import { routes } from './api/routes';
import { readReminders } from './reminders';
import { pathTo, subtreeIds, type PlaceIndex } from './tree';

export type Inventory = {
  index: PlaceIndex;
  things: ThingExt[];
  photos: Map<number, string[]>; // thing id → absolute photo addresses
  reminders: Map<number, string>; // thing id → reminder date as the server writes it
};

// A spreadsheet runs a cell as a formula when it starts with = + - @ (or their full-width forms),
// also after the blanks, line breaks, no-break spaces and control characters that many trim on
// import; a tab or CR at the very start counts too. Such a text is written with a leading
// apostrophe, which spreadsheets show as text and do not run. A text that already starts with
// apostrophes before such a start gets one more, so that reading the file back can always take
// exactly one off again (unguard below).
const FORMULA_START = /^[\s\p{Cc}\p{Cf}]*[=+\-@\uFF1D\uFF0B\uFF0D\uFF20]/u;

function runsAsFormula(text: string): boolean {
  const rest = text.replace(/^'+/, '');
  return /^[\t\r]/.test(rest) || FORMULA_START.test(rest);
}

export function guard(text: string): string {
  return runsAsFormula(text) ? `'${text}` : text;
}

// The inverse of guard: the apostrophe that the export added comes off, any other stays.
export function unguard(cellText: string): string {
  return cellText.startsWith("'") && runsAsFormula(cellText.slice(1)) ? cellText.slice(1) : cellText;
}

// Every cell quoted: no reader has to guess where a cell with a separator or line break ends.
function cell(text: string): string {
  return `"${guard(text).replace(/"/g, '""')}"`;
}

export const CSV_HEADER = ['title', 'description', 'place_path', 'tags', 'reminder_date', 'photo_urls'];

// RFC 4180: CRLF line ends; a byte order mark so that spreadsheets read the UTF-8 as such.
export function toCsv(inv: Inventory): string {
  const rows = [CSV_HEADER.map(cell).join(',')];
  for (const t of inv.things) {
    const path = pathTo(inv.index, t.place_id)
      .map((p) => p.title)
      .join(' > ');
    rows.push(
      [
        t.title,
        t.description,
        path,
        (t.tags ?? []).map((g) => g.title).join('; '),
        inv.reminders.get(t.id) ?? '',
        (inv.photos.get(t.id) ?? []).join(' '),
      ]
        .map(cell)
        .join(','),
    );
  }
  return '\ufeff' + rows.join('\r\n') + '\r\n';
}

type JsonThing = {
  id: number;
  title: string;
  description: string;
  tags: string[];
  reminder_date: string | null;
  photo_urls: string[];
};
type JsonPlace = { id: number; title: string; things: JsonThing[]; nested: JsonPlace[] };

// The tree built without recursion: the depth of stored data must not decide the call stack.
export function toJson(inv: Inventory, exportedAt: string): string {
  const made = new Map<number, JsonPlace>();
  for (const [id, n] of inv.index.nodes) made.set(id, { id, title: n.place.title, things: [], nested: [] });
  for (const t of inv.things)
    made.get(t.place_id)?.things.push({
      id: t.id,
      title: t.title,
      description: t.description,
      tags: (t.tags ?? []).map((g) => g.title),
      reminder_date: inv.reminders.get(t.id) ?? null,
      photo_urls: inv.photos.get(t.id) ?? [],
    });
  for (const [id, n] of inv.index.nodes) if (n.parentId !== null) made.get(n.parentId)!.nested.push(made.get(id)!);
  return JSON.stringify({ exported_at: exportedAt, places: inv.index.roots.map((r) => made.get(r)!) }, null, 2) + '\n';
}

// Reads everything: the things and photos of each top-level place's subtree, then each thing's
// reminder (the API lists only the past ones together). `progress` gets the share done, 0 to 1.
export async function readInventory(
  index: PlaceIndex,
  origin: string,
  progress: (f: number) => void,
): Promise<Inventory> {
  const things: ThingExt[] = [];
  const images: Image[] = [];
  for (const r of index.roots) {
    const [t, i] = await Promise.all([call(routes.placeThings, { placeId: r }), call(routes.placeImages, { id: r })]);
    things.push(...t.things);
    images.push(...i.images);
  }
  // Depth-first order of places, then the server's order within each place.
  const order = new Map(index.roots.flatMap((r) => subtreeIds(index, r)).map((id, k) => [id, k]));
  things.sort((a, b) => (order.get(a.place_id) ?? 0) - (order.get(b.place_id) ?? 0));
  const photos = new Map<number, string[]>();
  for (const img of [...images].reverse())
    if (img.thing_id !== null)
      photos.set(img.thing_id, [...(photos.get(img.thing_id) ?? []), new URL(img.image, origin).href]);
  const reminders = await readReminders(things, progress);
  return { index, things, photos, reminders };
}
