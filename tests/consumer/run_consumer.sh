#!/usr/bin/env bash
# Builds tests/consumer/consumer.c against a staged install through pkg-config and runs it.
set -euo pipefail
build=${1:?build dir}
src=${2:?source dir}
cc=${3:-cc}
sanitize=${4:-OFF}
cxx=${5:-c++}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage" >/dev/null
pc=$(dirname "$(find "$stage" -name voridevedoz.pc | head -n1)")
export PKG_CONFIG_PATH="$pc"
extra=()
linker=$cc
if [ "$sanitize" = ON ]; then
  # The library carries C++ sanitizer checks, so the program is linked by the C++ driver.
  extra=(-fsanitize=address,undefined)
  linker=${cxx:-c++}
fi
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror "${extra[@]}" -c -o "$stage/consumer.o" "$src/consumer.c" \
  $(pkg-config --define-variable=prefix="$stage" --cflags voridevedoz libRTFerryClient)
# shellcheck disable=SC2046
"$linker" "${extra[@]}" -o "$stage/consumer" "$stage/consumer.o" -rdynamic \
  $(pkg-config --define-variable=prefix="$stage" --libs voridevedoz) -ldl
libdir=$(sed -n 's/^libdir=//p' "$pc/voridevedoz.pc" | sed "s|\${prefix}|$stage|")
LD_LIBRARY_PATH="$libdir" "$stage/consumer"
