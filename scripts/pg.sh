#!/usr/bin/env bash
# A private PostgreSQL cluster for `make run` and the tests: its own data directory, a loopback
# port and a socket directory of its own. PostgreSQL refuses to run as root, so a root caller
# runs the server as the `postgres` system user.
#
#   pg.sh start <datadir> <port> [--throwaway]   create on first use, start when not running
#   pg.sh stop <datadir>                          stop when running
#   pg.sh socketdir <datadir>                     print the socket directory (a libpq host)
#   pg.sh psql <datadir> [psql arguments...]      psql as the superuser over the socket
#   pg.sh role <datadir> <name>                   create or update a login role; password on stdin
#   pg.sh createdb <datadir> <name> [--owner <role>]
#                                                 create the database when missing (empty: the
#                                                 migrate tool gives it its schema)
#
# Clients on TCP log in with a password; the socket (reachable only by the cluster's owner and
# root) trusts local users, which is how these scripts administer the cluster.
# --throwaway trades durability for speed (fsync off): for test clusters only.
set -euo pipefail

die() { echo "pg.sh: $*" >&2; exit 1; }

bindir() {
  local d
  d=$(pg_config --bindir 2>/dev/null || true)
  if [ -n "$d" ] && [ -x "$d/initdb" ]; then echo "$d"; return; fi
  for d in /usr/lib/postgresql/*/bin; do
    if [ -x "$d/initdb" ]; then echo "$d"; return; fi
  done
  die "PostgreSQL server programs not found (install postgresql-15)"
}
BIN=$(bindir)

IS_ROOT=0
[ "$(id -u)" -eq 0 ] && IS_ROOT=1

# Runs a command as the cluster's owner, from a directory that owner can enter.
as_owner() {
  if [ "$IS_ROOT" -eq 1 ]; then
    (cd / && runuser -u postgres -- "$@")
  else
    "$@"
  fi
}

abspath() { realpath -m -- "$1"; }

# The socket file's path must stay short (about 100 bytes); a long data directory path gets a
# socket directory of its own under /tmp.
socket_dir() {
  local data=$1
  if [ ${#data} -le 80 ]; then
    echo "$data"
  else
    echo "/tmp/qv-pg-$(printf '%s' "$data" | md5sum | cut -c1-12)"
  fi
}

running() { as_owner "$BIN/pg_ctl" -D "$1" status >/dev/null 2>&1; }

# The port of a running cluster, from its lock file.
running_port() { sed -n 4p "$1/postmaster.pid"; }

owner_can_use() {
  [ "$IS_ROOT" -eq 0 ] || as_owner test -w "$1" -a -x "$1"
}

init_cluster() {
  local data=$1 port=$2 throwaway=$3 sock
  sock=$(socket_dir "$data")
  if [ "$IS_ROOT" -eq 1 ]; then
    id postgres >/dev/null 2>&1 || die "running as root needs the 'postgres' system user (install postgresql-15)"
  fi
  mkdir -p "$data"
  chmod 700 "$data"
  if [ "$IS_ROOT" -eq 1 ]; then
    chown postgres: "$data"
    owner_can_use "$data" || die "the postgres user cannot reach $data; put the repository where it can (every parent directory searchable)"
  fi
  local locale_opt=(--no-locale)
  if locale -a 2>/dev/null | grep -qiE '^c\.utf-?8$'; then locale_opt=(--locale=C.UTF-8); fi
  # The superuser's password is never used (administration goes over the socket), but password
  # authentication on TCP needs one: a random one, dropped at once.
  local pwfile
  pwfile=$(mktemp)
  openssl rand -hex 32 >"$pwfile"
  [ "$IS_ROOT" -eq 1 ] && chown postgres: "$pwfile"
  if ! as_owner "$BIN/initdb" -D "$data" -U postgres -E UTF8 "${locale_opt[@]}" \
      --auth-local=trust --auth-host=scram-sha-256 --pwfile="$pwfile" >"$data.initdb.log" 2>&1; then
    rm -f "$pwfile"
    cat "$data.initdb.log" >&2
    die "initdb failed"
  fi
  rm -f "$pwfile" "$data.initdb.log"
  {
    echo ""
    echo "# private cluster"
    echo "listen_addresses = '127.0.0.1'"
    echo "port = $port"
    echo "unix_socket_directories = '$sock'"
    echo "max_connections = 300"
    if [ "$throwaway" -eq 1 ]; then
      echo "fsync = off"
      echo "synchronous_commit = off"
      echo "full_page_writes = off"
    fi
  } | as_owner tee -a "$data/postgresql.conf" >/dev/null
}

cmd_start() {
  [ $# -ge 2 ] || die "usage: pg.sh start <datadir> <port> [--throwaway]"
  local data port throwaway=0
  data=$(abspath "$1"); port=$2
  [ "${3:-}" = "--throwaway" ] && throwaway=1
  [[ "$port" =~ ^[0-9]+$ ]] || die "port must be a number: $port"
  if [ ! -f "$data/PG_VERSION" ]; then
    init_cluster "$data" "$port" "$throwaway"
  fi
  if running "$data"; then
    return 0
  fi
  local sock
  sock=$(socket_dir "$data")
  if [ "$sock" != "$data" ]; then
    mkdir -p "$sock"
    chmod 700 "$sock"
    [ "$IS_ROOT" -eq 1 ] && chown postgres: "$sock"
  fi
  if ! as_owner "$BIN/pg_ctl" -D "$data" -l "$data/server.log" -w -t 60 -o "-p $port" start >/dev/null 2>&1; then
    tail -n 20 "$data/server.log" >&2 || true
    die "the server in $data did not start"
  fi
}

cmd_stop() {
  [ $# -ge 1 ] || die "usage: pg.sh stop <datadir>"
  local data
  data=$(abspath "$1")
  [ -f "$data/PG_VERSION" ] || return 0
  if running "$data"; then
    as_owner "$BIN/pg_ctl" -D "$data" -m fast -w stop >/dev/null
  fi
}

cmd_socketdir() {
  [ $# -ge 1 ] || die "usage: pg.sh socketdir <datadir>"
  socket_dir "$(abspath "$1")"
}

# psql as the superuser over the socket; the caller's other arguments follow.
admin_psql() {
  local data=$1
  shift
  running "$data" || die "the server in $data is not running"
  "$BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$(socket_dir "$data")" -p "$(running_port "$data")" -U postgres "$@"
}

cmd_psql() {
  [ $# -ge 1 ] || die "usage: pg.sh psql <datadir> [psql arguments...]"
  local data
  data=$(abspath "$1")
  shift
  admin_psql "$data" "$@"
}

cmd_role() {
  [ $# -ge 2 ] || die "usage: pg.sh role <datadir> <name>  (password on stdin)"
  local data name password
  data=$(abspath "$1"); name=$2
  IFS= read -r password || true
  # Names and generated secrets of a restricted alphabet need no quoting in SQL.
  [[ "$name" =~ ^[a-z_][a-z0-9_]*$ ]] || die "role names are lower-case letters, digits and _: $name"
  [[ "$password" =~ ^[A-Za-z0-9._~+/=-]+$ ]] || die "the password on stdin must be a generated token (letters, digits, ._~+/=-)"
  # On stdin, so that the password never shows on a command line.
  admin_psql "$data" -d postgres <<SQL
SELECT NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '$name') AS missing \gset
\if :missing
CREATE ROLE "$name" LOGIN PASSWORD '$password';
\else
ALTER ROLE "$name" LOGIN PASSWORD '$password';
\endif
SQL
}

cmd_createdb() {
  [ $# -ge 2 ] || die "usage: pg.sh createdb <datadir> <name> [--owner <role>]"
  local data name owner=postgres
  data=$(abspath "$1"); name=$2
  shift 2
  while [ $# -gt 0 ]; do
    case "$1" in
      --owner) owner=$2; shift 2 ;;
      *) die "unknown option: $1" ;;
    esac
  done
  local exists
  exists=$(admin_psql "$data" -d postgres -tA -v name="$name" <<'SQL'
SELECT count(*) FROM pg_database WHERE datname = :'name';
SQL
)
  [ "$exists" = "0" ] || return 0
  admin_psql "$data" -d postgres -v name="$name" -v owner="$owner" <<'SQL'
CREATE DATABASE :"name" OWNER :"owner";
SQL
}

sub=${1:-}
[ -n "$sub" ] || die "usage: pg.sh start|stop|socketdir|psql|role|createdb ..."
shift
case "$sub" in
  start) cmd_start "$@" ;;
  stop) cmd_stop "$@" ;;
  socketdir) cmd_socketdir "$@" ;;
  psql) cmd_psql "$@" ;;
  role) cmd_role "$@" ;;
  createdb) cmd_createdb "$@" ;;
  *) die "unknown command: $sub" ;;
esac
