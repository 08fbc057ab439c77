// The counts of the home page: asked for beside the tree, and never taken from before a change.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { household } from '../test/household';
import { places } from './places.svelte';

type Pending = { path: string; answer: (body: unknown) => void };
let asked: Pending[] = [];

beforeEach(() => {
  places.reset();
  asked = [];
  vi.stubGlobal(
    'fetch',
    (url: string) =>
      new Promise<Response>((resolve) =>
        asked.push({ path: url, answer: (body) => resolve(new Response(JSON.stringify(body), { status: 200 })) }),
      ),
  );
});
afterEach(() => vi.unstubAllGlobals());

const answer = async (path: string, body: unknown) => {
  const i = asked.findIndex((p) => p.path === path);
  expect(i, `a request for ${path}`).toBeGreaterThanOrEqual(0);
  asked.splice(i, 1)[0].answer(body);
  await new Promise((r) => setTimeout(r, 0));
};
const counts = (subtree: [number, number][]) => ({
  things: 9,
  places: subtree.map(([place_id, n]) => ({ place_id, parent_id: null, things: n, subtree_things: n })),
  tags: [{ tag_id: 3, things: 2 }],
});

describe('the counts of every place', () => {
  it('are asked for together with the tree, and every place of the tree gets one', async () => {
    const done = places.loadCounts();
    expect(asked.map((p) => p.path).sort()).toEqual(['/api/v1/places/counts', '/api/v1/places/tree']);
    // The counts may come first: they wait for the tree, and a place without a row counts 0.
    await answer(
      '/api/v1/places/counts',
      counts([
        [1, 5],
        [2, 4],
        [99, 1],
      ]),
    );
    expect(places.counts).toBeNull();
    await answer('/api/v1/places/tree', { places: household });
    await done;
    expect(places.counts?.get(1)).toBe(5);
    expect(places.counts?.get(7)).toBe(0);
    expect(places.counts?.has(99)).toBe(false);
    expect(places.tagUse?.get(3)).toBe(2);
    // Asked again for the same tree: nothing is sent.
    await places.loadCounts();
    expect(asked).toEqual([]);
  });

  it('asked for before a change are dropped, and those of the changed tree are used', async () => {
    const first = places.load();
    await answer('/api/v1/places/tree', { places: household });
    await first;
    const before = places.loadCounts();
    const changed = places.changed();
    await answer('/api/v1/places/tree', { places: household });
    await changed;
    await answer('/api/v1/places/counts', counts([[1, 5]]));
    await before;
    expect(places.counts, 'counts from before the change').toBeNull();
    const after = places.loadCounts();
    await answer('/api/v1/places/counts', counts([[1, 6]]));
    await after;
    expect(places.counts?.get(1)).toBe(6);
  });
});
