// How a place's things are shown: sorted (name, newest, oldest, reminder date), narrowed by a text
// and by tags. The choice is remembered per place in localStorage, so a place opens as it was left.
import type { ThingExt } from './api/bodies';
import type { Lang } from './plural';
// Compared as the search compares: letter case ignored in every script, ё read as е.
import { fold } from './search';

export const SORTS = ['name', 'newest', 'oldest', 'reminder'] as const;
export type Sort = (typeof SORTS)[number];
export type PlaceView = { sort: Sort; text: string; tags: number[] };

export const DEFAULT_VIEW: PlaceView = { sort: 'name', text: '', tags: [] };
const key = (placeId: number) => `quorvalent.place.${placeId}.view`;

export function loadView(placeId: number): PlaceView {
  try {
    const v = JSON.parse(localStorage.getItem(key(placeId)) ?? 'null') as Partial<PlaceView> | null;
    if (!v || typeof v !== 'object') return { ...DEFAULT_VIEW };
    return {
      sort: SORTS.includes(v.sort as Sort) ? (v.sort as Sort) : 'name',
      text: typeof v.text === 'string' ? v.text.slice(0, 200) : '',
      tags: Array.isArray(v.tags) ? v.tags.filter((x): x is number => Number.isSafeInteger(x)).slice(0, 50) : [],
    };
  } catch {
    return { ...DEFAULT_VIEW };
  }
}

export function saveView(placeId: number, v: PlaceView): void {
  try {
    if (v.sort === 'name' && !v.text && !v.tags.length) localStorage.removeItem(key(placeId));
    else localStorage.setItem(key(placeId), JSON.stringify(v));
  } catch {
    // not remembered: the choice lasts as long as the page
  }
}

const collators = new Map<Lang, Intl.Collator>();
const collator = (lang: Lang) => {
  let c = collators.get(lang);
  if (!c) collators.set(lang, (c = new Intl.Collator(lang, { sensitivity: 'base', numeric: true })));
  return c;
};

// The first collator loads the browser's locale data (several milliseconds, four times that on a
// slow phone): made in a task of its own while the page waits for its answers, not in the task
// that draws it.
export function prepareSort(lang: Lang): void {
  setTimeout(() => void collator(lang), 0);
}

// The things to show, in the chosen order. `reminders` maps a thing's id to its reminder date as
// the server writes it ("YYYY-MM-DD HH:MM:SS"); things without one come last, by name.
export function arrange(
  things: readonly ThingExt[],
  v: PlaceView,
  lang: Lang,
  reminders: ReadonlyMap<number, string> | null,
): ThingExt[] {
  const text = fold(v.text.trim());
  const shown = things.filter(
    (t) =>
      (!text || fold(t.title).includes(text) || fold(t.description).includes(text)) &&
      v.tags.every((g) => t.tags?.some((x) => x.id === g)),
  );
  const names = collator(lang);
  const byName = (a: ThingExt, b: ThingExt) => names.compare(a.title, b.title) || a.id - b.id;
  const byAdded = (a: ThingExt, b: ThingExt) =>
    a.created_at < b.created_at ? -1 : a.created_at > b.created_at ? 1 : a.id - b.id;
  const cmp: Record<Sort, (a: ThingExt, b: ThingExt) => number> = {
    name: byName,
    newest: (a, b) => byAdded(b, a),
    oldest: byAdded,
    reminder: (a, b) => {
      const ra = reminders?.get(a.id);
      const rb = reminders?.get(b.id);
      if (ra && rb) return ra < rb ? -1 : ra > rb ? 1 : byName(a, b);
      if (ra || rb) return ra ? -1 : 1;
      return byName(a, b);
    },
  };
  return shown.sort(cmp[v.sort]);
}
