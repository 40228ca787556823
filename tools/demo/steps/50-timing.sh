#!/usr/bin/env bash
# Timing: the time axis of a channel of the timing fixture shot. A throwaway PostgreSQL with
# the test schema stands in for the index database; the channel's parameters name its
# digitizer and timing module, the rows give its trigger; the library prints "Cycle" and
# "Delay".
set -euo pipefail
build=${VDZ_DEMO_BUILD:?}
src=${VDZ_SOURCE:?}
host=${VDZ_PG_HOST:-127.0.0.2}
work=$(mktemp -d)
cleanup() { bash "$src/tests/pg/pg_fixture.sh" stop "$work/pg" >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT

echo "== timing: time axis of a channel of shot 123456 (index database on $host)"
bash "$src/tests/pg/pg_fixture.sh" start "$work/pg" "$host" 5432 "$src/tests/database/sql" >/dev/null
# The library's default settings (the database password among them) as the client file.
RETRIEVE_CLIENT_INI="$src/etc/client.ini" "$build/tools/demo/vdz_timing_demo" "$host/tkv"
