#!/usr/bin/env bash
# Front-end benchmark: the built app served by the real server over a seeded household (1,000
# places six levels deep, 20,000 things, the same seed as bench/run.sh) from a throw-away
# PostgreSQL cluster, measured with Debian's chromium on 127.0.0.1: the first page's JavaScript
# gzipped, Lighthouse 12.2.3 (mobile profile) on the sign-in page, the home page, a place page
# with about 500 things each with a photo, a thing with 5 photos and the Due page with about 100
# reminders, and the time from navigation to that place page rendered with all its things.
# Writes the "Front-end" section of bench/RESULTS.md and prints it.
#
#   bench/frontend.sh
#
# Settings from the environment:
#   BENCH_RUNS        navigations timed for the render figure (15)
#   BENCH_LH_RUNS     Lighthouse runs per page, of which the median is kept (5)
#   BENCH_ONLY        a part of the figures, comma-separated, of signin,home,thing,place,due,
#                     render,transfer: printed as JSON, and bench/RESULTS.md is left alone
#   BENCH_BUILD_DIR   the build directory (build; the normal build, as `make run` serves it)
#   BENCH_OUT         where the section goes (bench/RESULTS.md); "-" prints it only
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
RUNS=${BENCH_RUNS:-15}
LH_RUNS=${BENCH_LH_RUNS:-5}
ONLY=${BENCH_ONLY:-}
BUILD_DIR=${BENCH_BUILD_DIR:-build}
OUT=${BENCH_OUT:-bench/RESULTS.md}
TARGET_THINGS=500
log() { printf '== %s\n' "$*" >&2; }
die() { printf 'bench: %s\n' "$*" >&2; exit 1; }

bash scripts/install-deps.sh
stamp=bench/frontend/node_modules/.install-stamp
if [ ! -f "$stamp" ] || [ bench/frontend/package-lock.json -nt "$stamp" ]; then
  log "installing lighthouse (bench/frontend)"
  (cd bench/frontend && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --silent --no-audit --no-fund --ignore-scripts)
  touch "$stamp"
fi
log "build in $BUILD_DIR"
cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR" --target app adduser migrate backup web_app >/dev/null

work=$(mktemp -d /tmp/qv-bench-web.XXXXXX)
chmod 755 "$work"
data="$work/data"
APP_PID=""
cleanup() {
  local rc=$?
  set +e
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null && wait "$APP_PID" 2>/dev/null
  bash scripts/pg.sh stop "$data" >/dev/null 2>&1
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  for _ in $(seq 1 50); do
    local p=$((20000 + RANDOM % 40000))
    if port_free "$p"; then echo "$p"; return; fi
  done
  die "no free port found"
}

log "throw-away PostgreSQL cluster and the seeded household"
PG_PORT=$(free_port)
bash scripts/pg.sh start "$data" "$PG_PORT" --throwaway >/dev/null
DB_PASSWORD=$(openssl rand -hex 24)
printf '%s\n' "$DB_PASSWORD" | bash scripts/pg.sh role "$data" qv_bench
bash scripts/pg.sh createdb "$data" qv_bench --owner qv_bench
printf 'DB_HOST=127.0.0.1\nDB_PORT=%s\nDB_NAME=qv_bench\nDB_USER=qv_bench\nDB_PASSWORD=%s\n' \
  "$PG_PORT" "$DB_PASSWORD" >"$work/migrate.env"
