#!/usr/bin/env bash
# Fetches Debian's source package PACKAGE into the folder DEST, unless a
# file matching PROBE (a pattern inside DEST) shows it is there already.
# The Windows build compiles from such sources what Debian has no MinGW
# build of. apt runs with its own source index inside DEST, so the
# machine's apt configuration is left as it is.
# Usage: tools/debian-source.sh PACKAGE DEST PROBE
set -euo pipefail
package=$1
dest=$(mkdir -p "$2" && cd "$2" && pwd)
probe=$3
if compgen -G "$dest/$probe" >/dev/null; then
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
  for version in $(apt-cache "${apt[@]}" showsrc "$package" | awk '/^Version:/ {print $2}' | sort -V -r -u); do
    (cd "$dest" && apt-get "${apt[@]}" source --only-source "$package=$version") && return 0
  done
  return 1
}

all=$(machine_sources)
main_only=$(printf '%s\n' "$all" | awk -v RS= -v ORS='\n\n' '!/debian-security/')
fetch "$all" || fetch "$main_only"
compgen -G "$dest/$probe" >/dev/null
