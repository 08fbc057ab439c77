// Reading without a network: the service worker (src/sw.js) keeps the answers the app read;
// here the search runs over the kept lists of things and the place tree, with the server's rule
// (the text anywhere in a place's title, a thing's title, description or tag, folded alike).
import type { FoundThing, Place, ThingExt } from './api/bodies';
import { fold } from './search';

export const DATA_CACHE = 'qv-data-v1';
export const KEPT_HEADER = 'X-Quorvalent-Kept-Copy';

export function matchThings(things: Iterable<ThingExt>, query: string): FoundThing[] {
  const q = fold(query.trim());
  const seen = new Set<number>();
  const out: FoundThing[] = [];
  for (const t of things) {
    if (seen.has(t.id)) continue;
    if ([t.title, t.description, ...(t.tags ?? []).map((g) => g.title)].some((s) => fold(s).includes(q))) {
      seen.add(t.id);
      out.push({ ...t, image: null });
    }
  }
  // As the server answers: the most recently changed first.
  return out.sort((a, b) => (a.updated_at < b.updated_at ? 1 : a.updated_at > b.updated_at ? -1 : b.id - a.id));
}

export function matchPlaces(places: Iterable<Place>, query: string): Place[] {
  const q = fold(query.trim());
  return [...places]
    .filter((p) => fold(p.title).includes(q))
    .sort((a, b) => (a.title < b.title ? -1 : a.title > b.title ? 1 : a.id - b.id));
}

// Every thing in the kept answers of the things of a place, newest copy of each thing first.
export async function keptThings(): Promise<ThingExt[]> {
  if (typeof caches === 'undefined') return [];
  const cache = await caches.open(DATA_CACHE);
  const out: ThingExt[] = [];
  for (const req of await cache.keys()) {
    if (!/\/api\/v1\/things\/place\/\d+$/.test(new URL(req.url).pathname)) continue;
    try {
      const body = (await (await cache.match(req))!.json()) as { things?: ThingExt[] };
      out.push(...(body.things ?? []));
    } catch {
      // a damaged copy: left out
    }
  }
  return out;
}

// Forgets the kept copy of what the session read (the next person on this device must not read
// it); the app's own files stay, so the app still opens offline.
export function forgetKept(): void {
  navigator.serviceWorker?.controller?.postMessage('forget');
  if (typeof caches !== 'undefined') for (const c of [DATA_CACHE, 'qv-photos-v1']) void caches.delete(c);
}
