#!/usr/bin/env bash
# Fetches Debian's source package of brotli into the folder given: the
# Windows build compiles its decoder from it, as Debian has no MinGW build
# of the library.
set -euo pipefail
exec bash "$(dirname "$0")/debian-source.sh" brotli "$1" 'brotli-*/c/dec/decode.c'
