// The "Front-end" section of bench/RESULTS.md from the figures of measure.mjs (RESULT).
import { readFileSync } from 'node:fs';

const r = JSON.parse(readFileSync(process.env.RESULT, 'utf8'));
const mark = (ok) => (ok ? 'met' : '**missed**');
const kb = (n) => n.toFixed(1);
const spread = (l) => (l.performance_all ? ` (${Math.min(...l.performance_all)}–${Math.max(...l.performance_all)})` : '');
const row = (what, l) =>
  `| ${what} | ${l.performance}${spread(l)} | ${l.accessibility} | ${l.best_practices} | ${l.fcp_ms} | ${l.lcp_ms} | ${l.tbt_ms} | ${l.cls} |`;
const pages = [r.signin, r.home, r.place, r.thing, r.due];
const scoresMet = pages.every((l) => l.performance >= 95);
const smoothMet = pages.every((l) => l.tbt_ms <= 200 && l.cls <= 0.02);
const failed = (l) => (l.failed.length ? l.failed.join(', ') : 'none');

console.log(`## Front-end

Measured by \`bench/frontend.sh\` on ${new Date().toISOString().slice(0, 10)}, ${process.env.CORES} cores, load
average ${process.env.LOAD} at the end: the built app served by the server over the seeded household of
1,000 places and 20,000 things (${r.photos.rows} photo rows, each a ${r.photos.photo_kb} kB JPEG of 2560 × 1920 as the
app uploads them), Debian's chromium on 127.0.0.1.

| figure | result | target | |
|---|---|---|---|
| JavaScript of the first page, gzipped | ${kb(r.scripts.gzip_kb)} kB (${r.scripts.files} file, ${kb(r.scripts.raw_kb)} kB as sent) | ≤ 60 kB | ${mark(r.scripts.gzip_kb <= 60)} |
| Lighthouse performance, five pages (table below) | lowest ${Math.min(...pages.map((l) => l.performance))} | ≥ 95 each | ${mark(scoresMet)} |
| Lighthouse accessibility and best practices | lowest ${Math.min(...pages.flatMap((l) => [l.accessibility, l.best_practices]))} | 100 each | ${mark(pages.every((l) => l.accessibility === 100 && l.best_practices === 100))} |
| total blocking time and layout shift | at most ${Math.max(...pages.map((l) => l.tbt_ms))} ms and ${Math.max(...pages.map((l) => l.cls))} | ≤ 200 ms and ≤ 0.02 each | ${mark(smoothMet)} |
| place page on a phone, first visit: first screen transferred | ${r.transfer.cold.kb} kB in ${r.transfer.cold.requests} requests | ≤ 400 kB | ${mark(r.transfer.cold.kb <= 400)} |
| place page, second visit | ${r.transfer.second.kb} kB in ${r.transfer.second.requests} requests | ≤ 40 kB | ${mark(r.transfer.second.kb <= 40)} |
| place page, first visit scrolled to the end | ${r.transfer.scrolled.kb} kB in ${r.transfer.scrolled.requests} requests | ≤ 3 MB | ${mark(r.transfer.scrolled.kb <= 3072)} |
| originals loaded by those visits | ${r.transfer.cold.originals + r.transfer.second.originals + r.transfer.scrolled.originals} | 0 | ${mark(r.transfer.cold.originals + r.transfer.second.originals + r.transfer.scrolled.originals === 0)} |
| navigation to the place page with its first screen of things drawn, median of ${r.render.runs} | ${r.render.first_screen.median_ms} ms (min ${r.render.first_screen.min_ms}, max ${r.render.first_screen.max_ms}) | ≤ 300 ms | ${mark(r.render.first_screen.median_ms <= 300)} |
| navigation to the place page with all its ${r.place.things} things in the list, scrolled to the end, median of ${r.render.runs} | ${r.render.all_rows.median_ms} ms (min ${r.render.all_rows.min_ms}, max ${r.render.all_rows.max_ms}) | ≤ 300 ms | ${mark(r.render.all_rows.median_ms <= 300)} |

Lighthouse 12.2.3, mobile profile (simulated slow 4G and a 4× slower CPU), each page audited
${r.signin.runs ?? 1} times and the run of median performance shown (the lowest and highest score in brackets), times in ms:

| page | performance | accessibility | best practices | FCP | LCP | TBT | CLS |
|---|---|---|---|---|---|---|---|
${row('sign-in (`/`)', r.signin)}
${row('home (`#/`)', r.home)}
${row(`place with ${r.place.things} things, each with a photo`, r.place)}
${row(`thing with ${r.thing.photos} photos`, r.thing)}
${row(`Due page with ${r.due.reminders} reminders`, r.due)}

Audits not passed: sign-in: ${failed(r.signin)}; home: ${failed(r.home)}; place page: ${failed(r.place)}; thing page: ${failed(r.thing)}; Due page: ${failed(r.due)}.

The render times run from the start of the navigation (\`performance.now()\` counts from it) to the
moment the list shows its first rows (the page is drawn at once when its data is there), and to
the moment it holds every thing of the subtree while the page is scrolled to its end as each part
is drawn: loading the page and its script, reading the tree (one request), the things with their
tags and the photos of the subtree (two requests at once), and drawing the rows, those below the
first screen as they come near it, in parts of 40, or of 240 once the end of what is drawn is on the
screen (Lighthouse's audit scrolls nowhere: it sees ${r.place.rows_drawn} rows drawn). The browser's cache
is warm after the first run, as for a person who uses the app. Lighthouse's own page-load audits
(${r.place.errors.join(', ') || 'none'}) could not run with this chromium and are left out.
Lighthouse counts ${r.place.total_kb} kB loaded by the place page, of which text compression would
save ${r.place.text_compression_kb} kB.

The transfer figures are the bytes the browser counted over the network (headers included) on a
390 × 844 screen at three times density, with the service worker bypassed (it fetches through the
same HTTP cache): the first screen is the rows drawn without scrolling. Photos are the server's 320-pixel copies; the photos, their copies and the
built files are cached for a year, so a second visit asks only for the page (304) and the API's
answers (gzipped).`);
