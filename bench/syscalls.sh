#!/usr/bin/env bash
# System calls per API request, counted by strace -c (a count, not a time: it does not depend on
# the machine's load). For each server binary given, a throw-away PostgreSQL, one thing, and
# wrk sending GET /api/v1/things/{id} over 8 keep-alive connections for a few seconds; then the
# calls of the whole process divided by the requests answered, in total and for the calls that
# matter per request.
#
#   bench/syscalls.sh BUILD_DIR [BUILD_DIR...]     e.g. bench/syscalls.sh build-before build
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
[ $# -gt 0 ] || { echo "usage: bench/syscalls.sh BUILD_DIR [BUILD_DIR...]" >&2; exit 2; }
command -v strace >/dev/null && command -v wrk >/dev/null || {
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get install -y -qq strace wrk >/dev/null
}

work=$(mktemp -d /tmp/qv-syscalls.XXXXXX)
chmod 755 "$work"
data="$work/data"
trap 'bash scripts/pg.sh stop "$data" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
pick_port() { local p; for _ in $(seq 1 50); do p=$((20000 + RANDOM % 40000)); port_free "$p" && { echo "$p"; return; }; done; exit 1; }
pg_port=$(pick_port)
bash scripts/pg.sh start "$data" "$pg_port" --throwaway >/dev/null
host=$(bash scripts/pg.sh socketdir "$data")

for arg in "$@"; do
  build=$(realpath "$arg")
  db="qv_syscalls_$RANDOM"
  bash scripts/pg.sh createdb "$data" "$db"
  port=$(pick_port)
  env_file="$work/$db.env"
  cat >"$env_file" <<ENV
APP_PORT=$port
DB_HOST=$host
DB_PORT=$pg_port
DB_NAME=$db
DB_USER=postgres
DB_MAX_OPEN_CONNS=16
DB_MAX_IDLE_CONNS=16
JWT_SECRET_KEY=$(openssl rand -hex 32)
JWT_LIFETIME=3600
ENV
  "$build/bin/migrate" -config "$env_file" >/dev/null
  pw=$(openssl rand -hex 12)
  (cd cmd/app && printf '%s\n' "$pw" | "$build/bin/adduser" -config "$env_file" -name bench >/dev/null)
  (cd cmd/app && exec strace -f -c -o "$work/$db.strace" "$build/bin/app" -config "$env_file") >"$work/$db.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 100); do port_free "$port" || break; sleep 0.1; done
  base="http://127.0.0.1:$port"
  token=$(curl -s -X POST -H 'Content-Type: application/json' -d "{\"username\":\"bench\",\"password\":\"$pw\"}" \
    "$base/api/v1/auth/login" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
  auth="Authorization: Bearer $token"
  place=$(curl -s -H "$auth" -H 'Content-Type: application/json' -d '{"title":"Shelf"}' "$base/api/v1/places" | sed -n 's/.*"id":\([0-9]*\).*/\1/p')
  thing=$(curl -s -H "$auth" -H 'Content-Type: application/json' -d "{\"place_id\":$place,\"title\":\"Lamp\"}" "$base/api/v1/things" | sed -n 's/^{"id":\([0-9]*\).*/\1/p')
  out=$(QV_MODE=get QV_PATH="/api/v1/things/$thing" QV_TOKEN="$token" wrk -t 2 -c 8 -d 3s -s bench/wrk.lua "$base")
  requests=$(printf '%s\n' "$out" | sed -n 's/^RESULT .*requests=\([0-9]*\).*/\1/p')
  kill -TERM "$(pgrep -P "$pid" -f "$build/bin/app" | head -n 1)" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  requests=$((requests + 3))  # the login, the place and the thing
  echo "== $arg: $requests requests"
  # strace -c lines: % time, seconds, usecs/call, calls, [errors], name.
  awk -v n="$requests" '
    $1 ~ /^[0-9.]+$/ && $NF != "total" { per[$NF] = $4 / n; total += $4 }
    END {
      printf "  %-18s %6.2f\n", "all", total / n
      for (k in per) if (per[k] >= 0.05) printf "  %-18s %6.2f\n", k, per[k]
    }' "$work/$db.strace" | sort -k2 -nr
done
