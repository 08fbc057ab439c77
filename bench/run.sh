#!/usr/bin/env bash
# Load benchmarks of the server against what the machine itself allows: pgbench running the same
# statements, nginx serving the same file, and bcrypt on every core. Everything runs on this
# machine over loopback: a release build, a throw-away PostgreSQL cluster seeded with a household,
# the server, and wrk with bench/wrk.lua. The table of results replaces the generated part of
# bench/RESULTS.md and is printed.
#
#   bench/run.sh            (or `make bench`)
#
# Settings from the environment:
#   BENCH_DURATION   seconds of each measured run (5)
#   BENCH_ROUNDS     rounds per row: the server and its references take turns this many times (3)
#   BENCH_WARMUP     seconds of load before the first measured run of a server row (2)
#   BENCH_CONNS      connection counts ("16 64 256")
#   BENCH_THREADS    load generator threads, wrk -t and pgbench -j (4)
#   BENCH_POOL       the server's DB_MAX_OPEN_CONNS (256: as many as the most connections)
#   BENCH_ONLY       scenarios to run, a subset of "thing place post tree static login slow memory search scale thumbs large"
#   BENCH_PHOTO_KB   sizes in KiB of the photos served in the static rows ("100 200")
#   BENCH_BUILD_DIR  the release build directory (build-release)
#   BENCH_OUT        where the table goes (bench/RESULTS.md); "-" prints it only
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

DURATION=${BENCH_DURATION:-5}
ROUNDS=${BENCH_ROUNDS:-3}
WARMUP=${BENCH_WARMUP:-2}
CONNS=${BENCH_CONNS:-"16 64 256"}
THREADS=${BENCH_THREADS:-4}
POOL=${BENCH_POOL:-256}
ONLY=${BENCH_ONLY:-"thing place post tree static login slow memory search scale thumbs large"}
BUILD_DIR=${BENCH_BUILD_DIR:-build-release}
OUT=${BENCH_OUT:-bench/RESULTS.md}
JOBS=${JOBS:-$(nproc)}

SEED_PLACES=1000
SEED_THINGS=20000
SEED_TAGS=200
SEED_REMINDERS=2000
TREE_MORE_PLACES=9000  # for the second tree measurement: 10,000 places
HELD_CONNS=10000
HELD_SOURCES=16   # client addresses they come from
SLOW_HEADS=4000    # half-sent request heads held by one address during the slow-client row
SLOW_NOFILE=4096   # the server's descriptors in that row: room for 3,277 connections, 409 per address
LARGE_PLACES=100000  # the large-answers scenario: the tree of this many places,
LARGE_THINGS=100000  # and the things of one place that holds this many
HELD_BODIES=300    # unfinished 4 MiB uploads held for the memory row
SEARCH_PLACES=100000  # the search rows (before the scale rows, which take the household as it is then)
SEARCH_THINGS=100000
SEARCH_TARGET_MS=20   # a search answers within this, at the 99th percentile, one client at a time
SCALE_PLACES=100000  # the scale scenario: 100 times a household
SCALE_THINGS=100000
SCALE_CONNS=${BENCH_SCALE_CONNS:-"1 64"}

log() { printf '== %s\n' "$*" >&2; }
LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)
die() { printf 'bench: %s\n' "$*" >&2; exit 1; }
wants() { [[ " $ONLY " == *" $1 "* ]]; }

