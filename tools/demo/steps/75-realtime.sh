#!/usr/bin/env bash
# The real-time library: examples/rt_receive.c, built against the installed
# libRTFerryClient and its header, receives the blocks of channel 1 from the real-time test
# server over TCP; the count, the data bytes and their sum are checked against what the
# server sent. The install is the build's, made under a temporary prefix, or the one
# VDZ_DEMO_PREFIX names.
set -euo pipefail
build=${VDZ_DEMO_BUILD:?}
src=${VDZ_SOURCE:?}
cc=${CC:-cc}
blocks=100
bytes=4096
work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== real-time: blocks of a running measurement through RTFerryClient.h"
prefix=${VDZ_DEMO_PREFIX:-}
if [ -z "$prefix" ]; then
  prefix="$work/prefix"
  cmake --install "$build" --prefix "$prefix" >/dev/null
fi
inc=$(dirname "$(find "$prefix" -name RTFerryClient.h | head -n1)")
lib=$(dirname "$(find "$prefix" -name 'libRTFerryClient.so' | head -n1)")

# A server nobody talks to ends after two minutes.
"$build/tools/demo/vdz_rt_demo_server" --blocks "$blocks" --bytes "$bytes" \
  --port-file "$work/port" --idle 120 > "$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "real-time test server did not start"; cat "$work/server.log"; exit 1; }
port=$(cat "$work/port")
echo "real-time test server: control port $port of 127.0.0.1, $blocks blocks of $bytes bytes on channel 1"

"$cc" -std=c99 -pedantic -Wall -Wextra -Werror -I"$inc" -o "$work/rt_receive" \
  "$src/examples/rt_receive.c" -L"$lib" -lRTFerryClient
LD_LIBRARY_PATH="$lib" "$work/rt_receive" 127.0.0.1 "$port" 1 | tee "$work/out"

# The server's data bytes: byte i of block b of channel c is (131 i + 7 b + c) mod 256.
sum=$(awk -v n="$blocks" -v m="$bytes" 'BEGIN {
  for (b = 0; b < n; ++b) for (i = 0; i < m; ++i) s += (131 * i + 7 * b + 1) % 256
  printf "%d", s }')
want="received $blocks blocks of channel 1 (shot 1200), $((blocks * bytes)) data bytes, byte sum $sum"
if grep -qxF "$want" "$work/out" && grep -qxF "the server ended the channel" "$work/out"; then
  echo "real-time: all $blocks blocks arrived, their bytes as the server sent them"
else
  echo "real-time: expected '$want' and the end of the channel"
  exit 1
fi
