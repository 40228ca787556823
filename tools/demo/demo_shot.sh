# Sourced by the demo steps: serves the demo shot (shot 12345 of Bolometer, sub-shots 1 and
# 2) as a physicist's program meets it. A throwaway PostgreSQL holds the index database,
# the sample generator writes both sub-shots under an archive root, the test transfer
# server serves that root, and the library is installed into a prefix.
#
#   demo_shot_serve WORK   needs build, src, host and port set; sets prefix (the install:
#                          the build installed under WORK, or the install VDZ_DEMO_PREFIX
#                          names), inc and lib (its header and library folders), manifest (the
#                          generator's rows of both sub-shots), loose (the folder of
#                          sub-shot 2's loose files), as_pg and pg_sql (runs SQL from stdin
#                          on the index database)
#   demo_shot_stop         stops the server and the database and removes WORK (the step's
#                          exit trap)
demo_shot_server_pid=
demo_shot_work=

as_pg() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

pg_sql() {
  local socket pgport
  socket=$(sed -n 's/^SOCKET=//p' "$demo_shot_work/pg/state")
  pgport=$(sed -n 's/^PORT=//p' "$demo_shot_work/pg/state")
  as_pg psql -q -h "$socket" -p "$pgport" -d index -v ON_ERROR_STOP=1 "$@" >/dev/null
}

demo_shot_serve() {
  local work=${1:?work folder}
  demo_shot_work=$work
  prefix="$work/prefix"
  mkdir -p "$work/pg" "$work/archive" "$prefix"
  "$src/tests/pg/pg_fixture.sh" start "$work/pg" "$host" "$port" "$src/tests/database/sql" \
    >/dev/null

  # The demo shot's two locations name their paths by the notes of the index database; the
  # transfer server serves each note as a folder of the archive root.
  manifest="$work/manifest"
  : > "$manifest"
  for sub in 1 2; do
    "$build/tests/tools/make_sample_shot" write "$work/archive" --diag Bolometer --shot 12345 \
      --media "tkv/Bolometer/12345/$sub" > "$work/manifest.$sub"
    grep "^$sub " "$work/manifest.$sub" >> "$manifest"
  done
  loose="$work/archive/tkv/Bolometer/12345/2/Bolometer/Bolometer-12345-2"

  "$build/tests/transfer_server/ferryd_test_server" "$work/archive" --port-file "$work/port" \
    --idle 120 > "$work/server.log" 2>&1 &
  demo_shot_server_pid=$!
  for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  [ -s "$work/port" ] || { echo "transfer server did not start"; cat "$work/server.log"; exit 1; }
  echo "UPDATE env SET value = :'port' WHERE diag_name = 'FerrydVXPort' AND param = 'dm01';" |
    pg_sql -v port="$(cat "$work/port")"

  if [ -n "${VDZ_DEMO_PREFIX:-}" ]; then
    prefix=$VDZ_DEMO_PREFIX
  else
    cmake --install "$build" --prefix "$prefix" >/dev/null
  fi
  inc=$(dirname "$(find "$prefix" -name voridevedoz.h | head -n1)")
  lib=$(dirname "$(find "$prefix" -name 'libvoridevedoz.so' | head -n1)")
}

demo_shot_stop() {
  if [ -n "$demo_shot_server_pid" ]; then
    kill "$demo_shot_server_pid" 2>/dev/null || true
    wait "$demo_shot_server_pid" 2>/dev/null || true
  fi
  local w=${demo_shot_work:-${work:-}}
  if [ -n "$w" ]; then
    "$src/tests/pg/pg_fixture.sh" stop "$w/pg" >/dev/null 2>&1 || true
    rm -rf "$w"
  fi
}
