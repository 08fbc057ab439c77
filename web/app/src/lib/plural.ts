// Numbers in words for the app's languages (used by the message files, so it imports none).
export const LANGS = ['en', 'ru'] as const;
export type Lang = (typeof LANGS)[number];

export type PluralForms = { one: string; few?: string; many?: string; other: string };

// The form of a word for the number n by the language's rules (Russian has three); '#' is n.
export function plural(lang: Lang, n: number, forms: PluralForms): string {
  const rule = (Number.isSafeInteger(n) ? integerRule(lang, n) : rules(lang).select(n)) as keyof PluralForms;
  return (forms[rule] ?? forms.other).replace('#', formatInteger(lang, n));
}

// Whole numbers, which is all the app counts, without Intl: making the first Intl object loads
// the browser's locale data, which cost a slow phone up to a third of a second on start (the
// header's count of due reminders). These are the CLDR integer rules of both languages.
function integerRule(lang: Lang, n: number): keyof PluralForms {
  const a = Math.abs(n);
  if (lang === 'en') return a === 1 ? 'one' : 'other';
  const d = a % 10;
  const h = a % 100;
  if (d === 1 && h !== 11) return 'one';
  if (d >= 2 && d <= 4 && (h < 12 || h > 14)) return 'few';
  return 'many';
}

// Below 1000 neither language groups digits, so the digits are the formatted number.
export function formatInteger(lang: Lang, n: number): string {
  return Number.isSafeInteger(n) && Math.abs(n) < 1000 ? String(n) : numbers(lang).format(n);
}

// Made once per language: a new Intl object costs far more than a use of one, and a list of
// places asks for hundreds.
const made = new Map<string, Intl.PluralRules | Intl.NumberFormat>();
function once<T extends Intl.PluralRules | Intl.NumberFormat>(key: string, make: () => T): T {
  let v = made.get(key);
  if (!v) made.set(key, (v = make()));
  return v as T;
}
export const rules = (lang: Lang) => once(`p:${lang}`, () => new Intl.PluralRules(lang));
export const numbers = (lang: Lang) => once(`n:${lang}`, () => new Intl.NumberFormat(lang));
