#!/usr/bin/env bash
# System calls per API request, counted by the kernel's tracepoints through perf stat (a count,
# not a time). strace is not used: it stops the process at every call, which stretches each
# call to tens of microseconds and so changes how often a worker that waits briefly for its next
# work looks for it. For each server binary given, a throw-away PostgreSQL, one thing, and wrk
# sending GET /api/v1/things/{id} over 8 keep-alive connections for a few seconds; then the calls
# of the whole process divided by the requests answered, in total and for the calls that matter.
#
#   bench/syscalls.sh BUILD_DIR [BUILD_DIR...]     e.g. bench/syscalls.sh build-before build
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
[ $# -gt 0 ] || { echo "usage: bench/syscalls.sh BUILD_DIR [BUILD_DIR...]" >&2; exit 2; }
command -v perf >/dev/null && command -v wrk >/dev/null || {
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get install -y -qq linux-perf wrk >/dev/null
}
CALLS="epoll_wait sched_yield recvfrom sendto sendmsg writev read write poll epoll_ctl timerfd_settime newfstatat futex"
EVENTS=raw_syscalls:sys_enter
for c in $CALLS; do EVENTS+=",syscalls:sys_enter_$c"; done

work=$(mktemp -d /tmp/qv-syscalls.XXXXXX)
chmod 755 "$work"
data="$work/data"
pid=""
# A server left by a failed step is stopped too.
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; bash scripts/pg.sh stop "$data" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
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
  (cd cmd/app && exec "$build/bin/app" -config "$env_file") >"$work/$db.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 100); do port_free "$port" || break; sleep 0.1; done
  base="http://127.0.0.1:$port"
  token=$(curl -s -X POST -H 'Content-Type: application/json' -d "{\"username\":\"bench\",\"password\":\"$pw\"}" \
    "$base/api/v1/auth/login" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
  auth="Authorization: Bearer $token"
  place=$(curl -s -H "$auth" -H 'Content-Type: application/json' -d '{"title":"Shelf"}' "$base/api/v1/places" | sed -n 's/.*"id":\([0-9]*\).*/\1/p')
  thing=$(curl -s -H "$auth" -H 'Content-Type: application/json' -d "{\"place_id\":$place,\"title\":\"Lamp\"}" "$base/api/v1/things" | sed -n 's/^{"id":\([0-9]*\).*/\1/p')
  # Counted for the whole load run (it starts just before wrk and ends just after).
  perf stat -x, -e "$EVENTS" -p "$pid" -o "$work/$db.perf" -- sleep 3.4 2>/dev/null &
  counting=$!
  sleep 0.2
  out=$(QV_MODE=get QV_PATH="/api/v1/things/$thing" QV_TOKEN="$token" wrk -t 2 -c 8 -d 3s -s bench/wrk.lua "$base")
  requests=$(printf '%s\n' "$out" | sed -n 's/^RESULT .*requests=\([0-9]*\).*/\1/p')
  wait "$counting"
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
  echo "== $arg: $requests requests"
  # perf stat -x, lines: count,,event,...
  awk -F, -v n="$requests" '
    $3 == "raw_syscalls:sys_enter" { printf "  %-18s %6.2f\n", "all", $1 / n; next }
    $3 ~ /^syscalls:sys_enter_/ { name = $3; sub(/^syscalls:sys_enter_/, "", name); if ($1 / n >= 0.05) printf "  %-18s %6.2f\n", name, $1 / n }
  ' "$work/$db.perf" | sort -k2 -nr
done
