#!/usr/bin/env python3
"""Converts an X window dump (xwd, 24/32-bit TrueColor ZPixmap) to a PNG.

Usage: xwd_to_png.py INPUT.xwd OUTPUT.png
Only python3's standard library is needed (zlib for the PNG data).
"""
import struct
import sys
import zlib

import script_usage


def read_xwd(data):
    fields = struct.unpack(">25I", data[:100])
    (header_size, version, pixmap_format, _, width, height, _, byte_order, _,
     _, _, bits_per_pixel, bytes_per_line, _, red_mask, green_mask, blue_mask,
     _, _, ncolors) = fields[:20]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError("only 24/32-bit ZPixmap dumps are supported")
    start = header_size + 12 * ncolors
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = [(mask, shift(mask)) for mask in (red_mask, green_mask, blue_mask)]
    rows = []
    if (bits_per_pixel == 32 and byte_order == 0 and
            (red_mask, green_mask, blue_mask) == (0xFF0000, 0xFF00, 0xFF)):
        # The usual little-endian BGRX layout: reorder bytes by slicing.
        for y in range(height):
            line = data[start + y * bytes_per_line:
                        start + y * bytes_per_line + 4 * width]
            out = bytearray(3 * width)
            out[0::3], out[1::3], out[2::3] = line[2::4], line[1::4], line[0::4]
            rows.append(bytes(out))
        return width, height, rows
    for y in range(height):
        line = data[start + y * bytes_per_line:start + (y + 1) * bytes_per_line]
        out = bytearray()
        for x in range(width):
            pixel = int.from_bytes(line[x * step:(x + 1) * step], order)
            out += bytes(((pixel & mask) >> s) & 0xFF for mask, s in shifts)
        rows.append(bytes(out))
    return width, height, rows


def write_png(width, height, rows):
    def chunk(kind, body):
        crc = zlib.crc32(kind + body)
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", crc)

    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0,
                                       0)) +
            chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def main():
    source_path, output_path = script_usage.operands(
        __doc__, ["INPUT.xwd", "OUTPUT.png"])
    with open(source_path, "rb") as source:
        width, height, rows = read_xwd(source.read())
    with open(output_path, "wb") as output:
        output.write(write_png(width, height, rows))


if __name__ == "__main__":
    sys.exit(main())
