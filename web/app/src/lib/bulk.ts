// One change applied to many things: a few requests at a time, every result counted, and the
// ones that failed kept with their error, so that the page can say exactly what happened.

export type BulkProgress = { done: number; total: number; failed: { title: string; error: unknown }[] };

export async function runAll<T extends { title: string }>(
  items: readonly T[],
  act: (item: T) => Promise<unknown>,
  onProgress: (p: BulkProgress) => void,
  parallel = 4,
): Promise<BulkProgress> {
  const p: BulkProgress = { done: 0, total: items.length, failed: [] };
  onProgress({ ...p });
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const item = items[next++];
      try {
        await act(item);
      } catch (error) {
        p.failed.push({ title: item.title, error });
      }
      p.done++;
      onProgress({ ...p, failed: [...p.failed] });
    }
  };
  await Promise.all(Array.from({ length: Math.min(parallel, items.length) }, worker));
  return p;
}
