# Sourced by the demo steps: serves the demo shot (shot 12345 of Bolometer, sub-shots 1 and
# 2) as a physicist's program meets it. A throwaway PostgreSQL holds the index database,
# the sample generator writes both sub-shots under an archive root, the test transfer
# server serves that root, and the library is installed into a prefix.
#
#   demo_shot_serve WORK [noinstall]
#                          needs build, src, host and port set; sets prefix (the install:
#                          the build installed under WORK, or the install VDZ_DEMO_PREFIX
#                          names; none with noinstall), inc and lib (its header and library
#                          folders), manifest (the generator's rows of both sub-shots), loose
#                          (the folder of sub-shot 2's loose files), as_pg and pg_sql (runs
#                          SQL from stdin on the index database), server_port (the transfer
#                          server's). With noinstall the transfer server serves until stopped.
#   demo_shot_count CH TYPE
#                          gives channel CH of sub-shot 2 the module type TYPE and the sample
#                          count of both sub-shots: a request over several sub-shots takes
#                          the channel's length over all of them from the last sub-shot's
#                          parameters, and the generator writes each sub-shot on its own
#   demo_shot_timing       describes channel 1 of sub-shot 2 as the examples read it (below)
#                          and copies the timing rows of its module to the demo shot
#   demo_shot_stop         stops the server and the database and removes WORK (the step's
#                          exit trap)
#
# The channel the examples read is described as a physicist's digitizer channel would be: a
# WE7275 at 5 us with 100 pre-samples, triggered by channel 1 of the timing module DMOD0 on
# DTS1.lab, at 0.25 mV per count (demo_shot_resolution). The timing rows of that module are
# those of the timing fixture shot, copied to the demo shot; they put the trigger at 0.1 ms,
# so sample 0 lies at -0.4 ms.
demo_shot_server_pid=
demo_shot_work=
demo_shot_resolution=0.00025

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

  # A server nobody talks to ends after two minutes, unless it serves until stopped.
  local idle=120
  [ "${2:-}" != noinstall ] || idle=0
  "$build/tests/transfer_server/ferryd_test_server" "$work/archive" --port-file "$work/port" \
    --idle "$idle" > "$work/server.log" 2>&1 &
  demo_shot_server_pid=$!
  for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  [ -s "$work/port" ] || { echo "transfer server did not start"; cat "$work/server.log"; exit 1; }
  server_port=$(cat "$work/port")
  echo "UPDATE env SET value = :'port' WHERE diag_name = 'FerrydVXPort' AND param = 'dm01';" |
    pg_sql -v port="$server_port"

  if [ "${2:-}" = noinstall ]; then
    prefix= inc= lib=
    return 0
  elif [ -n "${VDZ_DEMO_PREFIX:-}" ]; then
    prefix=$VDZ_DEMO_PREFIX
  else
    cmake --install "$build" --prefix "$prefix" >/dev/null
  fi
  inc=$(dirname "$(find "$prefix" -name voridevedoz.h | head -n1)")
  lib=$(dirname "$(find "$prefix" -name 'libvoridevedoz.so' | head -n1)")
}

demo_shot_count() {
  local ch=$1 type=$2 prm set_name samples
  prm="$loose/Bolometer-12345-2-$ch.prm"
  set_name=$(head -n1 "$prm" | cut -d, -f1)
  samples=$(( ($(demo_shot_raw 1 "-1-$ch[.]") + $(demo_shot_raw 2 "-2-$ch[.]")) / 2 ))
  printf '%s,ModuleType,%s,1\n%s,CountOfSampledData,%s,4\n' "$set_name" "$type" "$set_name" \
    "$samples" >> "$prm"
}

# The raw byte count of the manifest's row of sub-shot $1 whose entry matches $2.
demo_shot_raw() {
  awk -v s="$1" -v pat="$2" '$1 == s && $2 ~ pat { sub("raw=", "", $4); print $4 }' "$manifest"
}

demo_shot_timing() {
  local prm set_name name value type
  prm="$loose/Bolometer-12345-2-1.prm"
  set_name=$(head -n1 "$prm" | cut -d, -f1)
  while IFS=, read -r name value type; do
    printf '%s,%s,%s,%s\n' "$set_name" "$name" "$value" "$type" >> "$prm"
  done <<EOF
Shot,12345,4
SubShot,2,4
ModuleType,WE7275,1
DTSsource,VME,1
DTShostID,DTS1.lab,1
DTSmoduleID,DMOD0,1
DTStriggerChannel,1,1
DTSClockChannel,0,1
DTSuserDefinedClock,0,1
ClockSource,Internal,1
ClockInterval(uSec),5,1
PreSamples/Ch,100,1
VResolution,$demo_shot_resolution,6
VOffset,0,6
EOF
  pg_sql <<'SQL'
CREATE TEMP TABLE demo_timing AS
  SELECT * FROM dtstbl
   WHERE shot = 123456 AND subshot = 1 AND host_id = 70031 AND module_name = 'DMOD0'
     AND diag_id = 38001;
UPDATE demo_timing SET shot = 12345, subshot = 2;
INSERT INTO dtstbl SELECT * FROM demo_timing;
SQL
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
