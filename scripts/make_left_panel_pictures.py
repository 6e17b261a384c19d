#!/usr/bin/env python3
"""Draws the left panel's find button (227): a magnifying glass, 15 x 14 pixels, greyscale
with alpha (black strokes on transparency; the panel tints it with skin colours like its
other picture buttons).

Run from the repository's top folder: python3 scripts/make_left_panel_pictures.py
"""
import math
import struct
import zlib

OUT = "resources/pictures"
SS = 4  # samples per pixel side


def write_png(path, width, height, rows):
    raw = b"".join(b"\x00" + bytes(r) for r in rows)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 4, 0, 0, 0)  # grey + alpha
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def magnifier(x, y):
    ring = abs(math.hypot(x - 6.0, y - 6.0) - 4.2) <= 0.9
    handle = segment_distance(x, y, 9.2, 9.2, 13.6, 12.9) <= 1.3
    return ring or handle


def main():
    width, height = 15, 14
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            hits = sum(1 for sy in range(SS) for sx in range(SS)
                       if magnifier(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS))
            row += [0, round(255 * hits / (SS * SS))]
        rows.append(row)
    write_png(f"{OUT}/227_find.png", width, height, rows)


if __name__ == "__main__":
    main()
