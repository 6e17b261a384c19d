#!/usr/bin/env python3
"""Draws the pictures of the map window's navigation elements in resources/pictures, all
greyscale with alpha (the elements tint them: black takes a dark skin colour, white a light
one):

- 243 the north arrow, 44 x 44: a compass needle in a ring, pointing up, its north half
  solid, its south half open;
- the slide bar's buttons, 32 x 32, each a round button with a sign: 230 plus, 231 minus,
  260 the world (the whole map);
- the overview's toggle, 13 x 13: 237 shown while the overview is open (an arrow into the
  corner: collapse), 236 shown while it is collapsed (an arrow out of the corner: open).

Run from the repository's top folder: python3 scripts/make_navigation_pictures.py
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_dialog_pictures import OUT, render_grey, seg_dist, write_png  # noqa: E402


def inside_convex(x, y, pts):
    signs = []
    n = len(pts)
    for i in range(n):
        (ax, ay), (bx, by) = pts[i], pts[(i + 1) % n]
        signs.append((bx - ax) * (y - ay) - (by - ay) * (x - ax))
    return all(v >= 0 for v in signs) or all(v <= 0 for v in signs)


def edge_dist(x, y, pts):
    n = len(pts)
    return min(seg_dist(x, y, *pts[i], *pts[(i + 1) % n]) for i in range(n))


# --- 243: the north arrow, 44 x 44 ---
def north_arrow(x, y):
    cx, cy = 22.0, 22.0
    r = math.hypot(x - cx, y - cy)
    north = [(cx, 4.5), (cx + 5.5, cy), (cx - 5.5, cy)]
    south = [(cx - 5.5, cy), (cx + 5.5, cy), (cx, 39.5)]
    if r <= 2.0:
        return 255  # the pivot
    if r <= 3.2:
        return 0
    if inside_convex(x, y, north):
        return 0
    if edge_dist(x, y, south) <= 0.9:
        return 0
    if inside_convex(x, y, south):
        return 255
    if 19.3 <= r <= 21.0:
        return 0  # the ring
    # ticks east and west inside the ring
    for ax, ay, bx, by in ((38.5, cy, 34.5, cy), (5.5, cy, 9.5, cy)):
        if seg_dist(x, y, ax, ay, bx, by) <= 0.8:
            return 0
    if r < 19.3:
        return 255  # the face
    return None


# --- slide bar buttons, 32 x 32 ---
def round_button(sign):
    def sample(x, y):
        cx, cy = 16.0, 16.0
        r = math.hypot(x - cx, y - cy)
        if r > 15.0:
            return None
        if r >= 13.4:
            return 0
        return 0 if sign(x, y) else 255
    return sample


def plus_sign(x, y):
    return seg_dist(x, y, 9.5, 16, 22.5, 16) <= 1.6 or seg_dist(x, y, 16, 9.5, 16, 22.5) <= 1.6


def minus_sign(x, y):
    return seg_dist(x, y, 9.5, 16, 22.5, 16) <= 1.6


def world_sign(x, y):
    cx, cy, R = 16.0, 16.0, 8.6
    r = math.hypot(x - cx, y - cy)
    if abs(r - R) <= 0.8:
        return True
    if r > R:
        return False
    if abs(math.hypot((x - cx) / 0.45, y - cy) - R) <= 0.8 / 0.45 * 0.55:
        return True  # a meridian
    if abs(y - cy) <= 0.7:
        return True  # the equator
    for lat in (-4.6, 4.6):
        if abs(y - (cy + lat)) <= 0.6:
            return True
    return False


# --- overview toggles, 13 x 13 ---
def corner_arrow(into_corner):
    def sample(x, y):
        if into_corner:  # towards the bottom right
            tip, tail = (10.0, 10.0), (3.0, 3.0)
            head = [(10.0, 10.0), (10.0, 5.2), (5.2, 10.0)]
        else:  # towards the top left
            tip, tail = (3.0, 3.0), (10.0, 10.0)
            head = [(3.0, 3.0), (3.0, 7.8), (7.8, 3.0)]
        if seg_dist(x, y, *tail, *tip) <= 1.05:
            return 0
        if inside_convex(x, y, head) or edge_dist(x, y, head) <= 0.5:
            return 0
        return None
    return sample


def main():
    pictures = [
        (243, "north_arrow", 44, north_arrow),
        (230, "slidebar_plus", 32, round_button(plus_sign)),
        (231, "slidebar_minus", 32, round_button(minus_sign)),
        (260, "slidebar_world", 32, round_button(world_sign)),
        (236, "overview_open", 13, corner_arrow(False)),
        (237, "overview_close", 13, corner_arrow(True)),
    ]
    for pid, name, size, f in pictures:
        write_png(f"{OUT}/{pid}_{name}.png", size, size, render_grey(size, size, f), 4)


if __name__ == "__main__":
    main()
