#!/usr/bin/env bash
# run_consumer.sh NAME=VALUE...: installs a reportsdk build into a fresh prefix,
# checks that the C# binding is installed as it is in the sources, and uses the
# installed package the ways a host developer does:
#  1. the consumer project, through find_package(reportsdk CONFIG);
#  2. one compiler call with the header and the library, no build system (on
#     Linux with the flags from pkg-config);
#  3. on Windows, an MSVC-style link against reportsdk.lib, when an
#     MSVC-compatible compiler and linker are given.
# Then it runs every program it built, all at once (each quit waits for the
# library's last send attempts, so one after the other would take long), and
# each must exit with 0.
#
# Names: BUILD_DIR, WORK_DIR, PROJECT_DIR, CSHARP_BINDING (the binding's
# source), GENERATOR, MAKE_PROGRAM, C_COMPILER, CXX_COMPILER, CMAKE (the cmake
# program), TOOLCHAIN_FILE (cross builds),
# EMULATOR (runs Windows programs), EXTRA_FLAGS (compile and link flags, such
# as sanitizers), WINDOWS (ON or empty), PKG_CONFIG, and for step 3
# MSVC_SOURCE, MSVC_CC, MSVC_TARGET, MSVC_LINKER, MSVC_DLLTOOL.
set -euo pipefail

names="BUILD_DIR WORK_DIR PROJECT_DIR CSHARP_BINDING GENERATOR MAKE_PROGRAM C_COMPILER
  CXX_COMPILER CMAKE TOOLCHAIN_FILE EMULATOR EXTRA_FLAGS WINDOWS PKG_CONFIG
  MSVC_SOURCE MSVC_CC MSVC_TARGET MSVC_LINKER MSVC_DLLTOOL"
for name in $names; do declare "$name="; done
for arg in "$@"; do
  name=${arg%%=*}
  case " $(echo $names) " in
    *" $name "*) declare "$arg" ;;
    *) echo "run_consumer.sh: unknown setting $name" >&2; exit 2 ;;
  esac
done

step() {
  local title=$1
  shift
  if ! output=$("$@" 2>&1); then
    echo "$title failed:"
    echo "$output"
    exit 1
  fi
  echo "-- $title: ok"
}

prefix=$WORK_DIR/prefix
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
read -r -a extra_flags <<<"$EXTRA_FLAGS"
read -r -a emulator <<<"$EMULATOR"
exe=
[ -n "$WINDOWS" ] && exe=.exe
programs=()

step "install into $prefix" "$CMAKE" --install "$BUILD_DIR" --prefix "$prefix"
step "the C# binding is in bindings/csharp" cmp "$CSHARP_BINDING" "$prefix/bindings/csharp/ReportSdk.cs"

# 1. The consumer project. A cross toolchain keeps package searches inside its
# own root, so there the package folder is named directly.
configure=(-S "$PROJECT_DIR" -B "$WORK_DIR/project" -G "$GENERATOR"
  -DCMAKE_MAKE_PROGRAM="$MAKE_PROGRAM" -DCMAKE_BUILD_TYPE=Release)
if [ -n "$EXTRA_FLAGS" ]; then
  # Given only when needed: they replace the toolchain's initial flags.
  configure+=(-DCMAKE_C_FLAGS="$EXTRA_FLAGS" -DCMAKE_CXX_FLAGS="$EXTRA_FLAGS"
    -DCMAKE_EXE_LINKER_FLAGS="$EXTRA_FLAGS")
fi
if [ -n "$TOOLCHAIN_FILE" ]; then
  configure+=(-DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -Dreportsdk_DIR="$prefix/lib/cmake/reportsdk")
else
  configure+=(-DCMAKE_C_COMPILER="$C_COMPILER" -DCMAKE_CXX_COMPILER="$CXX_COMPILER"
    -DCMAKE_PREFIX_PATH="$prefix")
fi
step "configure the consumer project" "$CMAKE" "${configure[@]}"
step "build the consumer project" "$CMAKE" --build "$WORK_DIR/project"
programs+=("$WORK_DIR/project/consumer$exe" "$WORK_DIR/project/consumer_cpp$exe")
[ -n "$WINDOWS" ] && programs+=("$WORK_DIR/project/consumer_dynamic$exe")

# 2. One compiler call, as with the unpacked zip or an installed tree.
plain=$WORK_DIR/plain
mkdir -p "$plain"
if [ -n "$WINDOWS" ]; then
  cp "$prefix/bin/reportsdk.dll" "$plain/"
  step "compile and link consumer.c with -lreportsdk" "$C_COMPILER" "${extra_flags[@]}" \
    "$PROJECT_DIR/consumer.c" -I"$prefix/include" -L"$prefix/lib" -lreportsdk -o "$plain/consumer.exe"
else
  pkg_flags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig "$PKG_CONFIG" --cflags --libs reportsdk)
  echo "-- pkg-config --cflags --libs reportsdk: $pkg_flags"
  read -r -a pkg_flags <<<"$pkg_flags"
  step "compile and link consumer.c with the pkg-config flags" "$C_COMPILER" "${extra_flags[@]}" \
    "$PROJECT_DIR/consumer.c" "${pkg_flags[@]}" -Wl,-rpath,"$prefix/lib" -o "$plain/consumer"
fi
programs+=("$plain/consumer$exe")

# 3. MSVC's format: reportsdk.lib, linked by an MSVC-compatible linker with its
# defaults (for 32-bit code they include /SAFESEH). kernel32.lib comes from a
# one-line definition, since no Windows SDK is at hand.
if [ -n "$WINDOWS" ] && [ -n "$MSVC_LINKER" ]; then
  msvc=$WORK_DIR/msvc
  mkdir -p "$msvc"
  cp "$prefix/bin/reportsdk.dll" "$msvc/"
  case "$MSVC_TARGET" in
    i686*) machine=i386 exit_process=ExitProcess@4 ;;
    *) machine=i386:x86-64 exit_process=ExitProcess ;;
  esac
  printf 'LIBRARY kernel32.dll\nEXPORTS\n    %s\n' "$exit_process" >"$msvc/kernel32.def"
  step "make kernel32.lib" "$MSVC_DLLTOOL" -m "$machine" -k -d "$msvc/kernel32.def" \
    -D kernel32.dll -l "$msvc/kernel32.lib"
  step "compile for the MSVC ABI" "$MSVC_CC" --target="$MSVC_TARGET" -ffreestanding \
    -Wall -Wextra -Werror -I"$prefix/include" -c "$MSVC_SOURCE" -o "$msvc/consumer.obj"
  step "link against reportsdk.lib" "$MSVC_LINKER" /nologo /nodefaultlib /subsystem:console \
    /entry:ConsumerEntry "$msvc/consumer.obj" "$prefix/lib/reportsdk.lib" "$msvc/kernel32.lib" \
    /out:"$msvc/consumer.exe"
  programs+=("$msvc/consumer.exe")
fi

for i in "${!programs[@]}"; do
  (
    status=0
    "${emulator[@]}" "${programs[$i]}" >"$WORK_DIR/run$i.log" 2>&1 || status=$?
    echo "$status" >"$WORK_DIR/run$i.status"
  ) &
done
wait
failed=0
for i in "${!programs[@]}"; do
  status=$(cat "$WORK_DIR/run$i.status")
  echo "-- run ${programs[$i]}: exit $status"
  sed 's/^/   /' "$WORK_DIR/run$i.log"
  [ "$status" = 0 ] || failed=1
done
exit $failed
