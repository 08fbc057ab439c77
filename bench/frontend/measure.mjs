// The front-end's figures against a running server with a seeded household (bench/frontend.sh):
// the JavaScript of the first page gzipped, Lighthouse's mobile scores of the sign-in page, of
// a place page and of the Due page, and the time from navigation to that place page with all its
// things rendered.
// Prints one JSON object.
//
//   node measure.mjs   with BASE, BENCH_USER, BENCH_PASSWORD, PLACE_ID, THINGS, RUNS set
import lighthouse from 'lighthouse';
import puppeteer from 'puppeteer-core';
import { gzipSync } from 'node:zlib';
import { execFileSync } from 'node:child_process';
import { linkSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

const BASE = process.env.BASE;
const PLACE = `${BASE}/#/places/${process.env.PLACE_ID}`;
const THING = `${BASE}/#/things/${process.env.THING_ID}`;
const THINGS = Number(process.env.THINGS);
const RUNS = Number(process.env.RUNS || 15);
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
// Lighthouse's figures swing from run to run: each page is audited this many times and the run
// of median performance is kept, as Lighthouse itself advises.
const LH_RUNS = Number(process.env.LH_RUNS || 5);
// What is measured (all by default); while working on one page, the others can be left out.
const ONLY = new Set((process.env.ONLY || 'signin,home,thing,place,due,render,transfer').split(','));
const TOKEN_KEY = 'quorvalent.token';

const browser = await puppeteer.launch({
  executablePath: CHROMIUM,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run'],
});

// One photo the size that the app uploads (2560 × 1920, about 1 MB), behind every photo row.
async function placePhotos() {
  const page = await browser.newPage();
  const b64 = await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 2560;
    c.height = 1920;
    const ctx = c.getContext('2d');
    const g = ctx.createLinearGradient(0, 0, c.width, c.height);
    g.addColorStop(0, '#3b6ea5');
    g.addColorStop(0.5, '#e8c36a');
    g.addColorStop(1, '#7a3b2e');
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, c.width, c.height);
    const img = ctx.getImageData(0, 0, c.width, c.height);
    let seed = 7;
    for (let i = 0; i < img.data.length; i += 4) {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      const n = (seed % 41) - 20;
      img.data[i] += n;
      img.data[i + 1] += n;
      img.data[i + 2] += n;
    }
    ctx.putImageData(img, 0, 0);
    const blob = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.85));
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s);
  });
  await page.close();
  const photo = join(process.env.PUBLIC_DIR, 'files', '.bench-photo.jpg');
  writeFileSync(photo, Buffer.from(b64, 'base64'));
  const names = readFileSync(process.env.IMAGES, 'utf8').split('\n').filter(Boolean);
  for (const name of names) {
    const to = join(process.env.PUBLIC_DIR, name.replace(/^\//, ''));
    mkdirSync(dirname(to), { recursive: true });
    linkSync(photo, to);
  }
  // Their smaller copies, which the server makes at upload, made at once for all (else each
  // would be made on its first request).
  execFileSync(process.env.BACKUP_BIN, ['thumbnails'], { cwd: process.env.APP_DIR, stdio: 'ignore' });
  return { rows: names.length, photo_kb: Math.round(Buffer.from(b64, 'base64').length / 1024) };
}

async function token() {
  const r = await fetch(`${BASE}/api/v1/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: process.env.BENCH_USER, password: process.env.BENCH_PASSWORD }),
  });
  if (r.status !== 200) throw new Error(`sign-in failed: ${r.status}`);
  return (await r.json()).token;
}

// Signed in, and the home page opened once, as by a person who uses the app: what the app keeps
// in the browser (the remembered time zone, the cache) is there for the measured visit.
async function signedInPage() {
  const page = await browser.newPage();
  await page.goto(`${BASE}/`);
  await page.evaluate((k, t) => localStorage.setItem(k, t), TOKEN_KEY, await token());
  await page.goto(`${BASE}/#/`, { waitUntil: 'networkidle0' });
  await page.goto('about:blank');
  return page;
}

// Every script the first page loads, as the server sends it (it does not compress) and gzipped.
async function firstPageScripts() {
  const page = await browser.newPage();
  const scripts = [];
  page.on('response', async (res) => {
    if (res.request().resourceType() === 'script') scripts.push(res.buffer());
  });
  await page.goto(`${BASE}/`, { waitUntil: 'networkidle0' });
  const bodies = await Promise.all(scripts);
  await page.close();
  const raw = bodies.reduce((n, b) => n + b.length, 0);
  const gz = bodies.reduce((n, b) => n + gzipSync(b, { level: 9 }).length, 0);
  return { files: bodies.length, raw_kb: raw / 1024, gzip_kb: gz / 1024 };
}

async function auditOnce(url, page) {
  const flags = {
    output: 'json',
    logLevel: 'error',
    onlyCategories: ['performance', 'accessibility', 'best-practices'],
    // The token stays in localStorage, so the place page opens signed in.
    disableStorageReset: true,
  };
  const result = await lighthouse(url, flags, undefined, page);
  const c = result.lhr.categories;
  const a = result.lhr.audits;
  const score = (k) => Math.round(c[k].score * 100);
  return {
    performance: score('performance'),
    accessibility: score('accessibility'),
    best_practices: score('best-practices'),
    fcp_ms: Math.round(a['first-contentful-paint'].numericValue),
    lcp_ms: Math.round(a['largest-contentful-paint'].numericValue),
    tbt_ms: Math.round(a['total-blocking-time'].numericValue),
    cls: Number(a['cumulative-layout-shift'].numericValue.toFixed(3)),
    failed: Object.values(a)
      .filter((x) => x.score !== null && x.score < 1 && x.scoreDisplayMode !== 'informative' && x.scoreDisplayMode !== 'manual')
      .map((x) => x.id),
    // Audits that could not run with this chromium (their gatherer fails on its trace).
    errors: Object.values(a)
      .filter((x) => x.scoreDisplayMode === 'error')
      .map((x) => x.id),
    text_compression_kb: Math.round((a['uses-text-compression']?.details?.overallSavingsBytes ?? 0) / 1024),
    total_kb: Math.round((a['total-byte-weight']?.numericValue ?? 0) / 1024),
    // The main thread's long tasks as Lighthouse saw them (ms at its slowed CPU), the longest first.
    long_tasks: (a['long-tasks']?.details?.items ?? []).slice(0, 8).map((x) => [x.url, Math.round(x.duration)]),
  };
}

// The run of median performance of LH_RUNS (ties broken by total blocking time), with the spread.
async function audit(url, page) {
  const runs = [];
  for (let i = 0; i < LH_RUNS; i++) runs.push(await auditOnce(url, page));
  const order = [...runs].sort((x, y) => x.performance - y.performance || y.tbt_ms - x.tbt_ms);
  const median = order[Math.floor(order.length / 2)];
  return { ...median, runs: runs.length, performance_all: runs.map((r) => r.performance) };
}

// From the start of navigation (performance.now() counts from it) to the moment the place page
// shows its first screen of things, and to the moment the list holds every one of them while the
// page is scrolled to its end as soon as each part is drawn (rows are drawn as they come near the
// screen, see lib/near.ts).
async function placeRenderTimes() {
  const page = await signedInPage();
  const first = [];
  const all = [];
  for (let i = 0; i < RUNS; i++) {
    await page.goto('about:blank');
    await page.goto(PLACE);
    const t = await page.waitForFunction(
      (n) => {
        const rows = document.querySelectorAll('ul[aria-label="Things"] > li.thing-row').length;
        if (rows && !window.__firstRows) window.__firstRows = performance.now();
        if (rows >= n) return [window.__firstRows, performance.now()];
        window.scrollTo(0, document.documentElement.scrollHeight);
        return false;
      },
      { polling: 'raf', timeout: 30_000 },
      THINGS,
    );
    const [f, a] = await t.jsonValue();
    first.push(f);
    all.push(a);
  }
  await page.close();
  const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return { median_ms: Math.round(s[Math.floor(s.length / 2)]), min_ms: Math.round(s[0]), max_ms: Math.round(s[s.length - 1]) };
  };
  return { runs: RUNS, first_screen: stats(first), all_rows: stats(all) };
}

// Bytes over the network for the place page on a phone (390 × 844 at 3× density, so the largest
// copies a phone asks for), as the browser counts them (headers included): a first visit with an
// empty cache until the first screen has loaded, a second visit in the same browser, and a first
// visit scrolled slowly to the end of the list so that every lazy photo loads. The service
// worker is bypassed: it fetches through the same HTTP cache, so the network sees the same.
async function placeTransfer() {
  const tok = await token();
  const open = async () => {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
    await page.setBypassServiceWorker(true);
    await page.evaluateOnNewDocument((k, t) => localStorage.setItem(k, t), TOKEN_KEY, tok);
    const cdp = await page.createCDPSession();
    await cdp.send('Network.enable');
    const seen = { bytes: 0, requests: 0, originals: 0 };
    cdp.on('Network.loadingFinished', (e) => {
      seen.bytes += e.encodedDataLength;
      seen.requests += 1;
    });
    cdp.on('Network.requestWillBeSent', (e) => {
      const u = new URL(e.request.url);
      if (u.pathname.startsWith('/files/') && !u.searchParams.has('size')) seen.originals += 1;
    });
    return { context, page, seen };
  };
  const visit = async (page, seen) => {
    // A navigation of its own each time (the same address with another hash would not load).
    await page.goto('about:blank');
    Object.assign(seen, { bytes: 0, requests: 0, originals: 0 });
    await page.goto(PLACE, { waitUntil: 'networkidle0', timeout: 120_000 });
    // The first screen: the rows near it are drawn, the others only when scrolled to (lib/near.ts).
    await page.waitForFunction(() => document.querySelector('ul[aria-label="Things"] > li.thing-row'));
    await new Promise((r) => setTimeout(r, 500));
    return { kb: Math.round(seen.bytes / 1024), requests: seen.requests, originals: seen.originals };
  };
  const first = await open();
  const cold = await visit(first.page, first.seen);
  const second = await visit(first.page, first.seen);
  await first.context.close();

  const all = await open();
  await visit(all.page, all.seen);
  // Down a screen at a time until the end, which moves on as rows are drawn, holds every thing.
  for (let y = 0; ; y += 600) {
    const end = await all.page.evaluate(
      (to, n) => {
        window.scrollTo(0, to);
        const rows = document.querySelectorAll('ul[aria-label="Things"] > li.thing-row').length;
        return rows >= n && to + innerHeight >= document.documentElement.scrollHeight;
      },
      y,
      THINGS,
    );
    await new Promise((r) => setTimeout(r, 60));
    if (end) break;
    if (y > 10_000_000) throw new Error('the place page never drew every thing');
  }
  await all.page.waitForNetworkIdle({ idleTime: 500, timeout: 120_000 });
  const scrolled = { kb: Math.round(all.seen.bytes / 1024), requests: all.seen.requests, originals: all.seen.originals };
  await all.context.close();
  return { cold, second, scrolled };
}

const out = { photos: await placePhotos(), scripts: await firstPageScripts() };
if (ONLY.has('signin')) {
  const page = await browser.newPage();
  out.signin = await audit(`${BASE}/`, page);
  await page.close();
}
if (ONLY.has('home')) {
  const page = await signedInPage();
  out.home = await audit(`${BASE}/#/`, page);
  await page.close();
}
if (ONLY.has('thing')) {
  const page = await signedInPage();
  out.thing = await audit(THING, page);
  out.thing.photos = await page.evaluate(() => document.querySelectorAll('.gallery img').length);
  await page.close();
}
if (ONLY.has('place')) {
  const page = await signedInPage();
  out.place = await audit(PLACE, page);
  out.place.things = THINGS;
  out.place.rows_drawn = await page.evaluate(() => document.querySelectorAll('ul[aria-label="Things"] > li.thing-row').length);
  await page.close();
}
if (ONLY.has('due')) {
  // The Due page: the reminders of the seed whose date has passed, with the path of each place.
  const page = await signedInPage();
  out.due = await audit(`${BASE}/#/due`, page);
  out.due.reminders = await page.evaluate(async (k) => {
    const r = await fetch('/api/v1/things/notifications/expired', { headers: { Authorization: `Bearer ${localStorage.getItem(k)}` } });
    return (await r.json()).notifications?.length ?? 0;
  }, TOKEN_KEY);
  await page.close();
}
if (ONLY.has('render')) out.render = await placeRenderTimes();
if (ONLY.has('transfer')) {
  out.transfer = await placeTransfer();
  console.error(`transfer: ${JSON.stringify(out.transfer)}`);
}
await browser.close();
console.log(JSON.stringify(out, null, 2));
