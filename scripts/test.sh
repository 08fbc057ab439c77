#!/usr/bin/env bash
# Runs the whole test suite against a throw-away PostgreSQL cluster: a template database holds
# the schema, and each test executable clones its own database from it.
set -euo pipefail
BUILD_DIR=${1:-build}
cd "$(dirname "$0")/.."

work=$(mktemp -d /tmp/qv-test-pg.XXXXXX)
chmod 755 "$work"  # the server may run as another user (postgres, when we are root)
data="$work/data"
cleanup() {
  bash scripts/pg.sh stop "$data" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# A free loopback port: bash reports a refused connection as a failed redirection.
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
started=0
for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  port_free "$port" || continue
  if bash scripts/pg.sh start "$data" "$port" --throwaway 2>"$work/start.err"; then
    started=1
    break
  fi
done
if [ "$started" -ne 1 ]; then
  cat "$work/start.err" >&2 2>/dev/null || true
  echo "test.sh: could not start a PostgreSQL cluster for the tests" >&2
  exit 1
fi

# The template gets its schema from the migrate tool, as every installation does.
template=qv_template
bash scripts/pg.sh createdb "$data" "$template"
printf 'DB_HOST=%s\nDB_PORT=%s\nDB_NAME=%s\nDB_USER=postgres\n' \
  "$(bash scripts/pg.sh socketdir "$data")" "$port" "$template" >"$work/migrate.env"
"$BUILD_DIR/bin/migrate" -config "$work/migrate.env" >/dev/null

export QV_PG_HOST
QV_PG_HOST=$(bash scripts/pg.sh socketdir "$data")
export QV_PG_PORT=$port
export QV_PG_USER=postgres
export QV_PG_PASSWORD=
export QV_PG_TEMPLATE=$template

set +e
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
status=$?
set -e
exit "$status"
