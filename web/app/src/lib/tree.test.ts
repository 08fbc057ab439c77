import { describe, expect, it } from 'vitest';
import type { PlaceTree } from './api/bodies';
import { household, place } from '../test/household';
import { countThings, indexTree, isInSubtree, moveTargets, outlineRows, pathTo, subtreeIds } from './tree';

describe('the tree index', () => {
  const index = indexTree(household);

  it('keeps the server order and knows parents and depths', () => {
    expect(index.roots).toEqual([7, 5, 1]);
    expect(index.nodes.get(1)!.children).toEqual([2, 4]);
    expect(index.nodes.get(3)).toMatchObject({ parentId: 2, depth: 2 });
    expect(subtreeIds(index, 1)).toEqual([1, 2, 3, 4]);
    expect(pathTo(index, 3).map((p) => p.title)).toEqual(['Living room', 'Cupboard', 'Box']);
    expect(pathTo(index, 99)).toEqual([]);
  });

  it('reads "no places" (null) as an empty tree', () => {
    expect(indexTree(null)).toEqual({ roots: [], nodes: new Map() });
  });

  it('counts the things of every subtree from the things of the top-level places', () => {
    // What GET /api/v1/things/place/{id} lists for the three top-level places together.
    const things = [3, 3, 2, 4, 6, 42].map((place_id) => ({ place_id })); // 42: a place not in the tree
    const counts = countThings(index, things);
    expect(Object.fromEntries(counts)).toEqual({ 1: 4, 2: 3, 3: 2, 4: 1, 5: 1, 6: 1, 7: 0 });
  });

  it('shows the children of open places only', () => {
    const rows = (open: number[]) => outlineRows(index, new Set(open)).map((r) => r.node.place.title);
    expect(rows([])).toEqual(['Garage', 'Kitchen', 'Living room']);
    expect(rows([1])).toEqual(['Garage', 'Kitchen', 'Living room', 'Cupboard', 'Shelf']);
    expect(rows([1, 2])).toEqual(['Garage', 'Kitchen', 'Living room', 'Cupboard', 'Box', 'Shelf']);
    expect(rows([2])).toEqual(['Garage', 'Kitchen', 'Living room']); // inside a closed place
  });

  it('walks a tree far deeper than the call stack without failing', () => {
    // 100,000 levels: any recursive walk here would throw "Maximum call stack size exceeded".
    const depth = 100_000;
    let tree: PlaceTree = { place: place(depth, `p${depth}`, depth - 1), nested: null };
    for (let id = depth - 1; id >= 1; id--)
      tree = { place: place(id, `p${id}`, id === 1 ? null : id - 1), nested: [tree] };
    const deep = indexTree([tree]);
    expect(deep.nodes.get(depth)!.depth).toBe(depth - 1);
    expect(countThings(deep, [{ place_id: depth }]).get(1)).toBe(1);
    expect(pathTo(deep, depth)).toHaveLength(depth);
    expect(isInSubtree(deep, 1, depth)).toBe(true);
    expect(outlineRows(deep, new Set(subtreeIds(deep, 1)))).toHaveLength(depth);
  });

  it('lists a place that the answer repeats only once', () => {
    const twice: PlaceTree[] = [
      {
        place: place(1, 'A', null),
        nested: [{ place: place(2, 'B', 1), nested: [{ place: place(1, 'A', 2), nested: null }] }],
      },
    ];
    const idx = indexTree(twice);
    expect(subtreeIds(idx, 1)).toEqual([1, 2]);
  });
});

describe('the move picker', () => {
  const index = indexTree(household);
  const refusals = (moving: number | null, current: number | null) =>
    Object.fromEntries(moveTargets(index, moving, current).map((t) => [t.title, t.refusal]));

  it('refuses the place itself and every place below it, and names where it is now', () => {
    expect(refusals(2, 1)).toEqual({
      'Top level': '',
      Garage: '',
      Kitchen: '',
      Drawer: '',
      'Living room': 'current',
      Cupboard: 'itself',
      Box: 'inside',
      Shelf: '',
    });
  });

  it('offers the top level to a nested place but not to a top-level one', () => {
    expect(refusals(5, null)['Top level']).toBe('current');
    expect(refusals(5, null).Drawer).toBe('inside');
  });

  it('offers a thing every place but its own, and no top level', () => {
    const r = refusals(null, 3);
    expect(r['Top level']).toBeUndefined();
    expect(Object.entries(r).filter(([, why]) => why !== '')).toEqual([['Box', 'current']]);
  });
});
