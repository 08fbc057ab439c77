// The place tree that every page shares (breadcrumbs, the outline, the move picker, place names of
// things), read once and again after each change, and the things counted per subtree.
import { call } from './api/http';
import { routes } from './api/routes';
import { indexTree, type PlaceIndex } from './tree';

class Places {
  // Raw state: the data is replaced as a whole, never changed in place, and a deep proxy over
  // a thousand places would cost every read.
  index = $state.raw<PlaceIndex | null>(null);
  error = $state<unknown>(null);
  counts = $state.raw<Map<number, number> | null>(null);
  countsError = $state<unknown>(null);
  // Things per tag, from the same answers as the counts.
  tagUse = $state.raw<Map<number, number> | null>(null);
  #loading: Promise<void> | null = null;
  #countsFor: PlaceIndex | null = null;
  #counting: Promise<void> | null = null;
  // Moved on by every change: counts asked for before it are not used.
  #generation = 0;

  // The tree, read when there is none yet (or `fresh`); resolves once it is there or failed.
  load(fresh = false): Promise<void> {
    if (this.#loading) return this.#loading;
    if (this.index && !fresh) return Promise.resolve();
    this.#loading = (async () => {
      try {
        const tree = await call(routes.placeTree, {});
        this.index = indexTree(tree.places);
        this.error = null;
      } catch (e) {
        this.error = e;
      } finally {
        this.#loading = null;
      }
    })();
    return this.#loading;
  }

  // After a place or thing was added, changed, moved or deleted.
  async changed(): Promise<void> {
    this.counts = null;
    this.tagUse = null;
    this.recount();
    await this.load(true);
  }

  // The counts again on their next use (a tag was put on or taken off a thing).
  recount(): void {
    this.#countsFor = null;
    this.#counting = null;
    this.#generation++;
  }

  // Things per subtree and per tag, all in one small answer: no thing is read to count it. Without
  // a tree yet, the tree is read beside them: a page that shows both waits for one answer, not two
  // in a row.
  loadCounts(): Promise<void> {
    if (this.#counting) return this.#counting;
    if (this.index && this.#countsFor === this.index) return Promise.resolve();
    this.countsError = null;
    return (this.#counting = this.#count(this.#generation));
  }

  async #count(generation: number): Promise<void> {
    try {
      const [r] = await Promise.all([call(routes.counts, {}), this.load()]);
      const index = this.index;
      // Changed meanwhile, or no tree (its error is shown): these counts are not used.
      if (generation !== this.#generation || !index) return;
      const counts = new Map<number, number>();
      for (const id of index.nodes.keys()) counts.set(id, 0);
      for (const p of r.places) if (counts.has(p.place_id)) counts.set(p.place_id, p.subtree_things);
      this.#countsFor = index;
      this.counts = counts;
      this.tagUse = new Map(r.tags.map((g) => [g.tag_id, g.things]));
    } catch (e) {
      if (generation === this.#generation) this.countsError = e;
    } finally {
      // A change meanwhile has let go of this reading already, and may have started another.
      if (generation === this.#generation) this.#counting = null;
    }
  }

  title(id: number): string {
    return this.index?.nodes.get(id)?.place.title ?? '';
  }

  reset(): void {
    this.index = null;
    this.counts = null;
    this.tagUse = null;
    this.recount();
    this.error = null;
  }
}

export const places = new Places();
