// The app's service worker: it keeps the app's own files from the moment it is installed, and the
// last answers the app read (the tree, the things, photos and thumbnails), so that with no network
// the person can still open the app, browse and search what was there. Reads go to the network
// first and fall back to the kept copy; writes always go to the network and are never kept or
// queued (the app refuses them while offline).
//
// The build (vite.config.ts) writes this file into web/public with the list of the built files and
// a version made from them: each build is a new worker, which keeps its own files and drops the
// previous build's.
const VERSION = '__VERSION__';
const APP_FILES = [
  '/',
  '/manifest.json',
  '/favicon.svg',
  ...'__APP_FILES__'.split(',').filter((f) => f.startsWith('/')),
];
const SHELL = `qv-shell-${VERSION}`;
const DATA = 'qv-data-v1';
const PHOTOS = 'qv-photos-v1';
// Photos are full size (about 1 MB each): the most recently seen ones are kept, the rest dropped.
const MAX_PHOTOS = 200;
const OFFLINE_HEADER = 'X-Quorvalent-Kept-Copy';

self.addEventListener('install', (event) => {
  // Fetched past the browser's HTTP cache: what is kept must be this build's files.
  event.waitUntil(
    caches
      .open(SHELL)
      .then((c) => c.addAll(APP_FILES.map((f) => new Request(f, { cache: 'reload' }))))
      .then(() => self.skipWaiting()),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((keys) =>
        Promise.all(keys.filter((k) => k !== SHELL && k !== DATA && k !== PHOTOS).map((k) => caches.delete(k))),
      )
      .then(() => self.clients.claim()),
  );
});

// What the session read: gone whenever the session ends, so the next person on this device
// cannot read it.
function forget() {
  return Promise.all([caches.delete(DATA), caches.delete(PHOTOS)]);
}

self.addEventListener('message', (event) => {
  if (event.data === 'forget') event.waitUntil(forget());
});

function kept(response) {
  const headers = new Headers(response.headers);
  headers.set(OFFLINE_HEADER, '1');
  return response
    .blob()
    .then((body) => new Response(body, { status: response.status, statusText: response.statusText, headers }));
}

let trimming = null;
function trimPhotos() {
  trimming ??= (async () => {
    const cache = await caches.open(PHOTOS);
    const keys = await cache.keys(); // in the order they were put
    await Promise.all(keys.slice(0, Math.max(0, keys.length - MAX_PHOTOS)).map((k) => cache.delete(k)));
    trimming = null;
  })();
  return trimming;
}

// A bearer token that has not run out by its own claim. The server alone judges a token; this
// only keeps the copy from answering a request that no session stands behind.
function liveToken(request) {
  const m = /^Bearer ([\w-]+)\.([\w-]+)\.([\w-]+)$/.exec(request.headers.get('Authorization') ?? '');
  if (!m) return false;
  try {
    const b64 = m[2].replace(/-/g, '+').replace(/_/g, '/');
    const claims = JSON.parse(atob(b64 + '='.repeat((4 - (b64.length % 4)) % 4)));
    return typeof claims.exp !== 'number' || claims.exp * 1000 > Date.now();
  } catch {
    return false;
  }
}

async function networkFirst(request, cacheName, key = request, keep = (r) => r.ok) {
  const cache = await caches.open(cacheName);
  try {
    const response = await fetch(request);
    if (keep(response)) {
      if (cacheName === PHOTOS) await cache.delete(key); // seen again: now the newest
      await cache.put(key, response.clone());
      if (cacheName === PHOTOS) void trimPhotos();
    }
    return response;
  } catch (error) {
    const copy = await cache.match(key);
    if (copy) return kept(copy);
    throw error;
  }
}

async function api(request) {
  // A 404 is kept too: for a reminder it means "none", which is worth showing offline.
  const response = await networkFirst(request, DATA, request, (r) => r.ok || r.status === 404);
  // The server refused the token: the session is over, and what it read goes with it.
  if (response.status === 401 || response.status === 403) await forget();
  return response;
}

// Only the app's own page, as the server answers it for `/`, is kept as the page of every app
// address: a 404, the API's page or an error page must never take its place.
const isAppPage = (r) =>
  r.status === 200 && !r.redirected && (r.headers.get('Content-Type') ?? '').startsWith('text/html');

self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (request.method !== 'GET' || url.origin !== self.location.origin) return;
  if (url.pathname.startsWith('/api/')) {
    if (url.pathname.startsWith('/api/v1/auth/')) return;
    // Without a live token the browser asks the server alone: the copy answers only a session.
    if (!liveToken(request)) return;
    event.respondWith(api(request));
  } else if (url.pathname.startsWith('/files/')) {
    event.respondWith(networkFirst(request, PHOTOS));
  } else if (request.mode === 'navigate') {
    // Every address of the app is the one page with a hash; any other page is the server's alone.
    if (url.pathname === '/' || url.pathname === '/index.html')
      event.respondWith(networkFirst(request, SHELL, '/', isAppPage));
  } else if (url.pathname.startsWith('/assets/') || APP_FILES.includes(url.pathname)) {
    event.respondWith(networkFirst(request, SHELL));
  }
});
