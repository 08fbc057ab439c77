// The app's two languages. The choice comes from the browser's languages until the person picks
// one in the settings; the pick is remembered in localStorage. Every text of the app is a key of
// messages/en.ts, which messages/ru.ts must translate (the type checker holds it to every key).
import { en, type Messages } from './messages/en';
import { ru } from './messages/ru';
export { plural } from './plural';

import { formatInteger, LANGS, type Lang } from './plural';
export { LANGS, type Lang };
const KEY = 'quorvalent.lang';
const dicts: Record<Lang, Messages> = { en, ru };

// The first of the browser's languages that the app speaks, else English.
export function pickLang(stored: string | null, browser: readonly string[]): Lang {
  if (stored === 'en' || stored === 'ru') return stored;
  for (const tag of browser) {
    const base = tag.toLowerCase().split('-')[0];
    if (base === 'en' || base === 'ru') return base;
  }
  return 'en';
}

function stored(): string | null {
  try {
    return localStorage.getItem(KEY);
  } catch {
    return null;
  }
}

class Language {
  current = $state<Lang>('en');

  constructor() {
    if (typeof window === 'undefined') return;
    this.current = pickLang(stored(), navigator.languages?.length ? navigator.languages : [navigator.language ?? '']);
    document.documentElement.lang = this.current;
    window.addEventListener('storage', (e) => {
      if (e.key === KEY) this.current = pickLang(e.newValue, [this.current]);
    });
  }

  set(lang: Lang): void {
    this.current = lang;
    document.documentElement.lang = lang;
    try {
      localStorage.setItem(KEY, lang);
    } catch {
      // not remembered: the choice lasts as long as the page
    }
  }
}

export const language = new Language();

type Args<K extends keyof Messages> = Messages[K] extends (...a: infer A) => string ? A : [];

// The text of `key` in the current language; reading it inside a template follows a switch.
export function t<K extends keyof Messages>(key: K, ...args: Args<K>): string {
  const m = dicts[language.current][key] as string | ((...a: unknown[]) => string);
  return typeof m === 'function' ? m(...args) : m;
}

export function formatNumber(n: number): string {
  return formatInteger(language.current, n);
}

// A server time text ("YYYY-MM-DD HH:MM:SS", already in the browser's zone) as the language
// writes it, without the seconds: English keeps the year-first form, Russian 21.12.2026, 09:00.
export function formatTime(text: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):\d{2}$/.exec(text);
  if (!m) return text;
  if (language.current === 'en') return `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}`;
  // Russian's short date and time as Intl writes them, without making an Intl object (see plural.ts).
  return `${m[3]}.${m[2]}.${m[1]}, ${m[4]}:${m[5]}`;
}
