// The app's service worker: it keeps the last answers the app read (the page and its scripts, the
// tree, the things, photos and thumbnails) so that with no network the person can still browse
// and search what was there. Reads go to the network first and fall back to the kept copy; writes
// always go to the network and are never kept or queued (the app refuses them while offline).
const SHELL = 'qv-shell-v1';
const DATA = 'qv-data-v1';
const PHOTOS = 'qv-photos-v1';
// Photos are full size (about 1 MB each): the most recently seen ones are kept, the rest dropped.
const MAX_PHOTOS = 200;
const OFFLINE_HEADER = 'X-Quorvalent-Kept-Copy';

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(SHELL).then((c) => c.addAll(['/', '/manifest.json', '/favicon.svg'])).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((keys) => Promise.all(keys.filter((k) => k !== SHELL && k !== DATA && k !== PHOTOS).map((k) => caches.delete(k))))
      .then(() => self.clients.claim()),
  );
});

// Signing out forgets the kept copy: the next person on this device must not read it.
self.addEventListener('message', (event) => {
  if (event.data === 'forget') event.waitUntil(Promise.all([caches.delete(DATA), caches.delete(PHOTOS)]));
});

function kept(response) {
  const headers = new Headers(response.headers);
  headers.set(OFFLINE_HEADER, '1');
  return response.blob().then((body) => new Response(body, { status: response.status, statusText: response.statusText, headers }));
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

async function networkFirst(request, cacheName, key = request) {
  const cache = await caches.open(cacheName);
  try {
    const response = await fetch(request);
    // A 404 is kept too: for a reminder it means "none", which is worth showing offline.
    if (response.ok || response.status === 404) {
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

self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (request.method !== 'GET' || url.origin !== self.location.origin) return;
  if (url.pathname.startsWith('/api/')) {
    if (url.pathname.startsWith('/api/v1/auth/')) return;
    event.respondWith(networkFirst(request, DATA));
  } else if (url.pathname.startsWith('/files/')) {
    event.respondWith(networkFirst(request, PHOTOS));
  } else if (request.mode === 'navigate') {
    // Every address of the app is the one page with a hash.
    event.respondWith(networkFirst(request, SHELL, '/'));
  } else if (url.pathname.startsWith('/assets/') || url.pathname === '/manifest.json' || url.pathname === '/favicon.svg') {
    event.respondWith(networkFirst(request, SHELL));
  }
});
