#!/usr/bin/env bash
# Sets up the Wine prefix that WINEPREFIX names, once and to its end, so
# that test programs run only in a prefix that is ready. Left to the first
# program's start, Wine sets the prefix up alongside that program, which
# then may fail to start a process (ERROR_INTERNAL_ERROR) or wait seconds
# for a thread: a fault of the first test in a new prefix. Safe to call from
# several tests at once; a prefix already set up costs nothing.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX names the prefix to set up}"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
ready="$WINEPREFIX/.set-up"
[[ -e "$ready" ]] && exit 0
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
if [[ ! -e "$ready" ]]; then
  timeout 300 wineboot --init
  # Until every process of the set-up has ended and the server with them.
  timeout 300 wineserver --wait
  touch "$ready"
fi
