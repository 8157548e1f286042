#!/usr/bin/env bash
# Draws the application icon's images from icons/icon.svg:
#   icons/32x32.png, icons/128x128.png, icons/128x128@2x.png (256 px), and
#   icons/icon.ico with six images, 16, 24, 32, 48, 64 and 256 px square,
#   each 32 bits a pixel and stored as PNG, the form the Windows executable's
#   icon carries them in.
# The builds use these files as they are committed: the Linux install, the
# Windows executable's resources and its installer.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick (imagemagick). The output
# has no timestamps, so running it again changes nothing.
set -euo pipefail

cd "$(dirname "$0")/../icons"
# Debian's ImageMagick, not whatever else is called convert on PATH.
convert=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# render SIZE OUT: the drawing at SIZE x SIZE pixels as an 8-bit RGBA PNG.
render() {
  rsvg-convert --width "$1" --height "$1" icon.svg --output "$work/drawn.png"
  "$convert" "$work/drawn.png" -strip -define png:exclude-chunks=date,time "PNG32:$2"
}

# Little-endian integers, as the icon format stores them.
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }

# write_ico OUT SIZE...: an icon file whose images are the PNGs
# $work/SIZE.png. ImageMagick would store the small sizes as bitmaps, so the
# container is written here.
write_ico() {
  local out=$1; shift
  local offset=$((6 + 16 * $#)) size length
  {
    le16 0; le16 1; le16 $#  # reserved, type: icon, image count
    for size in "$@"; do
      length=$(stat -c %s "$work/$size.png")
      # Width and height 0 stand for 256; no palette; 1 plane; 32 bits.
      printf "\\x$(printf %02x $((size & 255)))\\x$(printf %02x $((size & 255)))\\x00\\x00"
      le16 1; le16 32; le32 "$length"; le32 "$offset"
      offset=$((offset + length))
    done
    for size in "$@"; do cat "$work/$size.png"; done
  } >"$out"
}

render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png

ico_sizes=(16 24 32 48 64 256)
for size in "${ico_sizes[@]}"; do render "$size" "$work/$size.png"; done
write_ico icon.ico "${ico_sizes[@]}"
