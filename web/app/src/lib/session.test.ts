import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A token as the server issues it; the signature does not matter to the browser.
function token(claims: Record<string, unknown>): string {
  const b64 = (o: unknown) => btoa(JSON.stringify(o)).replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');
  return `${b64({ alg: 'HS256', typ: 'JWT' })}.${b64(claims)}.c2ln`;
}
const now = () => Math.floor(Date.now() / 1000);

describe('the session', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.resetModules();
    localStorage.clear();
  });
  afterEach(() => vi.useRealTimers());
  const load = async () => (await import('./session.svelte')).session;

  it('lasts as long as the token, across a reload, and ends with a word of why', async () => {
    localStorage.setItem('quorvalent.token', token({ name: 'alice', exp: now() + 60 }));
    const s = await load();
    expect(s.user).toBe('alice');
    await vi.advanceTimersByTimeAsync(59_000);
    expect(s.token).not.toBeNull();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(s.token).toBeNull();
    expect(s.notice).toMatch(/session has ended/);
    expect(localStorage.getItem('quorvalent.token')).toBeNull();
  });

  it('keeps a token that lives longer than a timer can wait (about 25 days)', async () => {
    localStorage.setItem('quorvalent.token', token({ name: 'alice', exp: now() + 40 * 86400 }));
    const s = await load();
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.token).not.toBeNull();
  });

  it('drops an expired or unreadable stored token at start', async () => {
    localStorage.setItem('quorvalent.token', token({ name: 'alice', exp: now() - 1 }));
    expect((await load()).token).toBeNull();
    vi.resetModules();
    localStorage.setItem('quorvalent.token', 'not a token');
    expect((await load()).token).toBeNull();
  });

  it('signs out in every tab', async () => {
    const s = await load();
    s.signIn(token({ name: 'bob', exp: now() + 3600 }));
    expect(s.user).toBe('bob');
    localStorage.removeItem('quorvalent.token'); // another tab signed out
    window.dispatchEvent(new StorageEvent('storage', { key: 'quorvalent.token', newValue: null }));
    expect(s.token).toBeNull();
  });
});
