#!/usr/bin/env bash
# Runs a Windows program under Wine, for the tests of the Windows build.
# The Wine prefix lives in the build folder unless WINEPREFIX names one; the
# program gets at most ZIROREZ_WINE_TIMEOUT seconds (default 300).
set -euo pipefail
program=$1
shift
if [[ -z "${WINEPREFIX:-}" ]]; then
  build_dir=$(cd "$(dirname "$program")" && pwd)
  while [[ "$build_dir" != / && ! -f "$build_dir/CMakeCache.txt" ]]; do
    build_dir=$(dirname "$build_dir")
  done
  export WINEPREFIX="$build_dir/wineprefix"
fi
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# A new prefix is set up once, to its end, before any test program runs in
# it. Left to the first program's start, Wine sets the prefix up alongside
# that program, which then may fail to start a process (ERROR_INTERNAL_ERROR)
# or wait seconds for a thread: a fault of the first test in a new prefix.
ready="$WINEPREFIX/.set-up"
if [[ ! -e "$ready" ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [[ ! -e "$ready" ]]; then
    timeout 300 wineboot --init
    # Until every process of the set-up has ended and the server with them.
    timeout 300 wineserver --wait
    touch "$ready"
  fi
  exec 9>&-
fi
exec timeout --kill-after=10 "${ZIROREZ_WINE_TIMEOUT:-300}" wine "$program" "$@"
