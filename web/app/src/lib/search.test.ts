import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { checkSearch, explain, SearchRunner, type SearchState } from './search';

describe('the search rules', () => {
  it.each([
    ['lamp', { ok: true, query: 'lamp' }],
    ['  red lamp  ', { ok: true, query: 'red lamp' }],
    ['abc', { ok: true, query: 'abc' }],
    ['лампа', { ok: true, query: 'лампа' }],
    ['AA 12', { ok: true, query: 'AA 12' }],
    ['ab', { ok: false, reason: 'short' }],
    ['  ab  ', { ok: false, reason: 'short' }], // blanks do not count
    ['   ', { ok: false, reason: 'empty' }],
    ['', { ok: false, reason: 'empty' }],
    ['head-torch', { ok: false, reason: 'characters', refused: ['-'] }],
    ['ёлка', { ok: false, reason: 'characters', refused: ['ё'] }],
    ['café', { ok: false, reason: 'characters', refused: ['é'] }],
    ['a%20b', { ok: false, reason: 'characters', refused: ['%'] }],
  ])('%j', (text, expected) => {
    expect(checkSearch(text)).toEqual(expected);
  });

  it('explains each refusal in words', () => {
    expect(explain(checkSearch('ab'))).toMatch(/at least 3/);
    expect(explain(checkSearch('head-torch'))).toMatch(/“-”/);
    expect(explain(checkSearch('ёлка'))).toMatch(/write Е or е/);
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
