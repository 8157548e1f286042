#!/usr/bin/env python3
"""Writes a Windows icon file whose images are the given PNG files, stored
as PNG, in the order given: make_icon.py OUTPUT PNG...

Each PNG must be square, 8 bits per channel with alpha (32 bits a pixel)."""
import struct
import sys


def png_size(data, name):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        sys.exit(f"{name}: not a PNG file")
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if width != height or depth != 8 or colour != 6:
        sys.exit(f"{name}: not a square 32-bit RGBA image")
    return width


def main():
    output, pngs = sys.argv[1], sys.argv[2:]
    images = []
    for name in pngs:
        with open(name, "rb") as f:
            data = f.read()
        images.append((png_size(data, name), data))
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, data in images:
        # 256 is written as 0 in the one-byte size fields.
        side = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(output, "wb") as f:
        f.write(header + entries + b"".join(data for _, data in images))


main()
