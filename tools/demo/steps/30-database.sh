#!/usr/bin/env bash
# Index database: a throwaway PostgreSQL loaded with the test rows, then the demo shot's
# locations (host, media, transfer port) read through CIndexDBComm.
set -euo pipefail
build=${VDZ_DEMO_BUILD:?}
src=${VDZ_SOURCE:?}
host=${VDZ_PG_HOST:-127.0.0.2}
port=5432  # the library's index server texts name no port
work=$(mktemp -d)
cleanup() {
  "$src/tests/pg/pg_fixture.sh" stop "$work" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== database: where the demo shot lies, from the index database"
"$src/tests/pg/pg_fixture.sh" start "$work" "$host" "$port" "$src/tests/database/sql" >/dev/null
RETRIEVE_CLIENT_INI="$src/etc/client.ini" "$build/tools/demo/vdz_database_demo" "$host" "$port"
