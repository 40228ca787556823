#!/usr/bin/env bash
# Builds tests/consumer/consumer.c against a staged install through pkg-config and runs it.
set -euo pipefail
build=${1:?build dir}
src=${2:?source dir}
cc=${3:-cc}
sanitize=${4:-OFF}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage" >/dev/null
pc=$(dirname "$(find "$stage" -name voridevedoz.pc | head -n1)")
export PKG_CONFIG_PATH="$pc"
extra=()
extra_libs=()
[ "$sanitize" = ON ] && extra=(-fsanitize=address,undefined -fsanitize-link-c++-runtime) && extra_libs=(-lstdc++)
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror "${extra[@]}" -o "$stage/consumer" "$src/consumer.c" \
  $(pkg-config --define-variable=prefix="$stage" --cflags voridevedoz libRTFerryClient) -rdynamic \
  $(pkg-config --define-variable=prefix="$stage" --libs voridevedoz) -ldl "${extra_libs[@]}"
libdir=$(sed -n 's/^libdir=//p' "$pc/voridevedoz.pc" | sed "s|\${prefix}|$stage|")
LD_LIBRARY_PATH="$libdir" "$stage/consumer"
