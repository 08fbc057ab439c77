// Changes that can be taken back for a few seconds: deleting things, marking a reminder done. The
// change is sent only when its time has passed or the page is left (closed, hidden, signed out);
// until then the pages hide what it takes away, and Undo forgets it without a word to the server.
// A waiting change is also written down (its DELETE addresses, in localStorage): if the page was
// gone before its request got out, the app sends it when it next opens, so a delete once asked
// for is never lost.
import { SvelteSet } from 'svelte/reactivity';

export const UNDO_MS = 6_000;
const KEY = 'quorvalent.waiting';
// Only these are ever sent from what is written down: a thing, or the reminder of a thing.
const DELETABLE = /^\/api\/v1\/things\/(notifications\/)?[1-9][0-9]{0,15}$/;

type Written = { key: string; paths: string[]; dueAt: number };

function readWritten(): Written[] {
  try {
    const v: unknown = JSON.parse(localStorage.getItem(KEY) ?? '[]');
    if (!Array.isArray(v)) return [];
    return v.filter(
      (w): w is Written =>
        !!w &&
        typeof w.key === 'string' &&
        typeof w.dueAt === 'number' &&
        Array.isArray(w.paths) &&
        w.paths.every((p: unknown) => typeof p === 'string' && DELETABLE.test(p)),
    );
  } catch {
    return [];
  }
}
function write(list: Written[]): void {
  try {
    if (list.length) localStorage.setItem(KEY, JSON.stringify(list));
    else localStorage.removeItem(KEY);
  } catch {
    // not written down: the change still goes at its time or as the page goes
  }
}

export type Change = {
  // What is said while it waits ("“Vase” deleted") and when it failed.
  text: string;
  // Thing ids that the pages hide while the change waits (deleted things).
  things?: readonly number[];
  // Thing ids whose reminder the Due list hides while the change waits.
  reminders?: readonly number[];
  // Sends the change; resolves with the text of what failed, or '' when all went through.
  send: () => Promise<string>;
  // The DELETE addresses that make the change, written down while it waits.
  paths?: readonly string[];
  // After the change was sent (whether or not all of it went through): read the lists again;
  // what the change hid shows again once this is done.
  after?: () => Promise<unknown> | void;
};

export type Waiting = Change & { id: number; failed?: string; key?: string };

export class Undo {
  // Waiting changes and failures still to be read, newest last.
  items = $state.raw<Waiting[]>([]);
  readonly hiddenThings = new SvelteSet<number>();
  readonly hiddenReminders = new SvelteSet<number>();
  #timers = new Map<number, ReturnType<typeof setTimeout>>();
  #next = 1;

  constructor(readonly ms = UNDO_MS) {}

  add(change: Change): number {
    const id = this.#next++;
    const key = change.paths?.length ? `${Date.now()}-${id}-${Math.random().toString(36).slice(2)}` : undefined;
    if (key) write([...readWritten(), { key, paths: [...change.paths!], dueAt: Date.now() + this.ms }]);
    this.items = [...this.items, { ...change, id, key }];
    for (const t of change.things ?? []) this.hiddenThings.add(t);
    for (const r of change.reminders ?? []) this.hiddenReminders.add(r);
    this.#timers.set(
      id,
      setTimeout(() => void this.send(id), this.ms),
    );
    return id;
  }

  // Takes the change back: nothing was sent, and what it hid shows again.
  undo(id: number): void {
    const item = this.#take(id);
    if (!item) return;
    this.#unwrite(item);
    this.#unhide(item);
  }

  // Sends what an earlier page wrote down and did not get to send, once its time has passed
  // (until then its own page may still take it back). `remove` sends one DELETE and says whether
  // the server answered it; what got no answer stays written down for the next time.
  async replay(remove: (path: string) => Promise<boolean>, now = Date.now()): Promise<number> {
    let answered = 0;
    const mine = new Set(this.items.map((i) => i.key));
    for (const w of readWritten()) {
      if (mine.has(w.key) || w.dueAt > now) continue;
      const left: string[] = [];
      for (const p of w.paths) if (!(await remove(p).catch(() => false))) left.push(p);
      answered += w.paths.length - left.length;
      write(readWritten().flatMap((x) => (x.key !== w.key ? [x] : left.length ? [{ ...x, paths: left }] : [])));
    }
    return answered;
  }

  #unwrite(item: Waiting): void {
    if (item.key) write(readWritten().filter((w) => w.key !== item.key));
  }

  // Sends every waiting change now (the page is being left).
  flush(): Promise<void> {
    return Promise.all([...this.#timers.keys()].map((id) => this.send(id))).then(() => undefined);
  }

  // A failure that has been read.
  dismiss(id: number): void {
    this.items = this.items.filter((i) => i.id !== id);
  }

  async send(id: number): Promise<void> {
    const item = this.#take(id, true);
    if (!item) return;
    let failed: string;
    try {
      failed = await item.send();
    } catch (e) {
      failed = e instanceof Error ? e.message : String(e);
    }
    this.#unwrite(item);
    if (failed) this.items = [...this.items, { ...item, failed }];
    try {
      await item.after?.();
    } finally {
      this.#unhide(item);
    }
  }

  // Stops the timer and takes the change off the waiting list; null when it is not waiting.
  #take(id: number, keepHidden = false): Waiting | null {
    const timer = this.#timers.get(id);
    if (timer === undefined) return null;
    clearTimeout(timer);
    this.#timers.delete(id);
    const item = this.items.find((i) => i.id === id)!;
    this.items = this.items.filter((i) => i.id !== id);
    if (!keepHidden) this.#unhide(item);
    return item;
  }

  #unhide(item: Waiting): void {
    for (const t of item.things ?? []) this.hiddenThings.delete(t);
    for (const r of item.reminders ?? []) this.hiddenReminders.delete(r);
  }
}

export const undo = new Undo();
