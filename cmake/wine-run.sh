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
"$(dirname "$0")/wine-prefix.sh"
exec timeout --kill-after=10 "${ZIROREZ_WINE_TIMEOUT:-300}" wine "$program" "$@"
