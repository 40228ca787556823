#!/usr/bin/env bash
# Runs the README's command blocks as they stand, the way a user runs them after the
# install: every fenced sh block marked "<!-- checked -->" on the line before it, in order,
# in one shell that stops at the first failing command.
#   readme_commands.sh README PREFIX BUILD
# PREFIX is the install the blocks use; BUILD a build of the tree with its tests, whose
# test servers (tools/demo/serve.sh) stand for the index database, the transfer server and
# the real-time transfer server (RT_PORT its control port), as the README tells a user to
# start them. The commands run in a scratch folder that shows the
# source folder's examples/, with no client.ini of the user's (the install's settings file
# serves) and Debian's python3. A fenced sh block without a mark fails the check, so that no
# command the README shows escapes it; "<!-- checked: install -->" marks the install block,
# which scripts/test runs as its library-only build.
set -euo pipefail
readme=$(realpath "${1:?README}")
prefix=$(realpath "${2:?install prefix}")
build=$(realpath "${3:?build with tests}")
src=$(dirname "$readme")
host=${VDZ_PG_HOST:-127.0.0.2}
work=$(mktemp -d)
serve_pid=
cleanup() {
  if [ -n "$serve_pid" ]; then
    kill "$serve_pid" 2>/dev/null || true
    wait "$serve_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The blocks: "checked" or "checked: install" marks on the line before each opening fence.
awk -v out="$work/commands.sh" '
  /^```sh$/ {
    if (mark == "") { printf "line %d: an sh block without a check mark\n", NR > "/dev/stderr"; bad = 1 }
    inside = 1; run = (mark == "checked"); blocks += run; mark = ""
    if (run) printf "# README line %d\n", NR > out
    next
  }
  inside && /^```$/ { inside = 0; next }
  inside { if (run) print > out; next }
  { mark = "" }
  /^<!-- checked -->$/ { mark = "checked" }
  /^<!-- checked: install -->$/ { mark = "install" }
  END { if (bad) exit 1; if (blocks == 0) { print "no checked blocks" > "/dev/stderr"; exit 1 } ; print blocks > (out ".count") }
' "$readme"
echo "readme: $(cat "$work/commands.sh.count") checked command blocks"

VDZ_PG_HOST="$host" VDZ_SERVE_READY="$work/ready" "$src/tools/demo/serve.sh" "$build" \
  > "$work/serve.log" 2>&1 &
serve_pid=$!
for _ in $(seq 1 300); do
  [ -f "$work/ready" ] && break
  kill -0 "$serve_pid" 2>/dev/null || break
  sleep 0.1
done
[ -f "$work/ready" ] || { cat "$work/serve.log"; echo "readme: the test servers did not start"; exit 1; }
# The real-time test server's control port, as the README tells a user to export it.
rt_port=$(sed -n 's/.*(export RT_PORT=\([0-9]*\))$/\1/p' "$work/serve.log")
[ -n "$rt_port" ] || { cat "$work/serve.log"; echo "readme: serve.sh printed no RT_PORT"; exit 1; }

mkdir "$work/run" "$work/home"
ln -s "$src/examples" "$work/run/examples"
(
  cd "$work/run"
  env -u RETRIEVE_CLIENT_INI -u FERRYD_GRPC -u LD_LIBRARY_PATH -u PKG_CONFIG_PATH \
    HOME="$work/home" PATH="/usr/bin:/bin:$PATH" PREFIX="$prefix" \
    INDEXSERVERNAME="$host/tkv" RT_PORT="$rt_port" bash -euxo pipefail "$work/commands.sh"
) > "$work/run.log" 2>&1 || {
  cat "$work/run.log"
  echo "readme: a command of the README failed (the last one above)"
  exit 1
}
echo "readme: every checked command ran"
