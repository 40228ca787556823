#!/usr/bin/env bash
# Builds programs against a staged install of the build and runs them:
#   dlopen        consumer.c through pkg-config, loading both libraries in one process
#   pkg-config    linked.c linked against both libraries through their pkg-config files
#   find-package  linked.c in a CMake project of its own, through find_package(voridevedoz)
#   settings      settings.c through pkg-config: the library reads the settings file
#                 installed beside it (the stage's prefix is not the configured one), also
#                 after the install is moved
#   fortran       a five-line Fortran program that uses the installed module of the Fortran
#                 bindings (include/voridevedoz/voridevedoz.f90) and calls forretrieveclose;
#                 the module declares every for..._ binding the library exports, no other
set -euo pipefail
mode=${1:?mode}
build=${2:?build dir}
src=${3:?source dir}
cc=${4:-cc}
sanitize=${5:-OFF}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/prefix" >/dev/null
pc=$(dirname "$(find "$stage/prefix" -name voridevedoz.pc | head -n1)")
libdir=$(dirname "$(find "$stage/prefix" -name 'libvoridevedoz.so' | head -n1)")
export PKG_CONFIG_PATH="$pc"
# A C program linked against the sanitized C++ library takes the sanitizers' runtimes.
extra=()
extra_libs=()
case "$sanitize" in
  ON | address) extra=(-fsanitize=address,undefined -fsanitize-link-c++-runtime) ;;
  thread) extra=(-fsanitize=thread -fsanitize-link-c++-runtime) ;;
esac
[ ${#extra[@]} -eq 0 ] || extra_libs=(-lstdc++)

case "$mode" in
  dlopen)
    # shellcheck disable=SC2046
    "$cc" -std=c11 -Wall -Wextra -Werror "${extra[@]}" -o "$stage/consumer" "$src/consumer.c" \
      $(pkg-config --cflags voridevedoz libRTFerryClient) -rdynamic \
      $(pkg-config --libs voridevedoz) -ldl "${extra_libs[@]}"
    LD_LIBRARY_PATH="$libdir" "$stage/consumer"
    ;;
  pkg-config)
    # The installed headers need nothing of the dependencies: the compile line gets the
    # include folder of the install and nothing else.
    for p in voridevedoz libRTFerryClient; do
      cflags=$(pkg-config --cflags "$p" | sed 's/ *$//')
      if [ "$cflags" != "-I$(pkg-config --variable=includedir "$p")/voridevedoz" ]; then
        echo "pkg-config: --cflags $p gives '$cflags', not the install's include folder alone"
        exit 1
      fi
    done
    version=$(pkg-config --modversion voridevedoz)
    # shellcheck disable=SC2046
    "$cc" -std=c11 -Wall -Wextra -Werror -Werror=implicit-function-declaration "${extra[@]}" \
      -DVDZ_PACKAGE_VERSION="\"$version\"" -o "$stage/linked" "$src/linked.c" \
      $(pkg-config --cflags voridevedoz libRTFerryClient) \
      $(pkg-config --libs voridevedoz libRTFerryClient) -lcrypt "${extra_libs[@]}"
    LD_LIBRARY_PATH="$libdir" "$stage/linked"
    ;;
  find-package)
    flags="${extra[*]:-}"
    # The compiler check links no C++ runtime, so it only compiles.
    CC="$cc" cmake -S "$src/find_package" -B "$stage/build" -G Ninja \
      -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
      -DCMAKE_PREFIX_PATH="$stage/prefix" -DCMAKE_C_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_C_STANDARD_LIBRARIES="${extra_libs[*]:-}" \
      >"$stage/configure.log" 2>&1 \
      || { cat "$stage/configure.log"; exit 1; }
    cmake --build "$stage/build"
    # The program finds the libraries through the run path CMake gives it.
    "$stage/build/linked"
    ;;
  settings)
    ini=$(find "$stage/prefix" -path '*/voridevedoz/client.ini' | head -n1)
    [ -n "$ini" ] || { echo "settings: the install holds no voridevedoz/client.ini"; exit 1; }
    want="settings-probe-$$/site$RANDOM"
    printf 'INDEXSERVERNAME=%s\n' "$want" >> "$ini"
    # shellcheck disable=SC2046
    "$cc" -std=c11 -Wall -Wextra -Werror "${extra[@]}" -o "$stage/settings" "$src/settings.c" \
      $(pkg-config --cflags voridevedoz) $(pkg-config --libs voridevedoz) "${extra_libs[@]}"
    mkdir "$stage/home"  # no ~/.retrieve/client.ini
    for where in prefix moved; do
      [ "$where" = prefix ] || mv "$stage/prefix" "$stage/$where"
      got=$(env -u RETRIEVE_CLIENT_INI -u INDEXSERVERNAME -u FERRYD_GRPC HOME="$stage/home" \
        LD_LIBRARY_PATH="$stage/$where/${libdir#"$stage/prefix/"}" "$stage/settings" || true)
      if [ "$got" != "$want" ]; then
        echo "settings: the library in $where gave INDEXSERVERNAME '$got', the installed" \
          "settings file holds '$want'"
        exit 1
      fi
    done
    echo "settings: the library reads the settings file installed beside it, also when moved"
    ;;
  fortran)
    fc=${FC:-gfortran}
    module=$(find "$stage/prefix" -path '*/voridevedoz/voridevedoz.f90' | head -n1)
    [ -n "$module" ] || { echo "fortran: the install holds no voridevedoz/voridevedoz.f90"; exit 1; }
    cat > "$stage/closes.f90" <<'EOF'
program closes
  use voridevedoz
  implicit none
  print '(i0)', forretrieveclose(7)
end program
EOF
    # The module file goes to the stage, not to the folder the script runs in.
    "$fc" -std=f2008 -Wall -Wextra -Werror -J "$stage" -o "$stage/closes" "$module" \
      "$stage/closes.f90" -L"$libdir" -lvoridevedoz -Wl,-rpath,"$libdir"
    got=$("$stage/closes")
    # A handle that was never opened.
    if [ "$got" != -3 ]; then
      echo "fortran: forretrieveclose(7) through the module gave '$got', not -3"
      exit 1
    fi
    exported=$(nm -D --defined-only "$libdir/libvoridevedoz.so" |
      awk '$3 ~ /^for[a-z0-9]*_$/ { print $3 }' | sort)
    declared=$(grep -o "name='for[a-z0-9]*_'" "$module" | sed "s/^name='//; s/'\$//" | sort)
    if [ "$declared" != "$exported" ]; then
      echo "fortran: the module's bindings differ from the library's (< module, > library):"
      diff <(echo "$declared") <(echo "$exported") || true
      exit 1
    fi
    echo "fortran: a program using the installed module calls forretrieveclose;" \
      "the module declares all $(echo "$exported" | wc -l) Fortran bindings"
    ;;
  *)
    echo "run_consumer.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
