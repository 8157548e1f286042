#!/usr/bin/env bash
# Fetches Debian's source package of cpp-httplib into the folder given: the
# Windows demo backend is built with its single header, as Debian's own
# header leaves the implementation to a Linux library.
set -euo pipefail
exec bash "$(dirname "$0")/debian-source.sh" cpp-httplib "$1" 'cpp-httplib-*/httplib.h'
