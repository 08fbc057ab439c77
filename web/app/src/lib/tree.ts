// The place tree as the pages use it: an index by id built from the tree answer, the things
// counted per subtree, the rows of the outline, breadcrumbs and the places a move may choose.
// Every walk here uses an explicit stack: stored data decides the depth, the call stack must not.
import type { Place, PlaceTree } from './api/bodies';
import { t } from './i18n.svelte';

export type PlaceNode = {
  place: Place;
  parentId: number | null;
  children: number[]; // in the server's order (by title)
  depth: number; // 0 for a top-level place
};

export type PlaceIndex = {
  roots: number[];
  nodes: Map<number, PlaceNode>;
};

export function indexTree(tree: PlaceTree[] | null): PlaceIndex {
  const nodes = new Map<number, PlaceNode>();
  const roots: number[] = [];
  const stack: { t: PlaceTree; parentId: number | null; depth: number }[] = [];
  for (let i = (tree ?? []).length - 1; i >= 0; i--) stack.push({ t: tree![i], parentId: null, depth: 0 });
  while (stack.length) {
    const { t, parentId, depth } = stack.pop()!;
    const id = t.place.id;
    if (nodes.has(id)) continue; // each place is listed once; never loop on a repeated id
    nodes.set(id, { place: t.place, parentId, children: [], depth });
    if (parentId === null) roots.push(id);
    else nodes.get(parentId)!.children.push(id);
    const nested = t.nested ?? [];
    for (let i = nested.length - 1; i >= 0; i--) stack.push({ t: nested[i], parentId: id, depth: depth + 1 });
  }
  return { roots, nodes };
}

// The place and every place below it, the place first, depth first in title order.
export function subtreeIds(index: PlaceIndex, id: number): number[] {
  const out: number[] = [];
  if (!index.nodes.has(id)) return out;
  const stack = [id];
  while (stack.length) {
    const cur = stack.pop()!;
    out.push(cur);
    const children = index.nodes.get(cur)!.children;
    for (let i = children.length - 1; i >= 0; i--) stack.push(children[i]);
  }
  return out;
}

export function isInSubtree(index: PlaceIndex, rootId: number, id: number): boolean {
  // Walk up from id: cheaper than listing the subtree, and bounded by the number of places.
  let cur: number | null = id;
  for (let steps = 0; cur !== null && steps <= index.nodes.size; steps++) {
    if (cur === rootId) return true;
    cur = index.nodes.get(cur)?.parentId ?? null;
  }
  return false;
}

// Things per place, each place counting the things of its whole subtree.
export function countThings(index: PlaceIndex, things: Iterable<{ place_id: number }>): Map<number, number> {
  const counts = new Map<number, number>();
  for (const id of index.nodes.keys()) counts.set(id, 0);
  for (const t of things) if (counts.has(t.place_id)) counts.set(t.place_id, counts.get(t.place_id)! + 1);
  // Children before parents: a depth-first order, reversed.
  const order: number[] = [];
  for (const r of index.roots) order.push(...subtreeIds(index, r));
  for (let i = order.length - 1; i >= 0; i--) {
    const n = index.nodes.get(order[i])!;
    if (n.parentId !== null) counts.set(n.parentId, counts.get(n.parentId)! + counts.get(order[i])!);
  }
  return counts;
}

// The places from the top level down to `id`, `id` last; empty when it is not in the tree.
export function pathTo(index: PlaceIndex, id: number): Place[] {
  const out: Place[] = [];
  let cur: number | null = id;
  while (cur !== null && out.length <= index.nodes.size) {
    const n = index.nodes.get(cur);
    if (!n) break;
    out.push(n.place);
    cur = n.parentId;
  }
  return out.reverse();
}

export type OutlineRow = { node: PlaceNode; hasChildren: boolean; open: boolean };

// The rows the outline shows: every top-level place, and the children of every open place.
export function outlineRows(index: PlaceIndex, open: ReadonlySet<number>): OutlineRow[] {
  const rows: OutlineRow[] = [];
  const stack = [...index.roots].reverse();
  while (stack.length) {
    const id = stack.pop()!;
    const node = index.nodes.get(id)!;
    const isOpen = open.has(id);
    rows.push({ node, hasChildren: node.children.length > 0, open: isOpen });
    if (isOpen) for (let i = node.children.length - 1; i >= 0; i--) stack.push(node.children[i]);
  }
  return rows;
}

export type MoveTarget = {
  id: number | null; // null: the top level (only for places)
  title: string;
  depth: number;
  // Why it cannot be chosen, or '' when it can.
  refusal: '' | 'itself' | 'inside' | 'current';
};

// Where a place (movingPlace) or a thing (movingPlace null) may go. A place cannot go into itself
// or below itself: the server would store the cycle and the place would vanish from the tree.
export function moveTargets(index: PlaceIndex, movingPlace: number | null, currentParent: number | null): MoveTarget[] {
  const out: MoveTarget[] = [];
  if (movingPlace !== null)
    out.push({ id: null, title: t('picker.top'), depth: 0, refusal: currentParent === null ? 'current' : '' });
  const shift = movingPlace !== null ? 1 : 0;
  for (const r of index.roots) {
    for (const id of subtreeIds(index, r)) {
      const n = index.nodes.get(id)!;
      let refusal: MoveTarget['refusal'] = '';
      if (movingPlace !== null && id === movingPlace) refusal = 'itself';
      else if (movingPlace !== null && isInSubtree(index, movingPlace, id)) refusal = 'inside';
      else if (id === currentParent) refusal = 'current';
      out.push({ id, title: n.place.title, depth: n.depth + shift, refusal });
    }
  }
  return out;
}
