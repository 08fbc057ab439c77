#!/usr/bin/env bash
# The browser tests against the real server: a scratch tree (its cmd/app is the server's working
# directory, its web/public holds a copy of the built app and receives the uploaded photos, so
# nothing is written into the checkout), a fresh database cloned from the test template, the first
# user made by adduser, the server on a free loopback port, then Playwright with Debian's chromium.
#
#   web/app/e2e/run.sh APP ADDUSER [COMMAND...]
#
# COMMAND (default: playwright test) runs with E2E_BASE_URL, E2E_USER, E2E_PASSWORD and
# E2E_PUBLIC_DIR set; CTest runs it from scripts/test.sh, which exports the QV_PG_* settings of the
# throw-away PostgreSQL. Without them the run is skipped (exit 77).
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

scratch=$(mktemp -d /tmp/qv-web-e2e.XXXXXX)
db="qv_web_e2e_$$"
app_pid=""
export PGPASSWORD=${QV_PG_PASSWORD:-}
psql_admin() { psql -X -q -v ON_ERROR_STOP=1 -h "$QV_PG_HOST" -p "$QV_PG_PORT" -U "${QV_PG_USER:-postgres}" -d postgres "$@"; }
cleanup() {
  local rc=$?
  set +e
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; fi
  psql_admin -c "DROP DATABASE IF EXISTS \"$db\"" >/dev/null 2>&1
  rm -rf "$scratch"
  exit "$rc"
}
trap cleanup EXIT

mkdir -p "$scratch/cmd/app" "$scratch/web/public/files"
# The built app is everything in web/public but the photos.
for f in ../public/*; do
  [ "$(basename "$f")" = files ] || cp -r "$f" "$scratch/web/public/"
done

psql_admin -c "CREATE DATABASE \"$db\" TEMPLATE \"$QV_PG_TEMPLATE\"" >/dev/null

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

E2E_METRICS_PASSWORD=$(openssl rand -hex 12)
export E2E_METRICS_USER=metrics E2E_METRICS_PASSWORD
# The configuration but the port, which is chosen when the server starts (below).
(
  umask 077
  cat >"$scratch/env.base" <<ENV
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
)

# The tools read the configuration too; the port is added when the server starts.
(umask 077 && cp "$scratch/env.base" "$scratch/.env")
export E2E_USER=tester
E2E_PASSWORD=$(openssl rand -hex 12)
export E2E_PASSWORD
(cd "$scratch/cmd/app" && printf '%s\n' "$E2E_PASSWORD" | "$ADDUSER" -name "$E2E_USER" >/dev/null)

# A free port, and the server on it. Another program may take the port between the look and the
# server's bind (tests run in parallel): then the next port is tried.
start_server() {
  port=""
  for _ in $(seq 1 50); do
    local p=$((20000 + RANDOM % 40000))
    if port_free "$p"; then port=$p; break; fi
  done
  [ -n "$port" ] || { echo "no free port" >&2; return 2; }
  (umask 077 && { echo "APP_PORT=$port"; cat "$scratch/env.base"; } >"$scratch/.env")
  (cd "$scratch/cmd/app" && exec "$APP" 2>"$scratch/server.log") &
  app_pid=$!
  for _ in $(seq 1 100); do
    port_free "$port" || return 0
    kill -0 "$app_pid" 2>/dev/null || { wait "$app_pid" 2>/dev/null; app_pid=""; return 1; }
    sleep 0.1
  done
  echo "the server does not listen on $port" >&2
  return 2
}
started=1
for _ in 1 2 3 4 5; do
  set +e
  start_server
  started=$?
  set -e
  [ "$started" -eq 1 ] && grep -q 'already in use' "$scratch/server.log" && continue
  break
done
if [ "$started" -ne 0 ]; then
  cat "$scratch/server.log" >&2
  echo "the server did not start" >&2
  exit 1
fi

export E2E_BASE_URL="http://127.0.0.1:$port"
export E2E_PUBLIC_DIR="$scratch/web/public"
set +e
"$@"
status=$?
set -e
if [ "$status" -ne 0 ] && [ -s "$scratch/server.log" ]; then
  echo "--- server log" >&2
  tail -n 50 "$scratch/server.log" >&2
fi
exit "$status"