# --- tools -------------------------------------------------------------------------------------
# The load generator and the comparison web server are needed only here, not for building or
# testing, so they are installed here and not by scripts/install-deps.sh.
bash scripts/install-deps.sh
missing=()
command -v wrk >/dev/null 2>&1 || missing+=(wrk)
command -v vipsthumbnail >/dev/null 2>&1 || missing+=(libvips-tools)
[ -x /usr/sbin/nginx ] || command -v nginx >/dev/null 2>&1 || missing+=(nginx-light)
if [ ${#missing[@]} -gt 0 ]; then
  log "installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
  # The package starts a system-wide nginx where a service manager runs; the benchmark starts its own.
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
PGBIN=$(pg_config --bindir 2>/dev/null || true)
[ -x "$PGBIN/pgbench" ] || PGBIN=$(dirname "$(ls /usr/lib/postgresql/*/bin/pgbench | head -n 1)")
PGBENCH=$PGBIN/pgbench
PSQL=$PGBIN/psql

log "release build in $BUILD_DIR"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVALENT_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" --target bench -j "$JOBS" >/dev/null

# --- scratch space and clean-up ----------------------------------------------------------------
work=$(mktemp -d /tmp/qv-bench.XXXXXX)
chmod 755 "$work"  # the database server may run as another user (postgres, when we are root)
data="$work/data"
photo_name="files/bench-photo-$$"  # + "-SIZE.jpg"
PHOTO_KB=${BENCH_PHOTO_KB:-"100 200"}  # sizes of the photo rows
APP_PID=""
NGINX_PID=""
cleanup() {
  local rc=$?
  set +e  # a killed child's status must not end the clean-up early
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null && wait "$APP_PID" 2>/dev/null
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
  bash scripts/pg.sh stop "$data" >/dev/null 2>&1
  rm -f "web/public/$photo_name"-*.jpg
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local p
  for _ in $(seq 1 50); do
    p=$((20000 + RANDOM % 40000))
    if port_free "$p"; then echo "$p"; return; fi
  done
  die "no free port found"
}

# --- database ----------------------------------------------------------------------------------
log "throw-away PostgreSQL cluster"
PG_PORT=""
for _ in 1 2 3 4 5; do
  p=$(free_port)
  if bash scripts/pg.sh start "$data" "$p" --throwaway 2>"$work/pg-start.err"; then PG_PORT=$p; break; fi
done
[ -n "$PG_PORT" ] || { cat "$work/pg-start.err" >&2; die "could not start PostgreSQL"; }
# pgbench's clients and the server's pool are connected at the same time.
bash scripts/pg.sh psql "$data" -d postgres -c "ALTER SYSTEM SET max_connections = 800" >/dev/null
bash scripts/pg.sh stop "$data"
bash scripts/pg.sh start "$data" "$PG_PORT"
DB_NAME=qv_bench
DB_ROLE=qv_bench
DB_PASSWORD=$(openssl rand -hex 24)
printf '%s\n' "$DB_PASSWORD" | bash scripts/pg.sh role "$data" "$DB_ROLE"
bash scripts/pg.sh createdb "$data" "$DB_NAME" --owner "$DB_ROLE"
(
  umask 077
  printf 'DB_HOST=127.0.0.1\nDB_PORT=%s\nDB_NAME=%s\nDB_USER=%s\nDB_PASSWORD=%s\n' \
    "$PG_PORT" "$DB_NAME" "$DB_ROLE" "$DB_PASSWORD" >"$work/migrate.env"
)
"$BUILD_DIR/bin/migrate" -config "$work/migrate.env" >/dev/null
admin_sql() { bash scripts/pg.sh psql "$data" -d "$DB_NAME" "$@"; }

log "seeding: $SEED_PLACES places, $SEED_THINGS things, $SEED_TAGS tags, $SEED_REMINDERS reminders"
admin_sql -v places=$SEED_PLACES -v things=$SEED_THINGS -v tags=$SEED_TAGS -v reminders=$SEED_REMINDERS \
  -f bench/seed.sql >/dev/null
admin_sql -c "VACUUM ANALYZE" >/dev/null
scalar() { admin_sql -tA -c "$1"; }
THING_MIN=$(scalar "SELECT min(id) FROM thing")
THING_MAX=$(scalar "SELECT max(id) FROM thing")
PLACE_MIN=$(scalar "SELECT min(id) FROM place")
PLACE_MAX=$(scalar "SELECT max(id) FROM place")
ROOM_MIN=$(scalar "SELECT min(id) FROM place WHERE parent_id IS NULL")
ROOM_MAX=$(scalar "SELECT max(id) FROM place WHERE parent_id IS NULL")
ROOM_THINGS=$(scalar "SELECT round(avg(n)) FROM (SELECT count(*) AS n FROM place r,
  LATERAL (WITH RECURSIVE s (id) AS (SELECT r.id UNION ALL SELECT p.id FROM place p JOIN s ON p.parent_id = s.id)
           SELECT 1 FROM s JOIN place_thing pt ON pt.place_id = s.id) x WHERE r.parent_id IS NULL GROUP BY r.id) c")
log "rooms $ROOM_MIN..$ROOM_MAX hold $ROOM_THINGS things each on average"

# --- server --------------------------------------------------------------------------------------
APP_PORT=$(free_port)
APP_ENV="$work/app.env"
(
  umask 077
  cat >"$APP_ENV" <<ENV
APP_PORT=$APP_PORT
DB_HOST=127.0.0.1
DB_PORT=$PG_PORT
DB_NAME=$DB_NAME
DB_USER=$DB_ROLE
DB_PASSWORD=$DB_PASSWORD
DB_MAX_OPEN_CONNS=$POOL
DB_MAX_IDLE_CONNS=$POOL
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
)
USER_PASSWORD=$(openssl rand -hex 16)
(cd cmd/app && printf '%s\n' "$USER_PASSWORD" | "$ROOT/$BUILD_DIR/bin/adduser" -config "$APP_ENV" -name bench >/dev/null)

LOGIN_BODY="{\"username\":\"bench\",\"password\":\"$USER_PASSWORD\"}"
# Each scenario gets a fresh server, so that its peak memory is its own and not what an earlier
# scenario left in the allocator.
start_server() {
  if [ -n "$APP_PID" ]; then
    kill "$APP_PID" 2>/dev/null || true
    wait "$APP_PID" 2>/dev/null || true
    APP_PID=""
  fi
  log "starting the server on 127.0.0.1:$APP_PORT${APP_NOFILE:+ with $APP_NOFILE descriptors}"
  (cd cmd/app && { [ -z "${APP_NOFILE:-}" ] || ulimit -n "$APP_NOFILE"; } && exec "$ROOT/$BUILD_DIR/bin/app" -config "$APP_ENV") \
    >"$work/app.log" 2>&1 &
  APP_PID=$!
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$APP_PORT/api/v1/places" && break
    kill -0 "$APP_PID" 2>/dev/null || { cat "$work/app.log" >&2; die "the server did not start"; }
    sleep 0.1
  done
  TOKEN=$(curl -s -X POST -H 'Content-Type: application/json' -d "$LOGIN_BODY" \
    "http://127.0.0.1:$APP_PORT/api/v1/auth/login" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
  [ -n "$TOKEN" ] || die "login failed"
}
start_server

# Peak resident set of the server: the kernel's high-water mark, reset before each measurement.
rss_reset() { echo 5 >"/proc/$APP_PID/clear_refs"; }
rss_peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$APP_PID/status"; }
rss_now_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$APP_PID/status"; }
sleep 1
IDLE_RSS_KB=$(rss_now_kb)

# --- measuring ---------------------------------------------------------------------------------
# A run leaves "req/s p50_ms p99_ms" in RES.
RES=""
PEAK_MB=0
min() { [ "$1" -lt "$2" ] && echo "$1" || echo "$2"; }
ms() { awk -v us="$1" 'BEGIN { printf "%.2f", us / 1000 }'; }
field() { sed -n "s/.* $1=\\([0-9.]*\\).*/\\1/p" <<<"$2"; }

# wrk_run CONNS SECONDS MODE [VAR=VALUE...]: wrk against WRK_URL (the server unless set). The rate
# is of every answer, or with WRK_RATE=ok_rps of the 2xx answers only; NON2XX counts the others.
wrk_run() {
  local conns=$1 secs=$2 mode=$3
  shift 3
  local out="$work/wrk.$mode.$conns.out"
  env QV_MODE="$mode" QV_TOKEN="$TOKEN" "$@" \
    wrk -t "$(min "$THREADS" "$conns")" -c "$conns" -d "${secs}s" --timeout 10s -s bench/wrk.lua \
    "${WRK_URL:-http://127.0.0.1:$APP_PORT}" >"$out" 2>&1 || { cat "$out" >&2; die "wrk failed"; }
  local line
  line=$(grep '^RESULT ' "$out") || { cat "$out" >&2; die "wrk printed no result"; }
  if [ "$(field non2xx "$line")" != 0 ] && [ -z "${WRK_NON2XX_OK:-}" ]; then
    tail -n 20 "$work/app.log" >&2
    die "$mode with $conns connections: $(field non2xx "$line") answers were not 2xx"
  fi
  [ "$(field errors "$line")" = 0 ] || log "$mode with $conns connections: $(field errors "$line") socket errors"
  RES="$(field "${WRK_RATE:-rps}" "$line") $(ms "$(field p50_us "$line")") $(ms "$(field p99_us "$line")")"
  NON2XX=$(field non2xx "$line")
}

# server_run CONNS MODE [VAR=VALUE...]: in a row's first round a warm-up (the pool opens its
# connections), then the measured run; PEAK_MB is the server's peak resident set during it.
server_run() {
  local conns=$1 mode=$2
  shift 2
  if [ "$WARMUP" -gt 0 ] && [ "${ROUND:-1}" = 1 ]; then wrk_run "$conns" "$WARMUP" "$mode" "$@"; fi
  rss_reset
  wrk_run "$conns" "$DURATION" "$mode" "$@"
  PEAK_MB=$(awk -v kb="$(rss_peak_kb)" 'BEGIN { printf "%.1f", kb / 1024 }')
}

# The machine's share of time stolen by the host, in per cent, between two readings of /proc/stat.
cpu_times() { head -n 1 /proc/stat; }
steal_pct() {
  awk -v a="$1" -v b="$2" 'BEGIN { n = split(a, x, " "); split(b, y, " "); t = 0
    for (i = 2; i <= n; i++) t += y[i] - x[i]
    printf "%.0f", (t > 0 ? 100 * (y[9] - x[9]) / t : 0) }'
}
median() { tr ' ' '\n' | awk NF | sort -g | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : "-") }'; }

# rounds SIDE...: runs the sides (functions that leave "req/s p50 p99" in RES) one after the other,
# ROUNDS times over, so that the server and its references meet the same conditions: the machine's
# speed drifts by tens of per cent within minutes. Leaves, per side, the medians over the rounds in
# MED[side] ("req/s p50 p99"), the median stolen time in STEAL[side], the peak RSS of server sides
# in PEAK[side], and for every later side the median of the per-round ratios first ÷ it in RATIO[side].
# The sides see the caller's variables (bash scopes dynamically), so the locals here are few and odd.
declare -A MED STEAL PEAK RATIO
rounds() {
  local first=$1 side round before
  declare -A rps p50 p99 st pk
  for side in "$@"; do rps[$side]=""; p50[$side]=""; p99[$side]=""; st[$side]=""; pk[$side]=0; done
  local -A ratios
  for round in $(seq 1 "$ROUNDS"); do
    for side in "$@"; do
      ROUND=$round
      PEAK_MB=0
      before=$(cpu_times)
      "$side"
      st[$side]+=" $(steal_pct "$before" "$(cpu_times)")"
      local _rps _p50 _p99
      read -r _rps _p50 _p99 <<<"$RES"
      rps[$side]+=" $_rps"; p50[$side]+=" $_p50"; p99[$side]+=" $_p99"
      pk[$side]=$(awk -v x="${pk[$side]}" -v y="$PEAK_MB" 'BEGIN { print (y + 0 > x + 0 ? y : x) }')
    done
    for side in "${@:2}"; do
      local last_first last_side
      last_first=${rps[$first]##* }; last_side=${rps[$side]##* }
      ratios[$side]+=" $(ratio "$last_first" "$last_side")"
    done
  done
  ROUND=1
  for side in "$@"; do
    MED[$side]="$(median <<<"${rps[$side]}") $(median <<<"${p50[$side]}") $(median <<<"${p99[$side]}")"
    STEAL[$side]=$(median <<<"${st[$side]}")
    PEAK[$side]=${pk[$side]}
    RATIO[$side]=$(median <<<"${ratios[$side]:-}")
  done
}

# pgbench_run CONNS PROTOCOL SCRIPT [pgbench options...]: the same statements straight to the
# database, as the server's database user over TCP on loopback. Latencies come from a sample of
# the per-transaction log.
pgbench_run() {
  local conns=$1 protocol=$2 script=$3
  shift 3
  local logs="$work/pglog" out="$work/pgbench.out"
  rm -rf "$logs"
  mkdir -p "$logs"
  PGPASSWORD=$DB_PASSWORD "$PGBENCH" -n -h 127.0.0.1 -p "$PG_PORT" -U "$DB_ROLE" -M "$protocol" \
    -c "$conns" -j "$(min "$THREADS" "$conns")" -T "$DURATION" -f "$script" "$@" \
    -l --sampling-rate=0.2 --log-prefix="$logs/tx" "$DB_NAME" >"$out" 2>&1 || { cat "$out" >&2; die "pgbench failed"; }
  local tps failed
  tps=$(sed -n 's/^tps = \([0-9.]*\).*/\1/p' "$out" | head -n 1)
  [ -n "$tps" ] || { cat "$out" >&2; die "pgbench printed no rate"; }
  failed=$(sed -n 's/^number of failed transactions: \([0-9]*\).*/\1/p' "$out")
  [ "${failed:-0}" = 0 ] || { cat "$out" >&2; die "pgbench: $failed transactions failed"; }
  local pct
  pct=$(cat "$logs"/tx* | awk '{ print $3 }' | sort -n | awk '{ v[NR] = $1 } END {
    i50 = int(NR * 0.50 + 0.999); i99 = int(NR * 0.99 + 0.999); if (i50 < 1) i50 = 1; if (i99 < 1) i99 = 1;
    printf "%.2f %.2f", v[i50] / 1000, v[i99] / 1000 }')
  RES="$(printf '%.1f' "$tps") $pct"
}

ROWS="$work/rows.md"
NOTES="$work/notes.md"
: >"$ROWS"
: >"$NOTES"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
# row SCENARIO CONNS SERVER_SIDE REFERENCE_SIDE "REFERENCE NAME" TARGET: one line of the table from
# what `rounds` left; TARGET is the least ratio of request rates, or "-".
row() {
  local scenario=$1 conns=$2 server=$3 ref=$4 refname=$5 target=$6
  local s_rps s_p50 s_p99 r_rps r_p50 r_p99 r=${RATIO[$4]} v="-"
  read -r s_rps s_p50 s_p99 <<<"${MED[$server]}"
  read -r r_rps r_p50 r_p99 <<<"${MED[$ref]}"
  [ "$target" = "-" ] || v=$(awk -v r="$r" -v t="$target" 'BEGIN { print (r + 0 >= t + 0 ? "met" : "**missed**") " (≥ " t ")" }')
  printf '| %s | %s | %s | %s / %s | %s | %s | %s / %s | %s | %s | %s / %s | %s |\n' \
    "$scenario" "$conns" "$s_rps" "$s_p50" "$s_p99" "$refname" "$r_rps" "${r_p50:--}" "${r_p99:--}" "$r" "$v" \
    "${STEAL[$server]}" "${STEAL[$ref]}" "${PEAK[$server]}" | tee -a "$ROWS" >&2
}

if wants thing; then
  start_server
  ids=(QV_ID_MIN="$THING_MIN" QV_ID_MAX="$THING_MAX")
  pg=(-D "id_min=$THING_MIN" -D "id_max=$THING_MAX")
  thing_server() { server_run "$c" thing "${ids[@]}"; }
  thing_extended() { pgbench_run "$c" extended bench/pg_thing.sql "${pg[@]}"; }
  thing_prepared() { pgbench_run "$c" prepared bench/pg_thing.sql "${pg[@]}"; }
  # The same server answering without the database: the token is checked, the path matches no
  # route, and a JSON error of about the same size goes back. What HTTP alone costs here.
  thing_http() { WRK_NON2XX_OK=1 server_run "$c" get QV_PATH=/api/v1/no-such-route; }
  for c in $CONNS; do
    log "GET /api/v1/things/{id}, $c connections"
    rounds thing_server thing_extended thing_prepared thing_http
    row 'GET /things/{id}' "$c" thing_server thing_extended 'pgbench -M extended' -
    # 0.6 at 16 connections, 0.8 with more: with few clients the HTTP exchange is the larger share.
    thing_target=0.8
    [ "$c" -le 16 ] && thing_target=0.6
    row 'GET /things/{id}' "$c" thing_server thing_prepared 'pgbench -M prepared' "$thing_target"
    row 'GET /things/{id}' "$c" thing_server thing_http 'the server without the database (404 of /api/…)' -
    # An answer needs both an HTTP exchange and a query; done one after the other they allow at
    # most h·p/(h+p) answers per second, which is this share of the database's own rate p.
    read -r h _ <<<"${MED[thing_http]}"
    read -r p _ <<<"${MED[thing_prepared]}"
    awk -v h="$h" -v p="$p" -v c="$c" -v s="${RATIO[thing_prepared]}" 'BEGIN {
      printf "- GET /things/{id}, %d connections: HTTP alone %.0f req/s and pgbench -M prepared %.0f req/s in series allow %.2f of pgbench; the server reached %s.\n",
        c, h, p, h / (h + p), s }' | tee -a "$NOTES" >&2
  done
fi

if wants place; then
  start_server
  ids=(QV_ID_MIN="$ROOM_MIN" QV_ID_MAX="$ROOM_MAX")
  pg=(-D "id_min=$ROOM_MIN" -D "id_max=$ROOM_MAX")
  place_server() { server_run "$c" place "${ids[@]}"; }
  place_pgbench() { pgbench_run "$c" prepared bench/pg_place_things.sql "${pg[@]}"; }
  for c in $CONNS; do
    log "GET /api/v1/things/place/{id} of a room, $c connections"
    rounds place_server place_pgbench
    row "GET /things/place/{room} (~$ROOM_THINGS things)" "$c" place_server place_pgbench 'pgbench -M prepared, the same 3 statements' 0.7
  done
fi

if wants post; then
  start_server
  # The rows add millions of things; they are removed afterwards, so that the later scenarios
  # meet the household as seeded (and the sizes they name).
  POST_AFTER=$(scalar "SELECT coalesce(max(id), 0) FROM thing")
  ids=(QV_ID_MIN="$PLACE_MIN" QV_ID_MAX="$PLACE_MAX")
  pg=(-D "id_min=$PLACE_MIN" -D "id_max=$PLACE_MAX" -D "title=Load test thing" -D "description=made by the load test")
  post_server() { server_run "$c" post "${ids[@]}"; }
  post_pgbench() { pgbench_run "$c" prepared bench/pg_add_thing.sql "${pg[@]}"; }
  for c in $CONNS; do
    log "POST /api/v1/things, $c connections"
    rounds post_server post_pgbench
    row 'POST /things' "$c" post_server post_pgbench 'pgbench -M prepared, BEGIN..COMMIT + read' 0.9
  done
  log "removing the $(scalar "SELECT count(*) FROM thing WHERE id > $POST_AFTER") things the POST rows made"
  admin_sql -c "BEGIN" -c "DELETE FROM place_thing WHERE thing_id > $POST_AFTER" \
    -c "DELETE FROM thing_tag WHERE thing_id > $POST_AFTER" -c "DELETE FROM thing_image WHERE thing_id > $POST_AFTER" \
    -c "DELETE FROM thing_notification_mail WHERE thing_id > $POST_AFTER" \
    -c "DELETE FROM thing_notification WHERE thing_id > $POST_AFTER" -c "DELETE FROM thing WHERE id > $POST_AFTER" \
    -c "COMMIT" >/dev/null
  admin_sql -c "VACUUM ANALYZE" >/dev/null
fi

if wants tree; then
  start_server
  TREE_CONNS=${BENCH_TREE_CONNS:-"16 64"}
  declare -A tree_p50 tree_rps tree_n
  tree_server() { server_run "$c" get QV_PATH=/api/v1/places/tree; }
  tree_pgbench() { pgbench_run "$c" prepared bench/pg_tree.sql; }
  for size in small large; do
    if [ "$size" = large ]; then
      admin_sql -v count=$TREE_MORE_PLACES -v batch=more -f bench/places.sql >/dev/null
      admin_sql -c "VACUUM ANALYZE place" >/dev/null
    fi
    n=$(scalar "SELECT count(*) FROM place")
    for c in $TREE_CONNS; do
      log "GET /api/v1/places/tree with $n places, $c connections"
      rounds tree_server tree_pgbench
      row "GET /places/tree, $n places" "$c" tree_server tree_pgbench 'pgbench -M prepared, the SELECT' -
      read -r rps p50 _ <<<"${MED[tree_server]}"
      tree_p50[$size.$c]=$p50
      tree_rps[$size.$c]=$rps
      tree_n[$size]=$n
    done
  done
  for c in $TREE_CONNS; do
    awk -v a="${tree_p50[small.$c]}" -v b="${tree_p50[large.$c]}" -v ra="${tree_rps[small.$c]}" -v rb="${tree_rps[large.$c]}" \
        -v na="${tree_n[small]}" -v nb="${tree_n[large]}" -v c="$c" 'BEGIN {
      printf "- Place tree, %d connections: %.1f× the places (%d → %d) take %.1f× the median time and give %.1f× fewer answers per second (linear: %.1f×).\n",
        c, nb / na, na, nb, b / a, ra / rb, nb / na }' | tee -a "$NOTES" >&2
  done
