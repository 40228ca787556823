#!/usr/bin/env bash
# Stages an install of the build and compares the dynamic symbols each library defines
# with the lists under tests/abi/<library>/ (one symbol per line, demangled, # comments).
# Also checks that no default setting value marked secret is held by an installed binary.
set -euo pipefail
build=${1:?build dir}
lists=${2:?abi list dir}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage" >/dev/null

libdir="$stage/lib"
[ -d "$libdir" ] || libdir=$(dirname "$(find "$stage" -name 'libvoridevedoz.so*' | head -n1)")
fail=0
check() {
  local lib=$1 name=$2
  local want got
  want=$(cat "$lists/$name"/*.txt 2>/dev/null | sed -e 's/#.*//' -e 's/[[:space:]]*$//' | grep -v '^$' | LC_ALL=C sort -u || true)
  got=$(nm -D --defined-only -C "$libdir/$lib" | sed -E 's/^[0-9a-fA-F]+ [A-Za-z] //' \
        | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' | LC_ALL=C sort -u || true)
  if ! diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") > "$stage/$name.diff"; then
    echo "abi: $lib exports differ from tests/abi/$name (< listed only, > exported only):"
    cat "$stage/$name.diff"
    fail=1
  fi
  printf '%s\n' "$got" > "$stage/$name.exports"
}
check libvoridevedoz.so voridevedoz
check libRTFerryClient.so RTFerryClient
if grep -E '\b(CParam|CParamSet|CMLogging|CSleep|CClientEnvironment|ThreadPool|CRDBComm|CRDBres|CIndexDBbase|CIndexDBComm)\b' "$stage/RTFerryClient.exports"; then
  echo "abi: libRTFerryClient exports support or database classes"
  fail=1
fi

# Secrets are settings: their default values are in the installed settings file only.
ini=$(find "$stage" -name client.ini -path '*voridevedoz*' | head -n1)
if [ -n "$ini" ]; then
  while IFS='=' read -r key value; do
    key=$(printf '%s' "$key" | tr -d '[:space:]')
    case "$key" in
      *PASSWORD*|*PASSPHRASE*|*KEY*)
        [ -n "$value" ] || continue
        for bin in "$libdir"/*.so*; do
          [ -L "$bin" ] && continue
          if strings -n 4 "$bin" | grep -F -q -- "$value"; then
            echo "abi: $(basename "$bin") holds the default value of $key"
            fail=1
          fi
        done
        ;;
    esac
  done < <(grep -v '^[[:space:]]*#' "$ini" | grep '=')
fi
exit $fail
