import { describe, expect, it } from 'vitest';
import { runAll, type BulkProgress } from './bulk';

describe('a change of many things', () => {
  it('does every item once, a few at a time, and reports each failure with its title', async () => {
    const items = Array.from({ length: 20 }, (_, i) => ({ title: `thing ${i}` }));
    let running = 0;
    let most = 0;
    const seen: string[] = [];
    const steps: BulkProgress[] = [];
    const result = await runAll(
      items,
      async (it) => {
        running++;
        most = Math.max(most, running);
        await new Promise((r) => setTimeout(r, 1));
        running--;
        seen.push(it.title);
        if (it.title === 'thing 7' || it.title === 'thing 13') throw new Error('refused');
      },
      (p) => steps.push(p),
    );
    expect(seen.sort()).toEqual(items.map((i) => i.title).sort());
    expect(most).toBe(4);
    expect(result.done).toBe(20);
    expect(result.failed.map((f) => f.title).sort()).toEqual(['thing 13', 'thing 7']);
    expect(steps.map((s) => s.done)).toEqual(Array.from({ length: 21 }, (_, i) => i));
    expect(steps.at(-1)!.failed).toHaveLength(2);
  });

  it('reports nothing to do as done', async () => {
    const steps: BulkProgress[] = [];
    expect(
      await runAll(
        [],
        async () => {},
        (p) => steps.push(p),
      ),
    ).toEqual({ done: 0, total: 0, failed: [] });
    expect(steps).toHaveLength(1);
  });
});