fi

if wants static; then
  start_server
  for kb in $PHOTO_KB; do head -c $((kb * 1024)) /dev/urandom >"web/public/$photo_name-$kb.jpg"; done
  NGINX_PORT=$(free_port)
  mkdir -p "$work/nginx"
  nginx_user=""
  [ "$(id -u)" -eq 0 ] && nginx_user="user root;"
  cat >"$work/nginx/nginx.conf" <<CONF
$nginx_user
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_timeout 75s;
  keepalive_requests 10000000;
  types { image/jpeg jpg; text/html html; }
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $ROOT/web/public;
  }
}
CONF
  "$NGINX" -p "$work/nginx" -c "$work/nginx/nginx.conf" >"$work/nginx/out.log" 2>&1 &
  NGINX_PID=$!
  for _ in $(seq 1 50); do
    curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/$photo_name-${PHOTO_KB%% *}.jpg" && break
    sleep 0.1
  done
  curl -sf -o /dev/null "http://127.0.0.1:$NGINX_PORT/$photo_name-${PHOTO_KB%% *}.jpg" || { cat "$work/nginx/error.log" >&2; die "nginx does not serve the photo"; }
  photo_server() { server_run "$c" get QV_PATH="/$photo_name-$kb.jpg" QV_TOKEN=; }
  photo_nginx() { WRK_URL="http://127.0.0.1:$NGINX_PORT" wrk_run "$c" "$DURATION" get QV_PATH="/$photo_name-$kb.jpg" QV_TOKEN=; }
  for kb in $PHOTO_KB; do
    for c in $CONNS; do
      log "GET of a $kb KB photo, $c connections"
      rounds photo_server photo_nginx
      row "GET /files/ photo, $kb KB" "$c" photo_server photo_nginx 'nginx, same directory' 0.9
    done
  done
  kill "$NGINX_PID" 2>/dev/null; wait "$NGINX_PID" 2>/dev/null || true
  NGINX_PID=""
  rm -f "web/public/$photo_name"-*.jpg
