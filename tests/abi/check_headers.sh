#!/usr/bin/env bash
# Stages an install of the build and, for each library, builds a program that refers to
# every function and variable its installed headers declare (written by header_symbols.py
# from the headers themselves), links it against that library alone and runs it. A
# declaration the library does not export fails the link and is named.
set -euo pipefail
build=${1:?build dir}
here=${2:?directory of this script}
cxx=${3:-c++}
sanitize=${4:-OFF}
clang=$(command -v clang++-14 || command -v clang++ || true)
[ -n "$clang" ] || { echo "check_headers: clang++ is needed to read the headers"; exit 1; }
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/prefix" >/dev/null
inc=$(dirname "$(find "$stage/prefix" -name voridevedoz.h | head -n1)")
libdir=$(dirname "$(find "$stage/prefix" -name 'libvoridevedoz.so' | head -n1)")
# The include folders a user of the installed headers has: those that pkg-config gives.
read -r -a cflags <<< "$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags voridevedoz)"
extra=()
case "$sanitize" in
  ON | address) extra=(-fsanitize=address,undefined) ;;
  thread) extra=(-fsanitize=thread) ;;
esac

fail=0
for lib in voridevedoz RTFerryClient; do
  headers=()
  while read -r owner name; do
    [ "$owner" = "$lib" ] && headers+=("$inc/$name")
  done < "$build/installed_headers.txt"
  [ ${#headers[@]} -gt 0 ] || continue
  prog="$stage/$lib-declarations"
  python3 "$here/header_symbols.py" "$prog.cpp" "$clang" -- "${cflags[@]}" -- "${headers[@]}"
  if [ "$lib" = RTFerryClient ]; then
    # Supplied by every program that loads the real-time client.
    echo 'extern "C" int has_cap_sys_nice(int) { return 0; }' >> "$prog.cpp"
  fi
  if ! "$cxx" -std=c++17 -w "${extra[@]}" "${cflags[@]}" -o "$prog" "$prog.cpp" \
       -L"$libdir" -l"$lib" > "$prog.log" 2>&1; then
    echo "abi: declarations of the installed headers of lib$lib that it does not export:"
    grep -o "undefined reference to \`.*'" "$prog.log" | sort -u | sed 's/^/  /' || cat "$prog.log"
    fail=1
    continue
  fi
  LD_LIBRARY_PATH="$libdir" "$prog" || { echo "abi: $prog failed to run"; fail=1; continue; }
  echo "abi: lib$lib exports all $(wc -l < "$prog.txt") functions and variables its installed headers declare"
done
exit $fail
