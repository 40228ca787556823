#!/usr/bin/env bash
# Starts the demo's test servers and keeps them running until interrupted (Ctrl-C), to try
# the examples by hand against an install of the libraries:
#   tools/demo/serve.sh BUILD
# BUILD is a build of this tree with its tests (scripts/demo's: build/demo). A throwaway
# PostgreSQL on VDZ_PG_HOST (default 127.0.0.2), port 5432, holds the index database; the
# test transfer server, on a free port of 127.0.0.1 that the index database names, serves
# the demo shot (shot 12345 of Bolometer, sub-shots 1 and 2) as the examples read it; the
# real-time test server, on another free port of 127.0.0.1, serves 100 blocks of channel 1
# to each receiver (examples/rt_receive.c).
# Prints the INDEXSERVERNAME and RT_PORT to set, then "serving"; with VDZ_SERVE_READY set,
# also writes that file once the servers are up.
set -euo pipefail
build=$(cd "${1:?usage: tools/demo/serve.sh BUILD}" && pwd)
src=$(cd "$(dirname "$(realpath "$0")")/../.." && pwd)
host=${VDZ_PG_HOST:-127.0.0.2}
port=5432  # the library's index server texts name no port
work=$(mktemp -d)
# shellcheck source=SCRIPTDIR/demo_shot.sh
. "$src/tools/demo/demo_shot.sh"
rt_pid=
serve_stop() {
  if [ -n "$rt_pid" ]; then
    kill "$rt_pid" 2>/dev/null || true
    wait "$rt_pid" 2>/dev/null || true
  fi
  demo_shot_stop
}
trap serve_stop EXIT
trap 'exit 0' INT TERM

demo_shot_serve "$work" noinstall
demo_shot_count 2 WE7000
demo_shot_timing

"$build/tools/demo/vdz_rt_demo_server" --port-file "$work/rt_port" > "$work/rt_server.log" 2>&1 &
rt_pid=$!
for _ in $(seq 1 100); do [ -s "$work/rt_port" ] && break; sleep 0.1; done
[ -s "$work/rt_port" ] || { echo "real-time test server did not start"; cat "$work/rt_server.log"; exit 1; }
rt_port=$(cat "$work/rt_port")

echo "index database: $host:5432 (export INDEXSERVERNAME=$host/tkv)"
echo "transfer server: 127.0.0.1:$server_port, serving shot 12345 of Bolometer"
echo "real-time test server: control port $rt_port of 127.0.0.1 (export RT_PORT=$rt_port)"
echo "serving; Ctrl-C stops them"
[ -z "${VDZ_SERVE_READY:-}" ] || : > "$VDZ_SERVE_READY"
wait "$demo_shot_server_pid"
