import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { checkSearch, explain, fold, SearchRunner, type SearchState } from './search';

describe('the search rules', () => {
  it.each([
    ['lamp', { ok: true, query: 'lamp' }],
    ['  red lamp  ', { ok: true, query: 'red lamp' }],
    ['abc', { ok: true, query: 'abc' }],
    ['лампа', { ok: true, query: 'лампа' }],
    ['AA 12', { ok: true, query: 'AA 12' }],
    // Taken now: ё, punctuation inside words, accents, other scripts, combining marks.
    ['ёлка', { ok: true, query: 'ёлка' }],
    ['head-torch', { ok: true, query: 'head-torch' }],
    ['USB-C', { ok: true, query: 'USB-C' }],
    ['café', { ok: true, query: 'café' }],
    ['cafe\u0301', { ok: true, query: 'cafe\u0301' }],
    ['φάρος', { ok: true, query: 'φάρος' }],
    ["O’Neil's 1/2, #7 & +", { ok: true, query: "O’Neil's 1/2, #7 & +" }],
    ['a.b', { ok: true, query: 'a.b' }],
    ['日本語', { ok: true, query: '日本語' }],
    ['😀ab', { ok: false, reason: 'characters', refused: ['😀'] }],
    // Three characters counted as the server counts them, with a letter or digit among them.
    ['ab', { ok: false, reason: 'short' }],
    ['  ab  ', { ok: false, reason: 'short' }], // blanks do not count
    ['C#', { ok: false, reason: 'short' }],
    ['𝒜𝒜', { ok: false, reason: 'short' }], // two characters in four UTF-16 units
    ['---', { ok: false, reason: 'word' }],
    ['. .', { ok: false, reason: 'word' }],
    ['   ', { ok: false, reason: 'empty' }],
    ['', { ok: false, reason: 'empty' }],
    // Still refused: what would be a wildcard, controls, other signs.
    ['a%20b', { ok: false, reason: 'characters', refused: ['%'] }],
    ['l_mp', { ok: false, reason: 'characters', refused: ['_'] }],
    ['red\tlamp', { ok: false, reason: 'characters', refused: ['\t'] }],
    ['a\u00a0b c', { ok: false, reason: 'characters', refused: ['\u00a0'] }],
    ['<b>;', { ok: false, reason: 'characters', refused: ['<', '>', ';'] }],
  ])('%j', (text, expected) => {
    expect(checkSearch(text)).toEqual(expected);
  });

  it('explains each refusal in words, naming invisible characters by code', () => {
    expect(explain(checkSearch('ab'))).toMatch(/at least 3/);
    expect(explain(checkSearch('---'))).toMatch(/letter or digit/);
    expect(explain(checkSearch('a%b'))).toMatch(/“%”/);
    expect(explain(checkSearch('red\tlamp'))).toMatch(/U\+0009/);
    expect(explain(checkSearch('a\u00a0bc'))).toMatch(/U\+00A0/);
  });
});

describe('the folding of the search over the kept copy', () => {
  it.each([
    ['ЁЛКА', 'елка'],
    ['Копчёная', 'копченая'],
    ['ΦΆΡΟΣ', 'φάροσ'],
    ['φάρος', 'φάροσ'], // the final sigma as the capital folds
    ['O’Neil', "o'neil"],
    ['CAFÉ', 'café'], // accents stay
    ['USB-C', 'usb-c'],
  ])('%j folds to %j', (text, folded) => {
    expect(fold(text)).toBe(folded);
  });
});

describe('search as you type', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // A server whose answers the test releases one by one.
  function server() {
    const calls: { query: string; answer: (v: string[]) => void; fail: (e: unknown) => void }[] = [];
    let inFlight = 0;
    let most = 0;
    const fetcher = (query: string) =>
      new Promise<string[]>((resolve, reject) => {
        inFlight++;
        most = Math.max(most, inFlight);
        const done = () => inFlight--;
        calls.push({ query, answer: (v) => (done(), resolve(v)), fail: (e) => (done(), reject(e)) });
      });
    return { calls, fetcher, most: () => most };
  }

  function runner() {
    const s = server();
    const states: SearchState<string[]>[] = [];
    const r = new SearchRunner(s.fetcher, (st) => states.push(st), 250);
    return { s, states, r };
  }

  it('waits for a pause in typing and sends the text once', async () => {
    const { s, r } = runner();
    for (const t of ['l', 'la', 'lam', 'lamp']) {
      r.set(t);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(s.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(250);
    expect(s.calls.map((c) => c.query)).toEqual(['lamp']);
  });

  it('keeps one request in flight and then sends only the newest text, answers in order', async () => {
    const { s, states, r } = runner();
    r.set('lam');
    await vi.advanceTimersByTimeAsync(250);
    r.set('lamp');
    await vi.advanceTimersByTimeAsync(250);
    r.set('lamps');
    await vi.advanceTimersByTimeAsync(250);
    expect(s.calls.map((c) => c.query)).toEqual(['lam']); // the others wait
    s.calls[0].answer(['old']);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.calls.map((c) => c.query)).toEqual(['lam', 'lamps']); // "lamp" was overtaken
    s.calls[1].answer(['new']);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.most()).toBe(1);
    const done = states.filter((x) => x.status === 'done');
    expect(done).toEqual([{ status: 'done', query: 'lamps', result: ['new'] }]);
  });

  it('shows nothing of an answer to a text that was cleared meanwhile', async () => {
    const { s, states, r } = runner();
    r.set('lamp');
    await vi.advanceTimersByTimeAsync(250);
    r.set('la');
    s.calls[0].answer(['late']);
    await vi.advanceTimersByTimeAsync(300);
    expect(states.at(-1)).toEqual({ status: 'idle' });
    expect(s.calls).toHaveLength(1);
  });

  it('reports a failure and tries the same text again on request', async () => {
    const { s, states, r } = runner();
    r.set('lamp');
    await vi.advanceTimersByTimeAsync(250);
    s.calls[0].fail(new Error('offline'));
    await vi.advanceTimersByTimeAsync(0);
    expect(states.at(-1)).toMatchObject({ status: 'failed', query: 'lamp' });
    r.retry();
    expect(s.calls.map((c) => c.query)).toEqual(['lamp', 'lamp']);
  });
});
