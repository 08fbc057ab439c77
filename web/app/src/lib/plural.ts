// Numbers in words for the app's languages (used by the message files, so it imports none).
export const LANGS = ['en', 'ru'] as const;
export type Lang = (typeof LANGS)[number];

export type PluralForms = { one: string; few?: string; many?: string; other: string };

// The form of a word for the number n by the language's rules (Russian has three); '#' is n.
export function plural(lang: Lang, n: number, forms: PluralForms): string {
  const rule = new Intl.PluralRules(lang).select(n) as keyof PluralForms;
  return (forms[rule] ?? forms.other).replace('#', new Intl.NumberFormat(lang).format(n));
}
