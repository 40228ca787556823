#!/usr/bin/env bash
# The main road: a C program built against the installed library and header opens the
# demo shot through the index database, reads shot and channel information and the samples
# from the test transfer server, and its sums are checked against the sample generator's.
set -euo pipefail
build=${VDZ_DEMO_BUILD:?}
src=${VDZ_SOURCE:?}
host=${VDZ_PG_HOST:-127.0.0.2}
port=5432  # the library's index server texts name no port
cc=${CC:-cc}
work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  "$src/tests/pg/pg_fixture.sh" stop "$work/pg" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== main road: open, information and data through the C interface"
mkdir -p "$work/pg" "$work/archive" "$work/prefix"
"$src/tests/pg/pg_fixture.sh" start "$work/pg" "$host" "$port" "$src/tests/database/sql" >/dev/null

# The demo shot's two locations name their paths by the notes of the index database; the
# transfer server serves each note as a folder of the archive root.
manifest="$work/manifest"
for sub in 1 2; do
  "$build/tests/tools/make_sample_shot" write "$work/archive" --diag Bolometer --shot 12345 \
    --media "tkv/Bolometer/12345/$sub" > "$work/manifest.$sub"
  grep "^$sub " "$work/manifest.$sub" >> "$manifest"
done

# A request over several sub-shots takes the channel's length over all of them from the last
# sub-shot's parameters (module type and sample count of the whole acquisition); the
# generator writes each sub-shot on its own, so the count goes into sub-shot 2's files.
raw() { awk -v s="$1" -v pat="$2" '$1 == s && $2 ~ pat { sub("raw=", "", $4); print $4 }' "$manifest"; }
loose="$work/archive/tkv/Bolometer/12345/2/Bolometer/Bolometer-12345-2"
for ch in 1 2; do
  prm="$loose/Bolometer-12345-2-$ch.prm"
  set_name=$(head -n1 "$prm" | cut -d, -f1)
  samples=$(( ($(raw 1 "-1-$ch[.]") + $(raw 2 "-2-$ch[.]")) / 2 ))
  printf '%s,ModuleType,WE7000,1\n%s,CountOfSampledData,%s,4\n' "$set_name" "$set_name" \
    "$samples" >> "$prm"
done

"$build/tests/transfer_server/ferryd_test_server" "$work/archive" --port-file "$work/port" \
  --idle 120 > "$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "transfer server did not start"; cat "$work/server.log"; exit 1; }
ferryd_port=$(cat "$work/port")

socket=$(sed -n 's/^SOCKET=//p' "$work/pg/state")
pgport=$(sed -n 's/^PORT=//p' "$work/pg/state")
as_pg() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
echo "UPDATE env SET value = :'port' WHERE diag_name = 'FerrydVXPort' AND param = 'dm01';" |
  as_pg psql -q -h "$socket" -p "$pgport" -d index -v ON_ERROR_STOP=1 -v port="$ferryd_port" \
    >/dev/null

cmake --install "$build" --prefix "$work/prefix" >/dev/null
inc=$(dirname "$(find "$work/prefix" -name voridevedoz.h | head -n1)")
lib=$(dirname "$(find "$work/prefix" -name 'libvoridevedoz.so' | head -n1)")
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror -I"$inc" -o "$work/retrieve_demo" \
  "$src/examples/retrieve_demo.c" -L"$lib" -lvoridevedoz

INDEXSERVERNAME="$host/tkv" RETRIEVE_CLIENT_INI="$src/etc/client.ini" \
  LD_LIBRARY_PATH="$lib" "$work/retrieve_demo" | tee "$work/out"

# The generator's sums: one block per sub-shot for channels 1 and 2, three segments for
# channel 3 of sub-shot 1.
expect() { awk -v s="$1" -v pat="$2" '$1 == s && $2 ~ pat { sub("sum16=", "", $NF); t += $NF } END { print t + 0 }' "$manifest"; }
declare -A want
want["sub=1 ch=1"]=$(expect 1 '-1-1[.]')
want["sub=1 ch=2"]=$(expect 1 '-1-2[.]')
want["sub=1 ch=3"]=$(expect 1 '-1-3-[0-9]+[.]')
want["sub=all ch=1"]=$(( $(expect 1 '-1-1[.]') + $(expect 2 '-2-1[.]') ))
want["sub=all ch=2"]=$(( $(expect 1 '-1-2[.]') + $(expect 2 '-2-2[.]') ))
bad=0
for key in "sub=1 ch=1" "sub=1 ch=2" "sub=1 ch=3" "sub=all ch=1" "sub=all ch=2"; do
  got=$(sed -n "s/^sum $key //p" "$work/out")
  if [ "$got" = "${want[$key]}" ]; then
    echo "sum $key: $got matches the generator"
  else
    echo "sum $key: got '$got', the generator wrote ${want[$key]}"
    bad=1
  fi
done
[ "$bad" = 0 ] || { echo "main road: sums differ"; exit 1; }
echo "main road: every sum matches"