fi

if wants login; then
  # The guess limit counts a login as a failure while its password is checked, per name and per
  # address (5 and 20 in flight): one account from one address would get 429 for most attempts.
  # The rule: two accounts per connection of the largest row, each from its own address, forwarded by the loopback
  # peer as a trusted proxy (only in this scenario: the others measure the address limits).
  LOGIN_ACCOUNTS=0
  for c in ${BENCH_LOGIN_CONNS:-16 64}; do [ "$c" -gt "$LOGIN_ACCOUNTS" ] && LOGIN_ACCOUNTS=$c; done
  LOGIN_ACCOUNTS=$((2 * LOGIN_ACCOUNTS))
  log "adding $LOGIN_ACCOUNTS accounts for the login rows"
  for i in $(seq 1 "$LOGIN_ACCOUNTS"); do
    (cd cmd/app && printf '%s\n' "$USER_PASSWORD" | "$ROOT/$BUILD_DIR/bin/adduser" -config "$APP_ENV" -name "bench$i" >/dev/null)
  done
  PLAIN_ENV=$APP_ENV
  APP_ENV="$work/app-login.env"
  { cat "$PLAIN_ENV"; echo "TRUSTED_PROXIES=127.0.0.1"; } >"$APP_ENV"
  start_server
  # A rare refusal under load (two threads on one account at once past the limit) is counted by
  # wrk and must not end the run; the rate is of the logins that succeeded (a 429 is answered at
  # once and would count for a hashed password), and the refusals are noted.
  login_server() {
    WRK_RATE=ok_rps WRK_NON2XX_OK=1 server_run "$c" logins QV_ACCOUNTS="$LOGIN_ACCOUNTS" QV_NAME=bench QV_PASSWORD="$USER_PASSWORD" QV_TOKEN=
    LOGIN_REFUSED+=" $NON2XX"
  }
  # The bound runs at the priority of the server's password threads (nice 19), so that on a
  # shared machine both meet the same competition from other work for the cores.
  login_bcrypt() {
    local line
    line=$(nice -n 19 "$BUILD_DIR/bench/bcrypt_rate" "$(nproc)" "$DURATION" | grep '^RESULT ')
    RES="$(field rate "$line") - -"
  }
  for c in ${BENCH_LOGIN_CONNS:-16 64}; do
    log "POST /api/v1/auth/login, $c connections as $LOGIN_ACCOUNTS accounts, against bcrypt at cost 10 on $(nproc) threads"
    LOGIN_REFUSED=""
    rounds login_server login_bcrypt
    row 'POST /auth/login (2xx answers)' "$c" login_server login_bcrypt "bcrypt checks/s, $(nproc) threads at nice 19" 0.9
    printf -- '- POST /auth/login, %d connections as %d accounts: answers other than 2xx per measured run:%s.\n' \
      "$c" "$LOGIN_ACCOUNTS" "$LOGIN_REFUSED" | tee -a "$NOTES" >&2
  done
  # Logins must not starve the other requests: the same GET with and without logins going on
  # (the logins as above, so that they are hashed and not refused by the guess limit).
  ids=(QV_ID_MIN="$THING_MIN" QV_ID_MAX="$THING_MAX")
  c=16
  quiet_get() { server_run "$c" thing "${ids[@]}"; }
  busy_get() {
    env QV_MODE=logins QV_ACCOUNTS="$LOGIN_ACCOUNTS" QV_NAME=bench QV_PASSWORD="$USER_PASSWORD" \
      wrk -t 2 -c 64 -d "$((DURATION + 4))s" --timeout 10s \
      -s bench/wrk.lua "http://127.0.0.1:$APP_PORT" >"$work/wrk.login-bg.out" 2>&1 &
    local bg=$!
    sleep 2
    server_run "$c" thing "${ids[@]}"
    wait "$bg" || true
    LOGIN_RATES+=" $(field rps "$(grep '^RESULT ' "$work/wrk.login-bg.out" || true)")"
  }
  LOGIN_RATES=""
  log "GET /api/v1/things/{id}, 16 connections, without and with 64 connections logging in"
  rounds quiet_get busy_get
  read -r q_rps q50 q99 <<<"${MED[quiet_get]}"
  read -r b_rps b50 b99 <<<"${MED[busy_get]}"
  p99x=$(ratio "$b99" "$q99")
  v=$(awk -v r="$p99x" 'BEGIN { print (r + 0 < 5 ? "met" : "**missed**") " (p99 < 5×)" }')
  lrps=$(median <<<"$LOGIN_RATES")
  printf '| %s | %s | %s | %s / %s | %s | %s | %s / %s | %s | %s | %s / %s | %s |\n' \
    "GET /things/{id} while ${lrps:-?} logins/s run" 16 "$b_rps" "$b50" "$b99" 'same GET, no logins' "$q_rps" "$q50" "$q99" \
    "p99 ×$p99x" "$v" "${STEAL[busy_get]}" "${STEAL[quiet_get]}" "${PEAK[busy_get]}" | tee -a "$ROWS" >&2
  APP_ENV=$PLAIN_ENV
  start_server
