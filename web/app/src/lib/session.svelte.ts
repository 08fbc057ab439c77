// Who is signed in. The token lives in localStorage so that a bookmark or a second tab opens
// signed in for the token's whole lifetime (see README, "The web app"); it is dropped when it
// expires, when the server refuses it, and on sign-out, in every open tab, and the kept copy of
// what the session read goes with it.

import { t } from './i18n.svelte';
import { forgetKept } from './offline';

const KEY = 'quorvalent.token';
// setTimeout fires at once for delays above 2^31-1 ms, so long lifetimes are waited for in steps.
const MAX_TIMER_MS = 2_147_483_647;

export type Claims = { name: string; exp: number | null };

// The token's payload, read without checking the signature: only the server can judge a token; the
// browser uses the claims to greet the person and to know when the token runs out.
export function readClaims(token: string): Claims | null {
  const part = token.split('.')[1];
  if (!part) return null;
  try {
    const b64 = part.replace(/-/g, '+').replace(/_/g, '/');
    const bytes = Uint8Array.from(atob(b64 + '='.repeat((4 - (b64.length % 4)) % 4)), (c) => c.charCodeAt(0));
    const payload: unknown = JSON.parse(new TextDecoder().decode(bytes));
    if (typeof payload !== 'object' || payload === null) return null;
    const p = payload as Record<string, unknown>;
    return {
      name: typeof p.name === 'string' ? p.name : '',
      exp: typeof p.exp === 'number' && Number.isFinite(p.exp) ? p.exp : null,
    };
  } catch {
    return null;
  }
}

class Session {
  token = $state<string | null>(null);
  user = $state('');
  // Why the sign-in form is shown again, in words; empty on a first visit or after signing out.
  notice = $state('');
  #timer: ReturnType<typeof setTimeout> | undefined;

  constructor() {
    if (typeof window === 'undefined') return;
    this.#adopt(readStored());
    window.addEventListener('storage', (e) => {
      if (e.key === KEY || e.key === null) this.#adopt(readStored());
    });
  }

  signIn(token: string): void {
    this.notice = '';
    try {
      localStorage.setItem(KEY, token);
    } catch {
      // Storage may be full or switched off: the session then lasts as long as the page.
    }
    this.#adopt(token);
  }

  signOut(): void {
    this.notice = '';
    this.#drop();
  }

  // The server refused the token, or it ran out.
  expire(): void {
    if (this.token === null) return;
    this.notice = t('session.ended');
    this.#drop();
  }

  #drop(): void {
    try {
      localStorage.removeItem(KEY);
    } catch {
      // nothing stored
    }
    this.#adopt(null);
  }

  #adopt(token: string | null): void {
    clearTimeout(this.#timer);
    const claims = token ? readClaims(token) : null;
    if (!token || !claims) {
      this.token = null;
      this.user = '';
      // However the session ended (signed out, run out, refused, dropped in another tab, or the
      // page opened without one): what it read leaves this device's kept copy.
      forgetKept();
      return;
    }
    if (claims.exp !== null && claims.exp * 1000 <= Date.now()) {
      this.token = token; // so that expire() explains why the form is back
      this.expire();
      return;
    }
    this.token = token;
    this.user = claims.name;
    if (claims.exp !== null) this.#watch(claims.exp * 1000);
  }

  #watch(expiresAt: number): void {
    const wait = Math.min(Math.max(expiresAt - Date.now(), 0), MAX_TIMER_MS);
    this.#timer = setTimeout(() => {
      if (Date.now() >= expiresAt) this.expire();
      else this.#watch(expiresAt);
    }, wait);
  }
}

function readStored(): string | null {
  try {
    return localStorage.getItem(KEY);
  } catch {
    return null;
  }
}

export const session = new Session();
