// Search as you type. The server takes letters, marks and digits of any script, blanks and the
// punctuation used inside words (- ' ’ . , / & + #): three characters or more once the blanks at
// both ends are cut, one of them a letter or digit. The box checks the same rule first and says
// what to change instead of sending a text the server would refuse.

import { t } from './i18n.svelte';

const ALLOWED = /^[\p{L}\p{M}\p{N} \-'’.,/&+#]+$/u;
const ONE_ALLOWED = /[\p{L}\p{M}\p{N} \-'’.,/&+#]/u;
const WORD = /[\p{L}\p{M}\p{N}]/u;
export const MIN_LENGTH = 3;

export type SearchCheck =
  | { ok: true; query: string }
  | { ok: false; reason: 'empty' }
  | { ok: false; reason: 'short' }
  | { ok: false; reason: 'word' }
  | { ok: false; reason: 'characters'; refused: string[] };

export function checkSearch(text: string): SearchCheck {
  if (text.trim() === '') return { ok: false, reason: 'empty' };
  if (!ALLOWED.test(text)) {
    const refused = [...new Set([...text].filter((c) => !ONE_ALLOWED.test(c)))];
    return { ok: false, reason: 'characters', refused };
  }
  // The blank is the only white space allowed, so trim() cuts what the server cuts.
  const query = text.trim();
  // Characters as the server counts them: code points, not UTF-16 units.
  if ([...query].length < MIN_LENGTH) return { ok: false, reason: 'short' };
  if (!WORD.test(query)) return { ok: false, reason: 'word' };
  return { ok: true, query };
}

// What the server compares (its search_fold): lower case, ё as е, the final sigma as σ, the
// typographic apostrophe as the plain one. For the search over the kept copy when offline.
export function fold(text: string): string {
  return text.toLowerCase().replace(/ё/g, 'е').replace(/ς/g, 'σ').replace(/’/g, "'");
}

// A refused character by name when it cannot be seen (a tab, a no-break space), else itself.
function shown(c: string): string {
  const cp = c.codePointAt(0)!;
  return /[\p{L}\p{N}\p{P}\p{S}]/u.test(c) ? `“${c}”` : `U+${cp.toString(16).toUpperCase().padStart(4, '0')}`;
}

export function explain(check: SearchCheck): string {
  if (check.ok) return '';
  switch (check.reason) {
    case 'empty':
      return t('search.empty', MIN_LENGTH);
    case 'short':
      return t('search.short', MIN_LENGTH);
    case 'word':
      return t('search.word');
    case 'characters':
      return t('search.characters', check.refused.map(shown).join(', '));
  }
}

export type SearchState<T> =
  | { status: 'idle' }
  | { status: 'searching'; query: string }
  | { status: 'done'; query: string; result: T }
  | { status: 'failed'; query: string; error: unknown };

// Runs the search for the latest text after a pause in typing, with at most one request in flight:
// a text typed while a request runs waits for it and then only the newest text is sent, so the
// answers come in the order the texts were typed and a slow answer never replaces a newer one.
export class SearchRunner<T> {
  #pending: string | null = null;
  #inFlight = false;
  #timer: ReturnType<typeof setTimeout> | undefined;
  #latest = '';

  constructor(
    private readonly fetcher: (query: string) => Promise<T>,
    private readonly onState: (s: SearchState<T>) => void,
    private readonly delayMs = 250,
  ) {}

  // The box's text changed.
  set(text: string): void {
    clearTimeout(this.#timer);
    const check = checkSearch(text);
    if (!check.ok) {
      this.#pending = null;
      this.#latest = '';
      this.onState({ status: 'idle' });
      return;
    }
    if (check.query === this.#latest && this.#pending === null) return;
    this.#timer = setTimeout(() => {
      this.#pending = check.query;
      this.#latest = check.query;
      void this.#pump();
    }, this.delayMs);
  }

  // The same text again, now (a "try again").
  retry(): void {
    if (!this.#latest) return;
    this.#pending = this.#latest;
    void this.#pump();
  }

  dispose(): void {
    clearTimeout(this.#timer);
    this.#pending = null;
    this.#latest = '';
  }

  async #pump(): Promise<void> {
    if (this.#inFlight) return;
    while (this.#pending !== null) {
      const query = this.#pending;
      this.#pending = null;
      this.#inFlight = true;
      this.onState({ status: 'searching', query });
      let state: SearchState<T>;
      try {
        state = { status: 'done', query, result: await this.fetcher(query) };
      } catch (error) {
        state = { status: 'failed', query, error };
      }
      this.#inFlight = false;
      // A text changed or cleared meanwhile shows nothing of this answer; a newer text has its own.
      if (this.#latest === query) this.onState(state);
    }
  }
}