fi

# hold_in_background COUNT PATH TOKEN SECONDS MODE [SOURCE]: hold_conns in the background (from
# the local address SOURCE), once it has opened everything; HOLDER is its process, its output is
# in $work/hold.MODE.out.
hold_in_background() {
  "$BUILD_DIR/bench/hold_conns" 127.0.0.1 "$APP_PORT" "$1" "$2" "$3" "$4" "$5" ${6:+"$6"} \
    >"$work/hold.$5.out" 2>"$work/hold.$5.err" &
  HOLDER=$!
  for _ in $(seq 1 600); do
    grep -q '^HELD' "$work/hold.$5.out" && return 0
    kill -0 "$HOLDER" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/hold.$5.err" >&2
  die "could not open $1 connections"
}

if wants slow; then
  # A normal client while one address (127.0.0.2) sends more half request heads than the server
  # has connections, and more unfinished 4 MiB uploads than the body budget holds: it gets its
  # share of each, and nobody else waits for it. The server runs with $SLOW_NOFILE descriptors.
  APP_NOFILE=$SLOW_NOFILE start_server
  slow_cap=$((SLOW_NOFILE - (SLOW_NOFILE / 5 > 256 ? SLOW_NOFILE / 5 : 256)))
  ids=(QV_ID_MIN="$THING_MIN" QV_ID_MAX="$THING_MAX")
  c=16
  quiet_get() { server_run "$c" thing "${ids[@]}"; }
  slowed_get() {
    local heads bodies
    # The bodies first: the heads would take the address's whole share of the connections.
    hold_in_background "$HELD_BODIES" /api/v1/images "$TOKEN" "$((DURATION + WARMUP + 5))" body 127.0.0.2
    bodies=$HOLDER
    hold_in_background "$SLOW_HEADS" / "" "$((DURATION + WARMUP + 5))" head 127.0.0.2
    heads=$HOLDER
    server_run "$c" thing "${ids[@]}"
    wait "$heads" "$bodies" || true
  }
  log "GET /api/v1/things/{id}, 16 connections, without and with 127.0.0.2 holding $SLOW_HEADS heads and $HELD_BODIES bodies"
  rounds quiet_get slowed_get
  read -r q_rps q50 q99 <<<"${MED[quiet_get]}"
  read -r s_rps s50 s99 <<<"${MED[slowed_get]}"
  p99x=$(ratio "$s99" "$q99")
  v=$(awk -v r="$p99x" 'BEGIN { print (r + 0 < 5 ? "met" : "**missed**") " (p99 < 5×)" }')
  printf '| %s | %s | %s | %s / %s | %s | %s | %s / %s | %s | %s | %s / %s | %s |\n' \
    "GET /things/{id} while one address holds $SLOW_HEADS heads (cap $slow_cap) and $HELD_BODIES 4 MiB bodies" 16 "$s_rps" "$s50" "$s99" \
    'same GET, no slow clients' "$q_rps" "$q50" "$q99" "p99 ×$p99x" "$v" "${STEAL[slowed_get]}" "${STEAL[quiet_get]}" \
    "${PEAK[slowed_get]}" | tee -a "$ROWS" >&2
  printf -- '- While one address held %d heads and %d bodies, %s of its heads and %s of its bodies stayed open at the end (its shares); the normal client got no answer but 200.\n' \
    "$SLOW_HEADS" "$HELD_BODIES" "$(sed -n 's/^OPEN //p' "$work/hold.head.out")" "$(sed -n 's/^OPEN //p' "$work/hold.body.out")" |
    tee -a "$NOTES" >&2
fi

