import { afterEach, describe, expect, it, vi } from 'vitest';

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
