#!/usr/bin/env bash
# Throwaway PostgreSQL cluster for the tests.
#   pg_fixture.sh start <workdir> <host> <port> <sqldir>
#   pg_fixture.sh stop  <workdir>
# start: initdb in a fresh temporary folder, password (scram-sha-256) logins over TCP from
# <host> only (and 127.0.0.1, the source address Linux gives loopback clients), the admin socket inside that folder, then every <sqldir>/*.sql in name order
# (psql variable gen_password holds a password generated for this run). It writes
# <workdir>/state (KEY=VALUE lines) for the tests. Any failure removes the cluster again.
set -euo pipefail

PGBIN=${PGBIN:-/usr/lib/postgresql/15/bin}
cmd=${1:?start or stop}
work=${2:?work directory}
state="$work/state"

as_pg() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

read_state() {
  DIR=""
  [ -f "$state" ] || return 1
  DIR=$(sed -n 's/^DIR=//p' "$state")
  [ -n "$DIR" ]
}

stop_cluster() {
  if read_state; then
    if [ -d "$DIR/data" ]; then
      as_pg "$PGBIN/pg_ctl" -D "$DIR/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$DIR"
  fi
  rm -f "$state"
}

case "$cmd" in
stop)
  left=""
  read_state && left=$DIR
  stop_cluster
  if [ -n "$left" ] && [ -e "$left" ]; then
    echo "pg_fixture: $left was not removed" >&2
    exit 1
  fi
  exit 0
  ;;
start)
  host=${3:?host}
  port=${4:?port}
  sqldir=${5:-}
  mkdir -p "$work"
  stop_cluster   # a cluster left by an interrupted run

  DIR=$(mktemp -d /tmp/vdz-pg.XXXXXX)
  chmod 700 "$DIR"
  umask 077
  printf 'DIR=%s\n' "$DIR" > "$state"
  trap 'echo "pg_fixture: start failed" >&2; [ -f "$DIR/log" ] && tail -n 30 "$DIR/log" >&2; stop_cluster' EXIT

  gen=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
  if [ "$(id -u)" = 0 ]; then chown postgres "$DIR"; fi
  as_pg "$PGBIN/initdb" -D "$DIR/data" -U postgres --auth-host=scram-sha-256 \
    --auth-local=trust --no-locale -E UTF8 >"$DIR/initdb.log" 2>&1 \
    || { cat "$DIR/initdb.log" >&2; exit 1; }
  as_pg bash -c "cat > '$DIR/data/pg_hba.conf'" <<HBA
local all all trust
host all all $host/32 scram-sha-256
host all all 127.0.0.1/32 scram-sha-256
HBA
  as_pg bash -c "cat >> '$DIR/data/postgresql.conf'" <<CONF
listen_addresses = '$host'
port = $port
unix_socket_directories = '$DIR'
password_encryption = 'scram-sha-256'
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 200
CONF
  as_pg "$PGBIN/pg_ctl" -D "$DIR/data" -l "$DIR/log" -w -t 60 start >/dev/null

  psql_admin() {
    as_pg /usr/bin/psql -X -q -h "$DIR" -p "$port" -U postgres -d postgres \
      -v ON_ERROR_STOP=1 -v gen_password="$gen" "$@"
  }
  psql_admin -c "CREATE ROLE fixture_probe LOGIN PASSWORD '$gen';" >/dev/null
  if [ -n "$sqldir" ] && [ -d "$sqldir" ]; then
    for f in $(ls "$sqldir"/*.sql 2>/dev/null | sort); do
      psql_admin -f - < "$f" >/dev/null || { echo "pg_fixture: $f failed" >&2; exit 1; }
    done
  fi

  {
    printf 'DIR=%s\n' "$DIR"
    printf 'HOST=%s\n' "$host"
    printf 'PORT=%s\n' "$port"
    printf 'SOCKET=%s\n' "$DIR"
    printf 'GEN_PASSWORD=%s\n' "$gen"
  } > "$state"
  trap - EXIT
  echo "pg_fixture: cluster at $host:$port ($DIR)"
  ;;
*)
  echo "usage: $0 start|stop ..." >&2
  exit 2
  ;;
esac
