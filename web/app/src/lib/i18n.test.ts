import { describe, expect, it } from 'vitest';
import { formatTime, language, pickLang, plural } from './i18n.svelte';
import { en } from './messages/en';
import { ru } from './messages/ru';

describe('the language', () => {
  it.each([
    [null, ['ru-RU', 'en-US'], 'ru'],
    [null, ['de-DE', 'ru'], 'ru'], // the first the app speaks
    [null, ['EN-gb'], 'en'],
    [null, ['de-DE', 'fr'], 'en'],
    [null, [], 'en'],
    ['en', ['ru-RU'], 'en'], // a choice made in the settings wins
    ['ru', ['en-US'], 'ru'],
    ['xx', ['ru-RU'], 'ru'], // a stored value that is no language is ignored
  ] as const)('stored %s, browser %j: %s', (stored, browser, lang) => {
    expect(pickLang(stored, browser)).toBe(lang);
  });

  it('counts things by the rules of each language', () => {
    const forms = { one: '# вещь', few: '# вещи', many: '# вещей', other: '# вещи' };
    expect([1, 2, 5, 11, 21, 22, 25, 111].map((n) => plural('ru', n, forms))).toEqual([
      '1 вещь',
      '2 вещи',
      '5 вещей',
      '11 вещей',
      '21 вещь',
      '22 вещи',
      '25 вещей',
      '111 вещей',
    ]);
    expect(ru['common.things'](1000)).toBe('1\u00a0000 вещей');
    expect(en['common.things'](1)).toBe('1 thing');
    expect(en['common.things'](1000)).toBe('1,000 things');
  });

  it('writes times without Intl exactly as Intl would', () => {
    const before = language.current;
    language.current = 'ru';
    const intl = new Intl.DateTimeFormat('ru', { dateStyle: 'short', timeStyle: 'short' });
    for (const [y, mo, d, h, mi] of [
      [2026, 12, 21, 9, 5],
      [2026, 1, 2, 23, 59],
      [1999, 10, 31, 0, 0],
    ]) {
      const text = `${y}-${String(mo).padStart(2, '0')}-${String(d).padStart(2, '0')} ${String(h).padStart(2, '0')}:${String(mi).padStart(2, '0')}:07`;
      expect(formatTime(text)).toBe(intl.format(new Date(y, mo - 1, d, h, mi)));
    }
    language.current = 'en';
    expect(formatTime('2026-12-21 09:05:07')).toBe('2026-12-21 09:05');
    language.current = before;
  });

  it('counts without Intl exactly as Intl would', () => {
    // The app forms whole numbers by hand, to keep Intl off the start-up path.
    const ns = [...Array.from({ length: 1300 }, (_, i) => i), 10001, 10011, 10021, 123456, -1, -2, -5];
    for (const lang of ['en', 'ru'] as const) {
      const forms = { one: 'one #', few: 'few #', many: 'many #', other: 'other #' };
      const rules = new Intl.PluralRules(lang);
      const numbers = new Intl.NumberFormat(lang);
      for (const n of ns)
        expect(plural(lang, n, forms), `${lang} ${n}`).toBe(`${rules.select(n)} ${numbers.format(n)}`);
    }
  });

  it('has every text in Russian, none left in English', () => {
    const same = Object.keys(en).filter((k) => {
      const a = en[k as keyof typeof en];
      const b = ru[k as keyof typeof ru];
      return typeof a === 'string' && a === b && k !== 'app.name';
    });
    expect(same).toEqual([]);
    expect(Object.keys(ru).sort()).toEqual(Object.keys(en).sort());
  });
});
