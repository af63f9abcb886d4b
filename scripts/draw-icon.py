#!/usr/bin/env python3
"""Draws the VORN application icon from code and writes it as a Windows .ico file.

The mark is our own: a rounded square in deep teal holding a white "V" whose two strokes
meet in a point, with a small amber square (a block) resting in the V's mouth. Each of the
seven sizes is rendered on its own, with 4x4 supersampling for smooth edges, and stored as a
32-bit RGBA PNG inside the icon. Standard library only.

Usage: draw-icon.py OUTPUT.ico [PNG_FOLDER]
"""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)
SUBSAMPLES = 4

BACKGROUND_TOP = (10, 92, 104)
BACKGROUND_BOTTOM = (4, 52, 66)
MARK = (250, 252, 252)
BLOCK = (255, 183, 64)


def rounded_square(x, y, radius):
    """Inside test for the unit square [0,1]^2 with rounded corners."""
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius and 0 <= x <= 1 and 0 <= y <= 1


def distance_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def colour_at(x, y):
    """RGBA of the mark at a point of the unit square (y grows downwards)."""
    if not rounded_square(x, y, 0.2):
        return (0, 0, 0, 0)
    # The V: two thick strokes from the upper corners to a point near the bottom.
    stroke = 0.085
    left = distance_to_segment(x, y, 0.24, 0.24, 0.5, 0.78)
    right = distance_to_segment(x, y, 0.76, 0.24, 0.5, 0.78)
    if min(left, right) <= stroke:
        return MARK + (255,)
    # The block in the V's mouth.
    if abs(x - 0.5) <= 0.075 and abs(y - 0.31) <= 0.075:
        return BLOCK + (255,)
    t = y
    background = tuple(round(a + (b - a) * t) for a, b in zip(BACKGROUND_TOP, BACKGROUND_BOTTOM))
    return background + (255,)


def render(size):
    rows = []
    step = 1.0 / (size * SUBSAMPLES)
    for row in range(size):
        line = bytearray()
        for column in range(size):
            total = [0, 0, 0, 0]
            for sy in range(SUBSAMPLES):
                for sx in range(SUBSAMPLES):
                    x = (column * SUBSAMPLES + sx + 0.5) * step
                    y = (row * SUBSAMPLES + sy + 0.5) * step
                    r, g, b, a = colour_at(x, y)
                    # Premultiplied, so transparent samples do not darken the edge.
                    total[0] += r * a
                    total[1] += g * a
                    total[2] += b * a
                    total[3] += a
            alpha = total[3]
            if alpha == 0:
                line += bytes(4)
            else:
                line += bytes((round(total[0] / alpha), round(total[1] / alpha),
                               round(total[2] / alpha), round(alpha / SUBSAMPLES ** 2)))
        rows.append(bytes(line))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """An icon file whose entries are PNG images, as Windows Vista and later read them."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    data = b""
    for size, image in images:
        edge = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
        data += image
    return directory + entries + data


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    images = [(size, png(size, render(size))) for size in SIZES]
    with open(sys.argv[1], "wb") as out:
        out.write(ico(images))
    if len(sys.argv) == 3:
        os.makedirs(sys.argv[2], exist_ok=True)
        for size, image in images:
            with open(os.path.join(sys.argv[2], f"vorn-{size}.png"), "wb") as out:
                out.write(image)


if __name__ == "__main__":
    main()