# What a person waits for at 100 times a household's size: the search, the things of a small
# place and the delete of a large one, each against the same statements sent straight to the
# database. It grows the database, so it runs after every other scenario that reads it.
if wants search; then
  log "growing the household to $SEARCH_PLACES places and $SEARCH_THINGS things for the search rows"
  admin_sql -v places=$SEARCH_PLACES -v things=$SEARCH_THINGS -f bench/search.sql >/dev/null
  admin_sql -c "VACUUM ANALYZE" >/dev/null
  n_places=$(scalar "SELECT count(*) FROM place")
  n_things=$(scalar "SELECT count(*) FROM thing")
  start_server
  # One client at a time: the target is the time a person waits. Texts from a word that a twentieth
  # of the things carry to a word and number that one thing carries, and one that nothing matches.
  urlencode() {
    local LC_ALL=C s=$1 i ch out=""
    for ((i = 0; i < ${#s}; i++)); do
      ch=${s:i:1}
      case $ch in [a-zA-Z0-9.~_-]) out+=$ch ;; *) out+=$(printf '%%%02X' "'$ch") ;; esac
    done
    echo "$out"
  }
  for text in lamp 'копчёная' 'USB-C' 'Summer ящик 69677' 'search12' zzqx; do
    found=$(curl -s -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$APP_PORT/api/v1/search/$(urlencode "$text")" |
      { grep -o '"id":' || true; } | wc -l)
    wide_server() { server_run 1 get QV_PATH="/api/v1/search/$(urlencode "$text")"; }
    wide_pgbench() { pgbench_run 1 extended bench/pg_search_all.sql -D "pattern=%$text%"; }
    log "GET /api/v1/search/$text ($found ids in the answer)"
    rounds wide_server wide_pgbench
    row "GET /search/$text, $n_places places, $n_things things" 1 wide_server wide_pgbench 'pgbench -M extended, the 3 statements' -
    read -r _ s50 s99 <<<"${MED[wide_server]}"
    read -r _ r50 _ <<<"${MED[wide_pgbench]}"
    awk -v t="$text" -v s50="$s50" -v s99="$s99" -v r50="$r50" -v target="$SEARCH_TARGET_MS" 'BEGIN {
      printf "- Search \"%s\": p50 %.2f ms (%.2f× the bare SQL), p99 %.2f ms: %s (p99 ≤ %d ms).\n",
        t, s50, (r50 > 0 ? s50 / r50 : 0), s99, (s99 <= target ? "met" : "**missed**"), target }' | tee -a "$NOTES" >&2
  done
fi

if wants scale; then
  log "growing the household to $SCALE_PLACES places and $SCALE_THINGS things"
  admin_sql -v places=$SCALE_PLACES -v things=$SCALE_THINGS -v deletable=$((ROUNDS * 2)) -f bench/scale.sql >/dev/null
  admin_sql -c "VACUUM ANALYZE" >/dev/null
  n_places=$(scalar "SELECT count(*) FROM place")
  n_things=$(scalar "SELECT count(*) FROM thing")
  FIFTY=$(scalar "SELECT id FROM place WHERE title = 'Bench fifty'")
  SEARCH=12345
  n_found=$(scalar "SELECT count(*) FROM thing WHERE title_search LIKE '%$SEARCH%' OR description_search LIKE '%$SEARCH%'")
  start_server
  search_server() { server_run "$c" get QV_PATH=/api/v1/things/search/$SEARCH; }
  search_pgbench() { pgbench_run "$c" prepared bench/pg_search.sql -D "pattern=%$SEARCH%"; }
  fifty_server() { server_run "$c" get QV_PATH=/api/v1/things/place/$FIFTY; }
  fifty_pgbench() { pgbench_run "$c" prepared bench/pg_place_things.sql -D "id_min=$FIFTY" -D "id_max=$FIFTY"; }
  for c in $SCALE_CONNS; do
    log "search at $n_things things ($n_found found), $c connections"
    rounds search_server search_pgbench
    row "GET /things/search/$SEARCH, $n_things things, $n_found found" "$c" search_server search_pgbench 'pgbench -M prepared, the SELECT' -
    read -r _ s_p50 _ <<<"${MED[search_server]}"
    if [ "$c" = 1 ]; then
      awk -v q="$s_p50" 'BEGIN { printf "- Search at one connection: the server answers in %.2f ms (median; target ≤ 20 ms): %s.\n", q, (q <= 20 ? "met" : "**missed**") }' | tee -a "$NOTES" >&2
    fi
    log "things of a 50-thing place among $n_things, $c connections"
    rounds fifty_server fifty_pgbench
    target=-
    if [ "$c" = 64 ]; then target=0.9; fi
    row "GET /things/place/{50 things}, $n_places places, $n_things things" "$c" fifty_server fifty_pgbench 'pgbench -M prepared, the same 3 statements' "$target"
    read -r _ f_p50 _ <<<"${MED[fifty_server]}"
    if [ "$c" = 1 ]; then
      awk -v q="$f_p50" 'BEGIN { printf "- Things of a 50-thing place at one connection: the server answers in %.2f ms (median; target ≤ 5 ms): %s.\n", q, (q <= 5 ? "met" : "**missed**") }' | tee -a "$NOTES" >&2
    fi
  done

  # The other waits of the home page at this size, one connection, asked for as the web app asks
  # (gzip): the tree of every place, the counts of a top-level place and those of every place.
  # The tree is sent again from the answer made for the places' version; right after a change of
  # a place it is made afresh, timed below.
  c=1
  GZ=(QV_ACCEPT_ENCODING="gzip, deflate, br")
  BIG_ROOM=$(scalar "SELECT r.id FROM place r WHERE r.parent_id IS NULL AND r.title NOT LIKE 'Bench %' ORDER BY r.id LIMIT 1")
  tree_server() { server_run "$c" get QV_PATH=/api/v1/places/tree "${GZ[@]}"; }
  tree_pgbench() { pgbench_run "$c" prepared bench/pg_tree.sql; }
  counts_server() { server_run "$c" get QV_PATH=/api/v1/places/$BIG_ROOM/counts "${GZ[@]}"; }
  counts_pgbench() { pgbench_run "$c" prepared bench/pg_place_counts.sql -D "id=$BIG_ROOM"; }
  log "the tree of $n_places places and the counts of room $BIG_ROOM, 1 connection"
  rounds tree_server tree_pgbench
  row "GET /places/tree, $n_places places, sent again" 1 tree_server tree_pgbench 'pgbench -M prepared, the SELECT' -
  read -r _ t_p50 _ <<<"${MED[tree_server]}"
  rounds counts_server counts_pgbench
  row "GET /places/{room}/counts, $(scalar "SELECT count(*) FROM place WHERE parent_id IS NULL") rooms" 1 counts_server counts_pgbench 'pgbench -M prepared, the counts, then the subtree again for the tags' -
  read -r _ c_p50 _ <<<"${MED[counts_server]}"
  all_server() { server_run "$c" get QV_PATH=/api/v1/places/counts "${GZ[@]}"; }
  all_pgbench() { pgbench_run "$c" prepared bench/pg_counts.sql; }
  rounds all_server all_pgbench
  row "GET /places/counts, every one of $n_places places" 1 all_server all_pgbench 'pgbench -M prepared, the same 3 statements one after the other' -
  read -r _ a_p50 _ <<<"${MED[all_server]}"
  # The tree right after a place changed (its title written again: a new version), gzipped.
  TREE_PLACE=$(scalar "SELECT min(id) FROM place")
  fresh=""
  for _ in $(seq 1 $((ROUNDS * 3))); do
    admin_sql -c "UPDATE place SET title = title WHERE id = $TREE_PLACE" >/dev/null
    fresh+=" $(curl -s -o /dev/null -w '%{time_total}' -H 'Accept-Encoding: gzip, deflate, br' \
      -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$APP_PORT/api/v1/places/tree" | awk '{ printf "%.1f", $1 * 1000 }')"
  done
  f_ms=$(median <<<"$fresh")
  # What else a person waits for at this size, one connection: a thing, and the Due list.
  thing_one() { server_run "$c" get QV_PATH=/api/v1/things/$(scalar "SELECT min(id) FROM thing") "${GZ[@]}"; }
  due_list() { server_run "$c" get QV_PATH=/api/v1/things/notifications/expired "${GZ[@]}"; }
  rounds thing_one
  read -r _ th_p50 _ <<<"${MED[thing_one]}"
  rounds due_list
  read -r _ due_p50 _ <<<"${MED[due_list]}"
  n_due=$(scalar "SELECT count(*) FROM thing_notification WHERE notification_date <= now()")
  awk -v t="$t_p50" -v f="$f_ms" -v all="$fresh" -v c="$c_p50" -v a="$a_p50" -v n="$n_places" -v th="$th_p50" -v d="$due_p50" -v nd="$n_due" 'BEGIN {
    printf "- At %d places, gzipped as the web app asks, one connection (median; a tenth of a second: each verdict in turn): the tree %.1f ms when sent again, %.1f ms right after a change of a place (%s ms); the counts of one room %.1f ms; those of every place %.1f ms; a thing %.2f ms; the Due list of %d reminders %.1f ms: %s, %s, %s, %s, %s, %s.\n",
      n, t, f, all, c, a, th, nd, d, (t <= 100 ? "met" : "**missed**"), (f <= 100 ? "met" : "**missed**"), (c <= 100 ? "met" : "**missed**"), (a <= 100 ? "met" : "**missed**"), (th <= 100 ? "met" : "**missed**"), (d <= 100 ? "met" : "**missed**") }' | tee -a "$NOTES" >&2

  # Deletes of 5,000-thing places: the server's DELETE, and the same set-based statements in one
  # transaction through psql (one connection's start included, a few ms), on twin places.
  now_ms() { date +%s%3N; }
  del_server=""; del_sql=""
  for round in $(seq 1 "$ROUNDS"); do
    a=$(scalar "SELECT id FROM place WHERE title = 'Bench delete $((round * 2 - 1))'")
    b=$(scalar "SELECT id FROM place WHERE title = 'Bench delete $((round * 2))'")
    t0=$(now_ms)
    code=$(curl -s -o /dev/null -w '%{http_code}' -X DELETE -H "Authorization: Bearer $TOKEN" \
      "http://127.0.0.1:$APP_PORT/api/v1/places/$a")
    t1=$(now_ms)
    [ "$code" = 200 ] || { tail -n 20 "$work/app.log" >&2; die "deleting place $a answered $code"; }
    del_server+=" $((t1 - t0))"
    t0=$(now_ms)
    PGPASSWORD=$DB_PASSWORD "$PSQL" -q -X -h 127.0.0.1 -p "$PG_PORT" -U "$DB_ROLE" -d "$DB_NAME" -v ON_ERROR_STOP=1 \
      -v place="$b" -f bench/pg_delete_place.sql >/dev/null
    t1=$(now_ms)
    del_sql+=" $((t1 - t0))"
  done
  ds=$(median <<<"$del_server"); dq=$(median <<<"$del_sql")
  awk -v s="$ds" -v q="$dq" -v all="$del_server" -v n="$n_things" 'BEGIN {
    printf "- DELETE /places/{id} of a place with 5,000 things (tags, reminders, photo rows) among %d things: %d ms (median of%s ms; target ≤ 1000 ms: %s); the same statements through psql: %d ms, ratio %.2f.\n",
      n, s, all, (s <= 1000 ? "met" : "**missed**"), q, (q > 0 ? s / q : 0) }' | tee -a "$NOTES" >&2
