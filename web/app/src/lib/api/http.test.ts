import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

function token(name: string): string {
  const b64 = (o: unknown) => btoa(JSON.stringify(o)).replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');
  return `${b64({ alg: 'HS256', typ: 'JWT' })}.${b64({ name, exp: Math.floor(Date.now() / 1000) + 3600 })}.c2ln`;
}

// fetch answering one status and body, optionally after the test has done something meanwhile.
function answer(status: number, body: unknown, meanwhile?: () => void) {
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => {
      meanwhile?.();
      return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
    }),
  );
}

describe('a refused answer', () => {
  beforeEach(() => {
    vi.resetModules();
    localStorage.clear();
  });
  afterEach(() => vi.unstubAllGlobals());
  const load = async () => ({
    ...(await import('./http')),
    ...(await import('./routes')),
    session: (await import('../session.svelte')).session,
  });

  it('ends the session whose token it refused, not the one that replaced it', async () => {
    const { call, routes, session } = await load();
    session.signIn(token('alice'));
    answer(403, { error: 'Token is no longer valid' });
    await expect(call(routes.placeTree, {})).rejects.toMatchObject({ kind: 'signed-out' });
    expect(session.token).toBeNull();

    // A request sent with the old token, answered after the session signed in anew.
    session.signIn(token('alice'));
    const renewed = token('alice2');
    answer(403, { error: 'Token is no longer valid' }, () => session.signIn(renewed));
    await expect(call(routes.placeTree, {})).rejects.toMatchObject({ kind: 'signed-out' });
    expect(session.token).toBe(renewed);
    expect(localStorage.getItem('quorvalent.token')).toBe(renewed);
  });

  it('of a wrong current password keeps the session; a refused token there still ends it', async () => {
    const { call, routes, session } = await load();
    const body = { username: 'x', password: 'y', current_password: 'wrong' };
    session.signIn(token('alice'));
    answer(403, {});
    await expect(call(routes.updateUser, {}, body)).rejects.toMatchObject({ kind: 'refused' });
    expect(session.token).not.toBeNull();
    answer(403, { error: 'Token is no longer valid' });
    await expect(call(routes.updateUser, {}, body)).rejects.toMatchObject({ kind: 'signed-out' });
    expect(session.token).toBeNull();
  });
});

describe('the time zone sent with every request', () => {
  afterEach(() => {
    localStorage.clear();
    vi.restoreAllMocks();
  });

  it('is the remembered one, so that no Intl object is made on the way to the first screen', async () => {
    const own = Intl.DateTimeFormat().resolvedOptions().timeZone;
    localStorage.setItem('quorvalent.zone', 'Asia/Tokyo');
    vi.resetModules();
    const intl = vi.spyOn(Intl, 'DateTimeFormat');
    const http = await import('./http');
    expect(http.authHeaders().Timezone).toBe('Asia/Tokyo');
    expect(intl).not.toHaveBeenCalled();
    // Asked again (the page went to the background): the browser's own zone, remembered.
    http.refreshTimeZone();
    expect(http.timeZone()).toBe(own);
    expect(localStorage.getItem('quorvalent.zone')).toBe(own);
  });

  it('is asked of the browser once when none is remembered', async () => {
    vi.resetModules();
    const intl = vi.spyOn(Intl, 'DateTimeFormat');
    const http = await import('./http');
    const own = http.timeZone();
    http.timeZone();
    expect(intl).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem('quorvalent.zone')).toBe(own);
  });
});