"$BUILD_DIR/bin/migrate" -config "$work/migrate.env" >/dev/null
sql() { bash scripts/pg.sh psql "$data" -d qv_bench -v ON_ERROR_STOP=1 "$@"; }
# 200 reminders on every tenth thing, about half of them due: the Due page lists about 100.
sql -v places=1000 -v things=20000 -v tags=200 -v reminders=200 -f bench/seed.sql >/dev/null
sql -c "VACUUM ANALYZE" >/dev/null
# The place whose subtree holds the number of things closest to the target.
read -r PLACE_ID THINGS < <(sql -tA -F ' ' -c "
  WITH RECURSIVE sub (root, id) AS (SELECT id, id FROM place
                                    UNION ALL SELECT s.root, p.id FROM place p JOIN sub s ON p.parent_id = s.id)
  SELECT s.root, count(pt.thing_id) AS n FROM sub s JOIN place_thing pt ON pt.place_id = s.id
  GROUP BY s.root ORDER BY abs(count(pt.thing_id) - $TARGET_THINGS), s.root LIMIT 1")
log "place $PLACE_ID holds $THINGS things in its subtree"
# Every thing of that place gets a photo, and one thing of it five.
sql -c "
  WITH RECURSIVE sub (id) AS (SELECT $PLACE_ID::bigint UNION ALL SELECT p.id FROM place p JOIN sub s ON p.parent_id = s.id)
  INSERT INTO thing_image (thing_id, image)
  SELECT pt.thing_id, '/files/' || md5('bench' || pt.thing_id) || '.jpg' FROM sub JOIN place_thing pt ON pt.place_id = sub.id
  WHERE NOT EXISTS (SELECT 1 FROM thing_image ti WHERE ti.thing_id = pt.thing_id)" >/dev/null
THING_ID=$(sql -tA -c "SELECT pt.thing_id FROM place_thing pt WHERE pt.place_id = $PLACE_ID ORDER BY pt.thing_id LIMIT 1")
sql -c "INSERT INTO thing_image (thing_id, image) SELECT $THING_ID, '/files/' || md5('five' || i) || '.jpg'
        FROM generate_series(1, 5 - (SELECT count(*) FROM thing_image WHERE thing_id = $THING_ID)::int) AS i" >/dev/null

# The server's tree: the built app, and one shrunk photo (as the app uploads them) behind every
# photo row of the seed.
tree="$work/tree"
mkdir -p "$tree/cmd/app" "$tree/web/public/files"
for f in web/public/*; do
  [ "$(basename "$f")" = files ] || cp -r "$f" "$tree/web/public/"
done
sql -tA -c "SELECT image FROM place_image UNION SELECT image FROM thing_image" >"$work/images.txt"

APP_PORT=$(free_port)
cat >"$tree/.env" <<ENV
APP_PORT=$APP_PORT
DB_HOST=127.0.0.1
DB_PORT=$PG_PORT
DB_NAME=qv_bench
DB_USER=qv_bench
DB_PASSWORD=$DB_PASSWORD
DB_MAX_OPEN_CONNS=20
DB_MAX_IDLE_CONNS=10
DB_MAX_CONN_LIFETIME=3600
DB_MAX_IDLE_CONN_LIFETIME=300
CORS_ALLOW_ORIGING=
CORS_ALLOW_METHODS=
JWT_SECRET_KEY=$(openssl rand -hex 32)
JWT_LIFETIME=86400
BASIC_AUTH_USER=
BASIC_AUTH_PASSWORD=
SMTP_HOST=
SMTP_PORT=
SMTP_USER=
SMTP_PASSWORD=
ERRORS_EMAIL=
ENV
BENCH_PASSWORD=$(openssl rand -hex 16)
(cd "$tree/cmd/app" && printf '%s\n' "$BENCH_PASSWORD" | "$ROOT/$BUILD_DIR/bin/adduser" -name bench >/dev/null)
(cd "$tree/cmd/app" && exec "$ROOT/$BUILD_DIR/bin/app") >"$work/app.log" 2>&1 &
APP_PID=$!
for _ in $(seq 1 100); do
  port_free "$APP_PORT" || break
  kill -0 "$APP_PID" 2>/dev/null || { cat "$work/app.log" >&2; die "the server did not start"; }
  sleep 0.1
done

log "measuring (Lighthouse $LH_RUNS times a page, $RUNS timed navigations)"
LH_RUNS="$LH_RUNS" ONLY="$ONLY" BASE="http://127.0.0.1:$APP_PORT" BENCH_USER=bench BENCH_PASSWORD="$BENCH_PASSWORD" PLACE_ID="$PLACE_ID" THING_ID="$THING_ID" \
  THINGS="$THINGS" RUNS="$RUNS" PUBLIC_DIR="$tree/web/public" IMAGES="$work/images.txt" \
  BACKUP_BIN="$ROOT/$BUILD_DIR/bin/backup" APP_DIR="$tree/cmd/app" \
  node bench/frontend/measure.mjs >"$work/result.json"
if [ -n "$ONLY" ]; then
  cat "$work/result.json"
  exit 0
fi

section=$(RESULT="$work/result.json" CORES=$(nproc) LOAD="$(cut -d' ' -f1-3 /proc/loadavg)" \
  node bench/frontend/report.mjs)
if [ "$OUT" = "-" ]; then
  printf '%s\n' "$section"
  exit 0
fi
# The section replaces the one between its markers, or is added at the end.
SECTION="$section" node -e '
  const fs = require("fs");
  const [file] = process.argv.slice(1);
  const begin = "<!-- generated by bench/frontend.sh: begin -->", end = "<!-- generated by bench/frontend.sh: end -->";
  let text = fs.readFileSync(file, "utf8");
  const block = begin + "\n" + process.env.SECTION + "\n" + end;
  const a = text.indexOf(begin), b = text.indexOf(end);
  text = a >= 0 && b > a ? text.slice(0, a) + block + text.slice(b + end.length) : text.trimEnd() + "\n\n" + block + "\n";
  fs.writeFileSync(file, text);
' "$OUT"
printf '%s\n' "$section"
