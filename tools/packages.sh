#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing zirorez
# need. Usage: tools/packages.sh run|test
set -euo pipefail

build=(cmake ninja-build g++ pkg-config libicu-dev libbrotli-dev brotli
       libgtk-3-dev libwebkit2gtk-4.1-dev libcpp-httplib-dev libssl-dev
       nlohmann-json3-dev librsvg2-bin imagemagick
       libwayland-dev libwayland-bin wayland-protocols)
# bubblewrap and xdg-dbus-proxy: the web content's sandbox.
run=(xvfb xauth bubblewrap xdg-dbus-proxy)
test=(bubblewrap xdg-dbus-proxy libgtest-dev libgmock-dev googletest libbenchmark-dev clang
      libclang-rt-14-dev xvfb xauth xdotool tesseract-ocr at-spi2-core
      dbus-x11 dbus-daemon dbus-bin libglib2.0-bin
      g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
      python3-pefile python3 python3-gi gir1.2-gtk-3.0 clang-format procps psmisc dpkg-dev appstream desktop-file-utils
      lintian devscripts nsis weston sway poppler-utils x11-utils openbox)

case "${1:-}" in
  run) wanted=("${build[@]}" "${run[@]}") ;;
  test) wanted=("${build[@]}" "${test[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
