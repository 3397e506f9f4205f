# Sourced by scripts/test, scripts/bench and scripts/demo, never run: the
# parallel job count and the bringing up of a Wine prefix.

# One job per logical CPU, at most 8, since other builds share the machine;
# CMAKE_BUILD_PARALLEL_LEVEL, when set, as for cmake --build.
job_count() {
  echo "${CMAKE_BUILD_PARALLEL_LEVEL:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}"
}

# wine_prefix_up PREFIX [WINEARCH]
# Makes the Wine prefix in PREFIX when it is not there yet (WINEARCH=win64
# for 64-bit Wine, Wine's default without it) and keeps its wineserver up
# until `wineserver -k`. Wine's own settings (WINEDEBUG, WINEDLLOVERRIDES)
# come from the caller's environment.
wine_prefix_up() {
  local prefix=$1 arch=${2:-}
  mkdir -p "$prefix"
  [ -f "$prefix/system.reg" ] ||
    env WINEPREFIX="$prefix" ${arch:+WINEARCH=$arch} wineboot -i >/dev/null 2>&1
  WINEPREFIX=$prefix wineserver -p >/dev/null 2>&1 || true
  # The prefix's services start with the first Windows program and keep its
  # output open; started here, they hold this script's, not a test's or a
  # pipe's, which ctest or the reader of the pipe would wait for until the
  # server ends.
  WINEPREFIX=$prefix wineboot >/dev/null 2>&1 || true
}
