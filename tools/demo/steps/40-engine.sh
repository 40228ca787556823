#!/usr/bin/env bash
# Retrieval engine: the demo shot opened over each path with test peers (index database and
# a line-protocol peer; an in-process gRPC service), printing shot and channel information.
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

echo "== engine: the demo shot over both protocols"
"$src/tests/pg/pg_fixture.sh" start "$work" "$host" "$port" "$src/tests/database/sql" >/dev/null
RETRIEVE_CLIENT_INI="$src/etc/client.ini" "$build/tools/demo/vdz_engine_demo" "$host"
