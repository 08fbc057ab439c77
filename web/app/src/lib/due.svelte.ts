// The reminders whose date has passed (GET /api/v1/things/notifications/expired), shared by the
// Due page and the badge in the header: read at sign-in, every minute while the page is open,
// and after a reminder changed.
import type { DueReminder } from './api/bodies';
import { call } from './api/http';
import { routes } from './api/routes';

const EVERY_MS = 60_000;

class Due {
  list = $state.raw<DueReminder[] | null>(null);
  error = $state<unknown>(null);
  #timer: ReturnType<typeof setInterval> | undefined;
  #reading: Promise<void> | null = null;

  load(): Promise<void> {
    this.#reading ??= (async () => {
      try {
        this.list = (await call(routes.dueReminders, {})).notifications;
        this.error = null;
      } catch (e) {
        this.error = e;
      } finally {
        this.#reading = null;
      }
    })();
    return this.#reading;
  }

  start(): void {
    this.stop();
    void this.load();
    this.#timer = setInterval(() => void this.load(), EVERY_MS);
  }

  stop(): void {
    clearInterval(this.#timer);
    this.#timer = undefined;
    this.list = null;
    this.error = null;
  }
}

export const due = new Due();
