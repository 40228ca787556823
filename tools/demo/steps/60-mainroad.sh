#!/usr/bin/env bash
# The main road: a C program built against the installed library and header opens the
# demo shot through the index database, reads shot and channel information and the samples
# from the test transfer server, and its sums are checked against the sample generator's.
# As a new user runs it: no client.ini and no password in the environment, so the database
# password comes from the settings file installed with the library alone. The install is
# the build's, made under a temporary prefix, or the one VDZ_DEMO_PREFIX names.
set -euo pipefail
build=${VDZ_DEMO_BUILD:?}
src=${VDZ_SOURCE:?}
host=${VDZ_PG_HOST:-127.0.0.2}
port=5432  # the library's index server texts name no port
cc=${CC:-cc}
work=$(mktemp -d)
# shellcheck source=SCRIPTDIR/../demo_shot.sh
. "$src/tools/demo/demo_shot.sh"
trap demo_shot_stop EXIT

echo "== main road: open, information and data through the C interface"
demo_shot_serve "$work"

for ch in 1 2; do demo_shot_count "$ch" WE7000; done

"$cc" -std=c99 -pedantic -Wall -Wextra -Werror -I"$inc" -o "$work/retrieve_demo" \
  "$src/examples/retrieve_demo.c" -L"$lib" -lvoridevedoz

mkdir -p "$work/home"  # no ~/.retrieve/client.ini
env -u RETRIEVE_CLIENT_INI -u RETRIEVE_DB_PASSWORD -u RETRIEVE_DB_PG_PASSWORD -u FERRYD_GRPC \
  HOME="$work/home" INDEXSERVERNAME="$host/tkv" LD_LIBRARY_PATH="$lib" "$work/retrieve_demo" |
  tee "$work/out"

# The shot information as the generator wrote it into the shot parameters.
want_shot="shot 12345 of Bolometer: 4 channels, 2024-12-19 10:20:30, management 3.2, served by"
want_comment="  comment: sample shot of the test transfer server"
if grep -qF "$want_shot" "$work/out" && grep -qxF "$want_comment" "$work/out"; then
  echo "shot information: date, management version and comment as the generator wrote them"
else
  echo "main road: the shot information differs from the generator's (expected" \
    "'$want_shot ...' and '$want_comment')"
  exit 1
fi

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
