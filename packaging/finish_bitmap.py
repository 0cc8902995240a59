#!/usr/bin/env python3
"""The picture on the installer's Welcome and Finish pages: the program's icon, centred near
the top of a white 164 by 314 field, as a 24-bit BMP, the only kind NSIS shows there.

Usage: finish_bitmap.py ICON.png OUTPUT.bmp   (the icon square, as rsvg-convert draws it)
"""
import struct
import sys
import zlib

WIDTH, HEIGHT = 164, 314


def read_png(path):
    """The RGBA rows of an 8-bit, non-interlaced RGBA PNG."""
    with open(path, "rb") as png:
        data = png.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path} is not a PNG")
    at, idat, header = 8, b"", None
    while at < len(data):
        (length,) = struct.unpack(">I", data[at : at + 4])
        kind = data[at + 4 : at + 8]
        body = data[at + 8 : at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        sys.exit(f"{path} is not 8-bit RGBA without interlacing")
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - 4] if x >= 4 else 0
            up = previous[x]
            corner = previous[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[x] = (line[x] + pred) & 0xFF
        rows.append(line)
        previous = line
    return width, height, rows


def main():
    width, height, rows = read_png(sys.argv[1])
    top = (WIDTH - width) // 2
    pixels = [[(255, 255, 255)] * WIDTH for _ in range(HEIGHT)]
    for y in range(height):
        for x in range(width):
            r, g, b, a = rows[y][x * 4 : x * 4 + 4]
            blend = lambda c: (c * a + 255 * (255 - a)) // 255
            pixels[top + y][(WIDTH - width) // 2 + x] = (blend(r), blend(g), blend(b))
    padding = (4 - WIDTH * 3 % 4) % 4
    body = b"".join(
        b"".join(bytes((b, g, r)) for r, g, b in pixels[y]) + b"\0" * padding
        for y in reversed(range(HEIGHT))
    )
    header = struct.pack("<2sIHHI", b"BM", 54 + len(body), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    with open(sys.argv[2], "wb") as bmp:
        bmp.write(header + info + body)


if __name__ == "__main__":
    main()
