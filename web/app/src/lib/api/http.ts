// The one way the app talks to the server: JSON over fetch with the bearer token and the browser's
// time zone, and every failure turned into an ApiError that pages can explain in words.
import { session } from '../session.svelte';
import { connection } from '../connection.svelte';
import { KEPT_HEADER } from '../offline';
import type { Body, BodyName, ValidationFailure } from './bodies';
import type { Route } from './routes';

export type ErrorKind =
  | 'offline' // no answer at all
  | 'read-only' // a change asked for while the browser is offline: not sent
  | 'signed-out' // the token was refused; the sign-in form is back
  | 'refused' // 403 of the sign-in: wrong name or password
  | 'not-found'
  | 'invalid' // 400: the server did not accept the input
  | 'too-large' // 413: the body is over the server's limit
  | 'server'; // 5xx or an answer that is not what the API sends

export class ApiError extends Error {
  constructor(
    readonly kind: ErrorKind,
    readonly status: number,
    // The server's own text, if any: for the developer console, never for the page.
    readonly detail: string = '',
    readonly failures: ValidationFailure[] = [],
  ) {
    super(`${kind} (${status})${detail ? ': ' + detail : ''}`);
    this.name = 'ApiError';
  }
}

// Times in answers are shown in the browser's own zone. Only Intl knows it, and the first Intl
// object of a page loads the browser's locale data (a third of a second on a slow phone), so the
// zone is remembered: a start takes the remembered one, and the browser is asked only by the very
// first request of this browser and whenever the page goes to the background (a phone that
// travelled), not on the way to the first screen of a returning visit.
const ZONE_KEY = 'quorvalent.zone';
let zone: string | null = null;

function browserZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

function keptZone(): string | null {
  try {
    return localStorage.getItem(ZONE_KEY);
  } catch {
    return null;
  }
}

// Asks the browser and remembers its answer for the next start.
export function refreshTimeZone(): void {
  zone = browserZone();
  try {
    localStorage.setItem(ZONE_KEY, zone);
  } catch {
    // private mode: asked again on every start
  }
}

export function timeZone(): string {
  if (zone === null) {
    zone = keptZone();
    if (zone === null) refreshTimeZone();
  }
  return zone!;
}

export function authHeaders(): Record<string, string> {
  const h: Record<string, string> = { Timezone: timeZone() };
  if (session.token) h.Authorization = `Bearer ${session.token}`;
  return h;
}

// Classifies an answer that is not 200. `signingIn` marks the sign-in call, whose 403 means a wrong
// password and not a refused token; `checksPassword` a call whose 403 without a text means the same.
// `sentToken` is the token the request carried: a refusal of a token that the session has replaced
// meanwhile (a change of password signs in anew, and every earlier token is refused) ends nothing.
export function errorFor(
  status: number,
  data: unknown,
  signingIn = false,
  checksPassword = false,
  sentToken: string | null = session.token,
): ApiError {
  const text = data && typeof data === 'object' && 'error' in data ? String((data as { error: unknown }).error) : '';
  if (status === 403 || status === 401) {
    if (signingIn || (checksPassword && status === 403 && !text)) return new ApiError('refused', status, text);
    if (sentToken === session.token) session.expire();
    return new ApiError('signed-out', status, text);
  }
  if (status === 404) return new ApiError('not-found', status, text);
  if (status === 413) return new ApiError('too-large', status, text);
  if (status === 400)
    return new ApiError('invalid', status, text, Array.isArray(data) ? (data as ValidationFailure[]) : []);
  return new ApiError('server', status, text);
}

type PathParams<P extends string> = P extends `${string}{${infer K}}${infer Rest}`
  ? { [k in K]: number | string } & PathParams<Rest>
  : unknown;

export function fillPath(path: string, params: Record<string, number | string>): string {
  return path.replace(/\{(\w+)\}/g, (_, k: string) => {
    if (!(k in params)) throw new Error(`missing path parameter ${k}`);
    return encodeURIComponent(String(params[k]));
  });
}

// A DELETE that an earlier page wrote down and did not get to send (lib/undo.svelte.ts): true
// once the server answered it (a thing or reminder gone already answers 400 or 404, which is as
// good); false when it should be tried again another time.
export async function sendWrittenDelete(path: string): Promise<boolean> {
  if (!session.token || !connection.online) return false;
  try {
    const res = await fetch(path, { method: 'DELETE', headers: authHeaders(), keepalive: true });
    if (res.status === 401 || res.status === 403) errorFor(res.status, null);
    return res.status < 500 && res.status !== 401 && res.status !== 403;
  } catch {
    return false;
  }
}

type RequestOf<R extends Route> = R['request'] extends BodyName ? Body<R['request']> : undefined;

export async function call<R extends Route>(
  route: R,
  params: PathParams<R['path']> & Record<string, number | string>,
  ...body: R['request'] extends BodyName ? [RequestOf<R>] : []
): Promise<Body<R['response']>> {
  // Offline, the page shows the kept copy: a change is refused here, never queued for later.
  if (route.method !== 'GET' && !('signIn' in route) && !connection.online) throw new ApiError('read-only', 0);
  const sentToken = session.token;
  const headers = authHeaders();
  // A delete may be sent as the page is left (the end of its undo time): it outlives the page.
  const init: RequestInit = { method: route.method, headers, keepalive: route.method === 'DELETE' };
  if (body.length) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body[0]);
  }
  let res: Response;
  try {
    res = await fetch(fillPath(route.path, params), init);
  } catch (e) {
    throw new ApiError('offline', 0, String(e));
  }
  let data: unknown = null;
  try {
    const text = await res.text();
    data = text ? JSON.parse(text) : null;
  } catch {
    data = null;
  }
  if (route.method === 'GET') connection.kept = res.headers.get(KEPT_HEADER) === '1';
  if (!res.ok)
    throw errorFor(
      res.status,
      data,
      'signIn' in route && route.signIn === true,
      'checksPassword' in route && route.checksPassword === true,
      sentToken,
    );
  if (data === null || typeof data !== 'object') throw new ApiError('server', res.status, 'the answer is not JSON');
  return data as Body<R['response']>;
}
