#!/usr/bin/env python3
"""Draws the pictures of the map window's four tool buttons in resources/pictures, 32 x 32,
greyscale with alpha: a round white body with a dark rim and a dark sign on it. The buttons
tint them (black takes the dark colour of a look, white its light colour), so the body
shows the button's background and the sign and rim its ink.

- 244 measuring (a ruler lying across the button);
- 256 pushpin placement (a map pin);
- 277 go to X,Y (cross hairs on a ring);
- 278 where am I (a navigation arrow).

Run from the repository's top folder: python3 scripts/make_tool_button_pictures.py
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_dialog_pictures import OUT, render_grey, seg_dist, write_png  # noqa: E402

SIZE = 32
C = 16.0       # centre
R = 15.0       # body radius
RIM = 1.4      # rim width


def convex_sdf(x, y, pts):
    """Distance to a convex polygon in either winding: negative inside."""
    n = len(pts)
    edges = min(seg_dist(x, y, *pts[i], *pts[(i + 1) % n]) for i in range(n))
    signs = [(pts[(i + 1) % n][0] - pts[i][0]) * (y - pts[i][1]) - (pts[(i + 1) % n][1] - pts[i][1]) * (x - pts[i][0])
             for i in range(n)]
    inside = all(v >= 0 for v in signs) or all(v <= 0 for v in signs)
    return -edges if inside else edges


def button(sign):
    """The body with its rim; `sign(x, y)` says whether a point is ink."""
    def sample(x, y):
        d = math.hypot(x - C, y - C)
        if d > R:
            return None
        if d > R - RIM or sign(x, y):
            return 0
        return 255
    return sample


def rotate(x, y, degrees):
    t = math.radians(degrees)
    u, v = x - C, y - C
    return u * math.cos(t) + v * math.sin(t), -u * math.sin(t) + v * math.cos(t)


# --- 244: a ruler rising at 45 degrees, its outline and seven ticks ---
def ruler(x, y):
    u, v = rotate(x, y, -45)
    half_l, half_w = 10.0, 4.4
    outline = abs(max(abs(u) - half_l, abs(v) - half_w))
    if outline <= 0.85 and abs(u) <= half_l + 0.85 and abs(v) <= half_w + 0.85:
        return True
    for k in range(-3, 4):
        tu = k * 2.6
        length = 3.6 if k % 2 == 0 else 2.2
        if abs(u - tu) <= 0.7 and -half_w <= v <= -half_w + length:
            return True
    return False


# --- 256: a map pin, a drop with a round eye ---
def map_pin(x, y):
    hx, hy, hr = 16.0, 12.5, 6.8
    head = math.hypot(x - hx, y - hy) - hr
    tip = convex_sdf(x, y, [(hx - 5.6, hy + 3.8), (hx + 5.6, hy + 3.8), (hx, 27.0)])
    if min(head, tip) > 0:
        return False
    return math.hypot(x - hx, y - hy) > 2.6


# --- 277: cross hairs on a ring, a dot in the middle ---
def cross_hairs(x, y):
    d = math.hypot(x - C, y - C)
    if abs(d - 7.5) <= 0.9:
        return True
    if d <= 1.6:
        return True
    for ax, ay, bx, by in ((C, 4.5, C, 11.0), (C, 21.0, C, 27.5), (4.5, C, 11.0, C), (21.0, C, 27.5, C)):
        if seg_dist(x, y, ax, ay, bx, by) <= 0.9:
            return True
    return False


# --- 278: a navigation arrow pointing up and to the right ---
def nav_arrow(x, y):
    # An arrowhead with a notch: tip, right wing, notch, left wing, turned 45 degrees.
    pts = [(0.0, -10.0), (7.5, 8.0), (0.0, 3.5), (-7.5, 8.0)]
    u, v = rotate(x, y, 45)
    v += 0.5
    # The notched shape is two convex halves around the axis.
    right = convex_sdf(u, v, [pts[0], pts[1], pts[2]])
    left = convex_sdf(u, v, [pts[0], pts[2], pts[3]])
    return min(right, left) <= 0


def main():
    pictures = {
        244: ("tool_measure", ruler),
        256: ("tool_pushpin", map_pin),
        277: ("tool_goto_xy", cross_hairs),
        278: ("tool_locate_me", nav_arrow),
    }
    for pid, (name, sign) in pictures.items():
        write_png(f"{OUT}/{pid}_{name}.png", SIZE, SIZE, render_grey(SIZE, SIZE, button(sign)), 4)


if __name__ == "__main__":
    main()
