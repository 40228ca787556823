#!/usr/bin/env bash
# Builds c_interface_c_test.c as C against a staged install of the library and header and
# runs it against the test transfer server (started here on 127.0.0.1, stopped at exit).
set -euo pipefail
build=${1:?build dir}
src=${2:?source dir}
cc=${3:-cc}
sanitize=${4:-OFF}
server=${5:?transfer server program}
stage=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$stage"
}
trap cleanup EXIT
cmake --install "$build" --prefix "$stage" >/dev/null
inc=$(dirname "$(find "$stage" -name voridevedoz.h | head -n1)")
lib=$(dirname "$(find "$stage" -name 'libvoridevedoz.so' | head -n1)")
extra=()
extra_libs=()
case "$sanitize" in
  ON | address) extra=(-fsanitize=address,undefined -fsanitize-link-c++-runtime) ;;
  thread) extra=(-fsanitize=thread -fsanitize-link-c++-runtime) ;;
esac
[ ${#extra[@]} -eq 0 ] || extra_libs=(-lstdc++)
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror "${extra[@]}" -I"$inc" -o "$stage/c_test" \
  "$src/c_interface_c_test.c" -L"$lib" -lvoridevedoz "${extra_libs[@]}"
mkdir -p "$stage/archive"
"$server" "$stage/archive" --write-sample --port-file "$stage/port" --idle 60 >"$stage/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$stage/port" ] && break; sleep 0.1; done
[ -s "$stage/port" ] || { echo "transfer server did not start"; cat "$stage/server.log"; exit 1; }
RETRIEVE_CLIENT_INI=/nonexistent/client.ini LD_LIBRARY_PATH="$lib" "$stage/c_test" "$(cat "$stage/port")"