fi

MEM_ROWS="$work/memory.md"
printf '| Server state | Resident set MB | Target | Verdict |\n|---|---|---|---|\n' >"$MEM_ROWS"
awk -v kb="$IDLE_RSS_KB" 'BEGIN { mb = kb / 1024; printf "| idle, after start and one login | %.1f | < 30 | %s |\n", mb, (mb < 30 ? "met" : "**missed**") }' >>"$MEM_ROWS"
if wants memory; then
  start_server
  sleep 1
  base_kb=$(rss_now_kb)  # this server's own, after start and one login
  log "$HELD_CONNS idle keep-alive connections"
  rss_reset
  # One address may hold an eighth of the server's connections: the connections come from
  # HELD_SOURCES addresses in turn (127.0.1.1 and on), each well within its share.
  "$BUILD_DIR/bench/hold_conns" 127.0.0.1 "$APP_PORT" "$HELD_CONNS" "/api/v1/things/$THING_MIN" "$TOKEN" 6 \
    request "127.0.1.1+$HELD_SOURCES" \
    >"$work/hold.out" 2>"$work/hold.err" &
  holder=$!
  for _ in $(seq 1 600); do
    grep -q '^HELD' "$work/hold.out" && break
    kill -0 "$holder" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^HELD' "$work/hold.out" || { cat "$work/hold.err" >&2; die "could not open $HELD_CONNS connections"; }
  sleep 2
  held_kb=$(rss_now_kb)
  held_peak_kb=$(rss_peak_kb)
  wait "$holder" || { cat "$work/hold.err" >&2; die "the held connections did not stay open"; }
  awk -v kb="$held_kb" -v pk="$held_peak_kb" -v n="$HELD_CONNS" -v idle="$base_kb" 'BEGIN {
    printf "| %d idle keep-alive connections (peak while opening: %.1f MB; %.1f KB each) | %.1f | < 300 | %s |\n",
      n, pk / 1024, (kb - idle) / n, kb / 1024, (pk / 1024 < 300 ? "met" : "**missed**") }' >>"$MEM_ROWS"

  # Unfinished uploads: each announces 4 MiB and sends 64 KiB; the body budget decides how many
  # the server takes in at once, the rest are refused with 503.
  start_server
  log "$HELD_BODIES unfinished 4 MiB uploads"
  rss_reset
  hold_in_background "$HELD_BODIES" /api/v1/images "$TOKEN" 6 body
  sleep 2
  body_peak_kb=$(rss_peak_kb)
  wait "$HOLDER" || { cat "$work/hold.body.err" >&2; die "holding the uploads failed"; }
  still=$(sed -n 's/^OPEN //p' "$work/hold.body.out")
  awk -v pk="$body_peak_kb" -v n="$HELD_BODIES" -v open="${still:-?}" 'BEGIN {
    printf "| %d unfinished 4 MiB uploads (%s still held at the end, the rest refused with 503), peak | %.1f | < 300 | %s |\n",
      n, open, pk / 1024, (pk / 1024 < 300 ? "met" : "**missed**") }' >>"$MEM_ROWS"
fi

