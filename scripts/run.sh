#!/usr/bin/env bash
# Serves the application locally. Unless the configuration names another database server, a
# private PostgreSQL cluster under .pgdata holds the data: it is created and started when needed.
# The migrate tool brings the schema up to date on every run. A missing .env is written with fresh secrets.
set -euo pipefail
BUILD_DIR=${1:-build}
cd "$(dirname "$0")/.."

PG_DATA=.pgdata
PG_PORT=${QV_RUN_PG_PORT:-54329}  # another port lets two checkouts run side by side
DB_NAME_DEFAULT=quorvalent
DB_ROLE_DEFAULT=quorvalent

# The last value of a key in .env (keys in any case, optional quotes); empty when absent.
env_value() {
  local key=$1
  [ -f .env ] || return 0
  sed -n -E "s/^[[:space:]]*(export[[:space:]]+)?${key}[[:space:]]*[=:][[:space:]]*//Ip" .env |
    tail -n 1 | sed -E "s/[[:space:]]+#.*$//; s/^'(.*)'\$/\\1/; s/^\"(.*)\"\$/\\1/"
}

new_env=0
[ -f .env ] || new_env=1

private=1
if [ "$new_env" -eq 0 ]; then
  host=${DB_HOST:-$(env_value DB_HOST)}
  port=${DB_PORT:-$(env_value DB_PORT)}
  case "$host" in
    127.0.0.1|localhost) [ "$port" = "$PG_PORT" ] || private=0 ;;
    *) private=0 ;;
  esac
fi

if [ "$private" -eq 1 ]; then
  fresh_cluster=0
  [ -f "$PG_DATA/PG_VERSION" ] || fresh_cluster=1
  bash scripts/pg.sh start "$PG_DATA" "$PG_PORT"
  [ "$fresh_cluster" -eq 0 ] || echo "created a PostgreSQL cluster in $PG_DATA (port $PG_PORT)"
  if [ "$new_env" -eq 1 ]; then
    db_name=$DB_NAME_DEFAULT
    db_user=$DB_ROLE_DEFAULT
    db_password=$(openssl rand -hex 24)
  else
    db_name=${DB_NAME:-$(env_value DB_NAME)}
    db_user=${DB_USER:-$(env_value DB_USER)}
    db_password=${DB_PASSWORD:-$(env_value DB_PASSWORD)}
  fi
  has_role=$(bash scripts/pg.sh psql "$PG_DATA" -d postgres -tA -v name="$db_user" <<'SQL'
SELECT count(*) FROM pg_roles WHERE rolname = :'name';
SQL
)
  # A new .env brings a new password; a cluster made anew for an old .env takes the old one.
  if [ "$new_env" -eq 1 ] || [ "$has_role" = "0" ]; then
    printf '%s\n' "$db_password" | bash scripts/pg.sh role "$PG_DATA" "$db_user"
  fi
  has_db=$(bash scripts/pg.sh psql "$PG_DATA" -d postgres -tA -v name="$db_name" <<'SQL'
SELECT count(*) FROM pg_database WHERE datname = :'name';
SQL
)
  if [ "$has_db" = "0" ]; then
    bash scripts/pg.sh createdb "$PG_DATA" "$db_name" --owner "$db_user"
    echo "created database $db_name"
  fi
fi

if [ "$new_env" -eq 1 ]; then
  (
    umask 077
    cat >.env <<ENV
APP_PORT=8080
DB_HOST=127.0.0.1
DB_PORT=$PG_PORT
DB_NAME=$DB_NAME_DEFAULT
DB_USER=$DB_ROLE_DEFAULT
DB_PASSWORD=$db_password
DB_MAX_OPEN_CONNS=20
DB_MAX_IDLE_CONNS=10
DB_MAX_CONN_LIFETIME=3600
DB_MAX_IDLE_CONN_LIFETIME=300
CORS_ALLOW_ORIGING=
CORS_ALLOW_METHODS=
JWT_SECRET_KEY=$(openssl rand -hex 32)
JWT_LIFETIME=86400
BASIC_AUTH_USER=admin
BASIC_AUTH_PASSWORD=$(openssl rand -hex 16)
SMTP_HOST=
SMTP_PORT=
SMTP_USER=
SMTP_PASSWORD=
ERRORS_EMAIL=
ACCESS_LOG=text
# Reminder mails (README, "Reminder mails"): recipients, comma-separated (empty: none); seconds
# between checks; the zone of the dates in the mail; the address people open, for links.
REMINDERS_EMAIL=
REMINDERS_CHECK_INTERVAL=60
REMINDERS_TIMEZONE=UTC
PUBLIC_URL=
ENV
  )
  echo "wrote .env with fresh secrets (metrics page: user admin, password in BASIC_AUTH_PASSWORD)"
fi

# The schema: whatever db/migrations holds beyond the database's version (silent when nothing).
(cd cmd/app && "../../$BUILD_DIR/bin/migrate")

# First user: while the user table is empty, an account "admin" with a random password, shown once.
admin_password=$(openssl rand -hex 16)
created=$(cd cmd/app && printf '%s\n' "$admin_password" | "../../$BUILD_DIR/bin/adduser" -name admin -if-empty)
[ -z "$created" ] || echo "created the first account: user admin, password $admin_password (shown only now)"
unset admin_password created

app_port=${APP_PORT:-$(env_value APP_PORT)}
echo "serving on http://localhost:${app_port:-8080}/ (the web app; the API description at /docs/)"
cd cmd/app && exec "../../$BUILD_DIR/bin/app"
