#!/usr/bin/env bash
# Fetches Debian's source package of brotli into the folder given: the
# Windows build compiles its decoder from it, as Debian has no MinGW build
# of the library. apt runs with its own source index inside that folder, so
# the machine's apt configuration is left as it is.
set -euo pipefail
dest=$(mkdir -p "$1" && cd "$1" && pwd)
if compgen -G "$dest/brotli-*/c/dec/decode.c" >/dev/null; then
  exit 0
fi

state=$dest/apt
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/sources.list.d"

# The machine's Debian suites, as source indexes: every suite first, then
# the main archive alone (its mirror may lack the security archive's
# sources).
machine_sources() {
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources
  else
    grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /'
  fi
}

fetch() {
  local sources=$1
  local apt=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$state/sources.list.d"
             -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache"
             -o "APT::Sandbox::User=root" -qq)
  rm -f "$state"/sources.list.d/*
  printf '%s\n' "$sources" >"$state/sources.list.d/debian.sources"
  apt-get "${apt[@]}" update || return 1
  local version
  for version in $(apt-cache "${apt[@]}" showsrc brotli | awk '/^Version:/ {print $2}' | sort -V -r -u); do
    (cd "$dest" && apt-get "${apt[@]}" source --only-source "brotli=$version") && return 0
  done
  return 1
}

all=$(machine_sources)
main_only=$(printf '%s\n' "$all" | awk -v RS= -v ORS='\n\n' '!/debian-security/')
fetch "$all" || fetch "$main_only"
compgen -G "$dest/brotli-*/c/dec/decode.c" >/dev/null