# Answers that grow with the household: eight at once of the tree of LARGE_PLACES places and of
# the things of a place that holds LARGE_THINGS, on a fresh server each; its peak while they run
# and its resident set 2 s after. Then eight readers at one address that never read the tree, and
# a normal client's tree meanwhile. It grows the database, so it runs last.
if wants large; then
  more=$(scalar "SELECT greatest(0, $LARGE_PLACES - count(*)) FROM place")
  [ "$more" -gt 0 ] && admin_sql -v count="$more" -v batch=large -f bench/places.sql >/dev/null
  admin_sql -v things="$LARGE_THINGS" -f bench/large_place.sql >/dev/null
  admin_sql -c "VACUUM ANALYZE" >/dev/null
  WAREHOUSE=$(scalar "SELECT id FROM place WHERE title = 'Bench warehouse' ORDER BY id DESC LIMIT 1")
  n_places=$(scalar "SELECT count(*) FROM place")
  # large_at_once PATH NAME: one row for the peak and one for 2 s after.
  large_at_once() {
    local path=$1 name=$2 pids="" i codes size peak after
    start_server
    rss_reset
    for i in 1 2 3 4 5 6 7 8; do
      curl -s -o /dev/null -w '%{http_code} %{size_download}\n' -H "Authorization: Bearer $TOKEN" \
        "http://127.0.0.1:$APP_PORT$path" >"$work/large.$i.out" &
      pids+=" $!"
    done
    # shellcheck disable=SC2086
    wait $pids
    peak=$(rss_peak_kb)
    sleep 2
    after=$(rss_now_kb)
    codes=$(cut -d' ' -f1 "$work"/large.*.out | sort | uniq -c | awk '{ printf "%s%d×%s", (NR > 1 ? ", " : ""), $1, $2 }')
    size=$(awk '{ print $2 }' "$work/large.1.out")
    awk -v pk="$peak" -v af="$after" -v name="$name" -v codes="$codes" -v size="$size" 'BEGIN {
      printf "| 8 at once: %s (%.1f MB each; answers %s), peak | %.1f | < 400 | %s |\n", name, size / 1048576, codes, pk / 1024, (pk / 1024 < 400 ? "met" : "**missed**")
      printf "| the same, 2 s after the last answer | %.1f | < 60 | %s |\n", af / 1024, (af / 1024 < 60 ? "met" : "**missed**") }' >>"$MEM_ROWS"
  }
  log "8 trees of $n_places places at once"
  large_at_once /api/v1/places/tree "GET /places/tree of $n_places places"
  log "8 answers of the $LARGE_THINGS things of place $WAREHOUSE at once"
  large_at_once "/api/v1/things/place/$WAREHOUSE" "GET /things/place/{id} of $LARGE_THINGS things"

  start_server
  log "8 readers at 127.0.0.2 that never read the tree; a normal client's tree meanwhile"
  rss_reset
  hold_in_background 8 /api/v1/places/tree "$TOKEN" 8 unread 127.0.0.2
  sleep 2
  normal=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$APP_PORT/api/v1/places/tree")
  unread_peak=$(rss_peak_kb)
  wait "$HOLDER" || true
  awk -v pk="$unread_peak" -v normal="$normal" 'BEGIN { split(normal, n, " ")
    printf "| 8 readers at one address that never read the tree (a normal client meanwhile: %s in %.2f s), peak | %.1f | < 400 | %s |\n",
      n[1], n[2], pk / 1024, (pk / 1024 < 400 ? "met" : "**missed**") }' >>"$MEM_ROWS"
fi

THUMB_ROWS="$work/thumbs.md"
: >"$THUMB_ROWS"
if wants thumbs; then
  # Both copies of 12-megapixel JPEGs, one thread: the server's way (one decode that shrinks while
  # it reads, the small copy from the large one) against vipsthumbnail making the same two WebP
  # files from each original, in turns, on the same files; per CPU second, which is per core
  # however busy the machine is.
  log "photo copies of 12 MP JPEGs: the server's code against vipsthumbnail"
  mkdir -p "$work/photos" "$work/thumbs-out"
  for i in 1 2 3 4; do
    (cd "$work/photos"
     for b in r g b; do
       vips gaussnoise "c$b.v" 500 375 --sigma 60 --mean 128 --seed "$((i * 10 + ${#b}))$RANDOM"
       vips resize "c$b.v" "s$b.v" 8 --kernel cubic
       vips gaussnoise "f$b.v" 4000 3000 --sigma 3 --mean 0 --seed "$RANDOM"
       vips add "s$b.v" "f$b.v" "a$b.v"
     done
     vips bandjoin "ar.v ag.v ab.v" rgb.v && vips cast rgb.v u.v uchar && vips copy u.v "p$i.jpg[Q=92]"
     rm -f ./*.v)
  done
  photos=("$work"/photos/p*.jpg)
  avg_kb=$(du -k "${photos[@]}" | awk '{ s += $1 } END { printf "%.0f", s / NR }')
  ours=() refs=()
  for _ in $(seq 1 "$ROUNDS"); do
    out=$("$BUILD_DIR/bench/thumbs_rate" 2 "${photos[@]}") || die "thumbs_rate failed"
    ours+=("$(sed -n 's/^CPU_RATE //p' <<<"$out")")
    TIMEFORMAT='%U %S'
    t=$( { time (for s in 1280 320; do
                   VIPS_CONCURRENCY=1 vipsthumbnail "${photos[@]}" "${photos[@]}" -s "$s" \
                     -o "$work/thumbs-out/%s.$s.webp[Q=80,strip]" >/dev/null 2>&1
                 done); } 2>&1 )
    refs+=("$(awk -v t="$t" -v n="$((${#photos[@]} * 2))" 'BEGIN { split(t, a, " "); printf "%.3f", n / (a[1] + a[2]) }')")
  done
  median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  o=$(median "${ours[@]}")
  r=$(median "${refs[@]}")
  x=$(awk -v o="$o" -v r="$r" 'BEGIN { printf "%.2f", o / r }')
  v=$(awk -v x="$x" 'BEGIN { print (x + 0 >= 0.9 ? "met" : "**missed**") " (≥ 0.9)" }')
  {
    echo "| Photo copies (320 and 1280 WebP) | Server, photos per CPU second | vipsthumbnail, same files and outputs | Ratio | Target |"
    echo "|---|---|---|---|---|"
    echo "| 4000 × 3000 JPEG, about $avg_kb kB, one thread, medians of $ROUNDS rounds | $o | $r | $x | $v |"
  } >"$THUMB_ROWS"
  cat "$THUMB_ROWS" >&2
fi

# --- the report ----------------------------------------------------------------------------------
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
report="$work/report.md"
{
  echo "<!-- generated by bench/run.sh: begin -->"
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores (${cpu:-unknown CPU}), $(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo), Linux $(uname -r)."
  echo "Each row: $ROUNDS rounds in which the server and its references take turns, ${DURATION} s each (the server's first after a ${WARMUP} s warm-up);"
  echo "the figures are the medians over the rounds, the ratio the median of the rounds' ratios. wrk and pgbench with up to $THREADS threads;"
  echo "server pool $POOL connections;"
  echo "seed: $SEED_PLACES places six levels deep, $SEED_THINGS things, $SEED_TAGS tags on $((SEED_THINGS * 2)) links, $SEED_REMINDERS reminders, photo rows."
  echo "Load average of the machine before the run: $LOAD_START (other work on the machine shares its cores with both sides)."
  echo "Latencies in ms; ratio = server req/s ÷ reference req/s; stolen = the share of the machine's time its host took"
  echo "during the server's and the reference's runs; peak RSS is the server's during its measured runs."
  echo
  echo "| Scenario | Conns | Server req/s | Server p50 / p99 | Reference | Ref req/s | Ref p50 / p99 | Ratio | Target | Stolen % server / ref | Server peak RSS MB |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
  cat "$ROWS"
  echo
  [ -s "$NOTES" ] && { cat "$NOTES"; echo; }
  cat "$MEM_ROWS"
  [ -s "$THUMB_ROWS" ] && { echo; cat "$THUMB_ROWS"; }
  echo "<!-- generated by bench/run.sh: end -->"
} >"$report"
cat "$report"
if [ "$OUT" != "-" ]; then
  if [ -f "$OUT" ] && grep -q '^<!-- generated by bench/run.sh: begin -->' "$OUT"; then
    awk -v rep="$report" '
      /^<!-- generated by bench\/run.sh: begin -->/ { while ((getline l < rep) > 0) print l; skip = 1; next }
      /^<!-- generated by bench\/run.sh: end -->/ { skip = 0; next }
      !skip { print }' "$OUT" >"$work/out.md"
    cp "$work/out.md" "$OUT"
  else
    { echo "# Benchmark results"; echo; cat "$report"; } >"$OUT"
  fi
  log "results written to $OUT"
fi
