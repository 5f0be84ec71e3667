#!/usr/bin/env python3
"""Builds the application's icon file from its 256x256 RGBA PNG source.

The icon holds 16, 24, 32 and 48 pixel images as 32-bit BMP entries and the
256 pixel image as a PNG entry, the layout Windows' icon loader reads.
Usage: make_icon.py SOURCE.png OUTPUT.ico
"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read_png_rgba(data):
    """Decodes an 8-bit RGBA, non-interlaced PNG into (width, height, rows)."""
    if data[:8] != PNG_SIGNATURE:
        raise ValueError("not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, color, _, _, interlace = header
    if depth != 8 or color != 6 or interlace != 0:
        raise ValueError("the source must be 8-bit RGBA without interlacing")
    raw = zlib.decompress(idat)
    stride, bpp = width * 4, 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = previous[i]
            up_left = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
                line[i] = (line[i] + pred) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def png_bytes(width, height, rows):
    def chunk(kind, body):
        crc = zlib.crc32(kind + body)
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", crc)

    raw = b"".join(b"\x00" + row for row in rows)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (PNG_SIGNATURE + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def downscale(width, height, rows, size):
    """Area-averages the image to size x size, with premultiplied alpha."""
    out = []
    for oy in range(size):
        y0, y1 = oy * height // size, (oy + 1) * height // size
        line = bytearray()
        for ox in range(size):
            x0, x1 = ox * width // size, (ox + 1) * width // size
            r = g = b = a = 0
            for y in range(y0, y1):
                row = rows[y]
                for x in range(x0, x1):
                    pa = row[4 * x + 3]
                    r += row[4 * x] * pa
                    g += row[4 * x + 1] * pa
                    b += row[4 * x + 2] * pa
                    a += pa
            count = (y1 - y0) * (x1 - x0)
            if a:
                line += bytes((r // a, g // a, b // a, a // count))
            else:
                line += b"\x00\x00\x00\x00"
        out.append(bytes(line))
    return out


def bmp_entry(size, rows):
    """A 32-bit BGRA DIB with its AND mask, as icon files store it."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0,
                         0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for x in range(size):
            r, g, b, a = row[4 * x:4 * x + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(size):
            if row[4 * x + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def build_icon(width, height, rows):
    images = []
    for size in SIZES:
        if size == width == height:
            images.append((size, png_bytes(width, height, rows)))
        else:
            images.append((size, bmp_entry(size,
                                           downscale(width, height, rows, size))))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dimension = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32,
                                 len(data), offset + len(body))
        body += data
    return directory + body


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_icon.py SOURCE.png OUTPUT.ico")
    with open(sys.argv[1], "rb") as source:
        width, height, rows = read_png_rgba(source.read())
    if (width, height) != (256, 256):
        sys.exit("make_icon: the source image must be 256x256")
    with open(sys.argv[2], "wb") as output:
        output.write(build_icon(width, height, rows))


if __name__ == "__main__":
    main()
