// Changes that can be taken back for a few seconds: deleting things, marking a reminder done. The
// change is sent only when its time has passed or the page is left (closed, hidden, signed out);
// until then the pages hide what it takes away, and Undo forgets it without a word to the server.
import { SvelteSet } from 'svelte/reactivity';

export const UNDO_MS = 6_000;

export type Change = {
  // What is said while it waits ("“Vase” deleted") and when it failed.
  text: string;
  // Thing ids that the pages hide while the change waits (deleted things).
  things?: readonly number[];
  // Thing ids whose reminder the Due list hides while the change waits.
  reminders?: readonly number[];
  // Sends the change; resolves with the text of what failed, or '' when all went through.
  send: () => Promise<string>;
  // After the change was sent (whether or not all of it went through): read the lists again;
  // what the change hid shows again once this is done.
  after?: () => Promise<unknown> | void;
};

export type Waiting = Change & { id: number; failed?: string };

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
    this.items = [...this.items, { ...change, id }];
    for (const t of change.things ?? []) this.hiddenThings.add(t);
    for (const r of change.reminders ?? []) this.hiddenReminders.add(r);
    this.#timers.set(id, setTimeout(() => void this.send(id), this.ms));
    return id;
  }

  // Takes the change back: nothing was sent, and what it hid shows again.
  undo(id: number): void {
    const item = this.#take(id);
    if (item) this.#unhide(item);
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
