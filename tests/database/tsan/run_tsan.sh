#!/usr/bin/env bash
# Builds (build) or runs (run) the ThreadSanitizer concurrency test of the index client.
#   run_tsan.sh build <source root> <work dir>
#   run_tsan.sh run   <source root> <work dir>
set -euo pipefail
cmd=${1:?build or run}
root=${2:?source root}
work=${3:?work dir}
case "$cmd" in
build)
  cxx=${VDZ_TSAN_CXX:-clang++-14}
  cmake -S "$root/tests/database/tsan" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$cxx" -DVDZ_ROOT="$root" >/dev/null
  cmake --build "$work"
  ;;
run)
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    "$work/db_concurrency_tsan"
  ;;
*)
  echo "usage: $0 build|run <source root> <work dir>" >&2
  exit 2
  ;;
esac
