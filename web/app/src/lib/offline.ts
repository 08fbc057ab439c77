// Reading without a network: the service worker (src/sw.js) keeps the answers the app read;
// here the search runs over the kept lists of things, with the server's rule (the text anywhere
// in the title or the description, letter case ignored).
import type { Thing } from './api/bodies';

export const DATA_CACHE = 'qv-data-v1';
export const KEPT_HEADER = 'X-Quorvalent-Kept-Copy';

export function matchThings(things: Iterable<Thing>, query: string): Thing[] {
  const q = query.trim().toLocaleLowerCase();
  const seen = new Set<number>();
  const out: Thing[] = [];
  for (const t of things) {
    if (seen.has(t.id)) continue;
    if (t.title.toLocaleLowerCase().includes(q) || t.description.toLocaleLowerCase().includes(q)) {
      seen.add(t.id);
      out.push(t);
    }
  }
  // As the server answers: the most recently changed first.
  return out.sort((a, b) => (a.updated_at < b.updated_at ? 1 : a.updated_at > b.updated_at ? -1 : b.id - a.id));
}

// Every thing in the kept answers of the things of a place, newest copy of each thing first.
export async function keptThings(): Promise<Thing[]> {
  if (typeof caches === 'undefined') return [];
  const cache = await caches.open(DATA_CACHE);
  const out: Thing[] = [];
  for (const req of await cache.keys()) {
    if (!/\/api\/v1\/things\/place\/\d+$/.test(new URL(req.url).pathname)) continue;
    try {
      const body = (await (await cache.match(req))!.json()) as { things?: Thing[] };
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
