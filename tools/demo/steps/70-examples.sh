#!/usr/bin/env bash
# The examples under examples/, built against the installed library: the Fortran program
# reads channel 1 of sub-shot 2 of the demo shot in volts through the Fortran bindings, the
# Python program reads it in volts with its time axis through ctypes and plots it. Their
# numbers are checked against the sample generator's. The channel's description and timing
# are demo_shot_timing's (tools/demo/demo_shot.sh).
#
# The picture goes to VDZ_EXAMPLES_OUT (default: <build>/examples/plot_channel.png).
set -euo pipefail
build=${VDZ_DEMO_BUILD:?}
src=${VDZ_SOURCE:?}
host=${VDZ_PG_HOST:-127.0.0.2}
port=5432  # the library's index server texts name no port
fc=${FC:-gfortran}
py=${VDZ_PYTHON:-$(command -v /usr/bin/python3 || command -v python3)}
picture=${VDZ_EXAMPLES_OUT:-$build/examples/plot_channel.png}
work=$(mktemp -d)
# shellcheck source=SCRIPTDIR/../demo_shot.sh
. "$src/tools/demo/demo_shot.sh"
trap demo_shot_stop EXIT

echo "== examples: channel 1 of the demo shot's sub-shot 2 in volts, from Fortran and Python"
demo_shot_serve "$work"

demo_shot_timing
resolution=$demo_shot_resolution

export INDEXSERVERNAME="$host/tkv" RETRIEVE_CLIENT_INI="$src/etc/client.ini"
export LD_LIBRARY_PATH="$lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

echo "-- Fortran: examples/retrieve_volts.f90"
# With the installed module of the bindings' interfaces; its .mod file goes to the work folder.
"$fc" -std=f2008 -Wall -Wextra -Werror -J "$work" -o "$work/retrieve_volts" \
  "$inc/voridevedoz.f90" "$src/examples/retrieve_volts.f90" -L"$lib" -lvoridevedoz
"$work/retrieve_volts" Bolometer 12345 2 1 | tee "$work/fortran.out"

echo "-- Python: examples/plot_channel.py"
mkdir -p "$(dirname "$picture")"
rm -f "$picture"
"$py" "$src/examples/plot_channel.py" --diag Bolometer --shot 12345 --sub 2 --channel 1 \
  --library "$lib/libvoridevedoz.so" --out "$picture" | tee "$work/python.out"

# The generator's sum of the channel's counts, in volts.
sum16=$(awk '$1 == 2 && $2 ~ /-2-1[.]/ { sub("sum16=", "", $NF); print $NF }' "$manifest")
raw=$(awk '$1 == 2 && $2 ~ /-2-1[.]/ { sub("raw=", "", $4); print $4 }' "$manifest")
want_sum=$(awk -v s="$sum16" -v r="$resolution" 'BEGIN { printf "%.6f", s * r }')
samples=$((raw / 2))
last=$(awk -v n="$samples" 'BEGIN { printf "%.9f", -0.0004 + (n - 1) * 0.000005 }')
bad=0
expect() {  # file, what, pattern that must match a line
  if grep -q -E -- "$3" "$work/$1"; then
    echo "$2: as expected"
  else
    echo "$2: no line matching '$3'"
    bad=1
  fi
}
expect fortran.out "Fortran count" "^volts: $samples values"
expect fortran.out "Fortran sum" "^volts sum $want_sum,"
expect python.out "Python count" "^samples $samples\$"
expect python.out "Python time axis" "^time axis from -0.000400000 s to $last s, step 0.000005000 s\$"
expect python.out "Python trigger" "^trigger VME DTS1.lab DMOD0 channel 1, delay 0.000100000 s"
expect python.out "Python sum" "^volts sum $want_sum,"
if [ "$(head -c 8 "$picture" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; then
  echo "picture: a PNG file of $(wc -c < "$picture") bytes"
else
  echo "picture: $picture is not a PNG file"
  bad=1
fi
[ "$bad" = 0 ] || { echo "examples: results differ"; exit 1; }
echo "examples: the Fortran and Python programs agree with the generator"
echo "examples: the plot is at $picture"
