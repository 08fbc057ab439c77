#!/usr/bin/env bash
# The browser tests against the real server: one server per Playwright worker, each with a scratch
# tree of its own (its cmd/app is the server's working directory, its web/public holds a copy of
# the built app and receives the uploaded photos, so nothing is written into the checkout), a
# fresh database cloned from the test template and the first user made by adduser, on a free
# loopback port; then Playwright with Debian's chromium. The tests write to the household, so
# workers never share a server: each sees only its own data.
#
#   web/app/e2e/run.sh APP ADDUSER [COMMAND...]
#
# COMMAND (default: playwright test) runs with E2E_BASE_URL, E2E_PUBLIC_DIR (the first server's),
# E2E_SERVERS (every server: "URL PUBLIC_DIR" per line, one for each worker), E2E_WORKERS,
# E2E_USER and E2E_PASSWORD set; CTest runs it from scripts/test.sh, which exports the QV_PG_*
# settings of the throw-away PostgreSQL. Without them the run is skipped (exit 77).
#
# E2E_WORKERS sets the number of workers; by default one per core this process may run on (nproc
# counts a taskset's cores), at most 4: beyond that the servers and browsers only wait for each
# other.
set -euo pipefail
APP=$(realpath "$1")
ADDUSER=$(realpath "$2")
shift 2
cd "$(dirname "$0")/.."
WEB=$(pwd)
[ $# -gt 0 ] || set -- "$WEB/node_modules/.bin/playwright" test

if [ -z "${QV_PG_HOST:-}" ] || [ -z "${QV_PG_PORT:-}" ] || [ -z "${QV_PG_TEMPLATE:-}" ]; then
  echo "no test database (QV_PG_HOST, QV_PG_PORT, QV_PG_TEMPLATE): run through scripts/test.sh" >&2
  exit 77
fi
[ -f ../public/index.html ] || { echo "web/public/index.html is missing: run make build" >&2; exit 1; }

workers=${E2E_WORKERS:-}
if [ -z "$workers" ]; then
  workers=$(nproc)
  [ "$workers" -le 4 ] || workers=4
fi
case "$workers" in
  '' | *[!0-9]* | 0) echo "E2E_WORKERS must be a positive number, not '$workers'" >&2; exit 2 ;;
esac

scratch=$(mktemp -d /tmp/qv-web-e2e.XXXXXX)
app_pids=()
dbs=()
export PGPASSWORD=${QV_PG_PASSWORD:-}
psql_admin() { psql -X -q -v ON_ERROR_STOP=1 -h "$QV_PG_HOST" -p "$QV_PG_PORT" -U "${QV_PG_USER:-postgres}" -d postgres "$@"; }
cleanup() {
  local rc=$?
  set +e
  for pid in "${app_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${app_pids[@]}"; do wait "$pid" 2>/dev/null; done
  for db in "${dbs[@]}"; do psql_admin -c "DROP DATABASE IF EXISTS \"$db\"" >/dev/null 2>&1; done
  rm -rf "$scratch"
  exit "$rc"
}
trap cleanup EXIT

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

E2E_METRICS_PASSWORD=$(openssl rand -hex 12)
export E2E_METRICS_USER=metrics E2E_METRICS_PASSWORD
export E2E_USER=tester
E2E_PASSWORD=$(openssl rand -hex 12)
export E2E_PASSWORD

# Server $1's tree, database, configuration (but the port, chosen when it starts) and first user.
prepare() {
  local dir="$scratch/$1" db="qv_web_e2e_$$_$1"
  mkdir -p "$dir/cmd/app" "$dir/web/public/files"
  # The built app is everything in web/public but the photos.
  for f in ../public/*; do
    [ "$(basename "$f")" = files ] || cp -r "$f" "$dir/web/public/"
  done
  dbs+=("$db")
  # A template that another session is using cannot be copied: that passes, so try again.
  local attempt err
  for attempt in $(seq 1 50); do
    if err=$(psql_admin -c "CREATE DATABASE \"$db\" TEMPLATE \"$QV_PG_TEMPLATE\"" 2>&1 >/dev/null); then break; fi
    if [ "$attempt" -eq 50 ] || [[ "$err" != *"is being accessed by other users"* ]]; then
      echo "$err" >&2
      return 1
    fi
    sleep 0.1
  done
  (
    umask 077
    cat >"$dir/env.base" <<ENV
DB_HOST=$QV_PG_HOST
DB_PORT=$QV_PG_PORT
DB_NAME=$db
DB_USER=${QV_PG_USER:-postgres}
DB_PASSWORD=${QV_PG_PASSWORD:-}
DB_MAX_OPEN_CONNS=10
DB_MAX_IDLE_CONNS=4
DB_MAX_CONN_LIFETIME=0
DB_MAX_IDLE_CONN_LIFETIME=0
CORS_ALLOW_ORIGING=
CORS_ALLOW_METHODS=
JWT_SECRET_KEY=$(openssl rand -hex 32)
JWT_LIFETIME=3600
BASIC_AUTH_USER=metrics
BASIC_AUTH_PASSWORD=$E2E_METRICS_PASSWORD
SMTP_HOST=
SMTP_PORT=
SMTP_USER=
SMTP_PASSWORD=
ERRORS_EMAIL=
ENV
    # The tools read the configuration too; the port is added when the server starts.
    cp "$dir/env.base" "$dir/.env"
  )
  (cd "$dir/cmd/app" && printf '%s\n' "$E2E_PASSWORD" | "$ADDUSER" -name "$E2E_USER" >/dev/null)
}

# A free port, and server $1 on it; sets `port`. Another program may take the port between the
# look and the server's bind (tests run in parallel): then the next port is tried.
start_server() {
  local dir="$scratch/$1" pid
  port=""
  for _ in $(seq 1 50); do
    local p=$((20000 + RANDOM % 40000))
    if port_free "$p"; then port=$p; break; fi
  done
  [ -n "$port" ] || { echo "no free port" >&2; return 2; }
  (umask 077 && { echo "APP_PORT=$port"; cat "$dir/env.base"; } >"$dir/.env")
  (cd "$dir/cmd/app" && exec "$APP" 2>"$dir/server.log") &
  pid=$!
  app_pids+=("$pid")
  for _ in $(seq 1 100); do
    port_free "$port" || return 0
    kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 1; }
    sleep 0.1
  done
  echo "the server does not listen on $port" >&2
  return 2
}

servers=""
for i in $(seq 0 $((workers - 1))); do
  prepare "$i"
  started=1
  for _ in 1 2 3 4 5; do
    set +e
    start_server "$i"
    started=$?
    set -e
    [ "$started" -eq 1 ] && grep -q 'already in use' "$scratch/$i/server.log" && continue
    break
  done
  if [ "$started" -ne 0 ]; then
    cat "$scratch/$i/server.log" >&2
    echo "the server did not start" >&2
    exit 1
  fi
  servers+="http://127.0.0.1:$port $scratch/$i/web/public"$'\n'
done

export E2E_SERVERS="$servers" E2E_WORKERS="$workers"
export E2E_BASE_URL="${servers%% *}"
export E2E_PUBLIC_DIR="$scratch/0/web/public"
set +e
"$@"
status=$?
set -e
if [ "$status" -ne 0 ]; then
  for i in $(seq 0 $((workers - 1))); do
    [ -s "$scratch/$i/server.log" ] || continue
    echo "--- log of server $i" >&2
    tail -n 50 "$scratch/$i/server.log" >&2
  done
fi
exit "$status"
