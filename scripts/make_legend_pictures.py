#!/usr/bin/env python3
"""Draws the legend's check-box pictures of resources/pictures: "toc_checkbox" (261), a box
with a tick, and "toc_checkbox_empty" (263), the same box without it; 13 x 13 pixels.

Like the dialog pictures they are greyscale with alpha: the legend tints them with its
styles (black takes the pen colour, white the brush colour), so the frame and the tick are
black on a white box, and alpha 0 lies outside the box's rounded corners.

Run from the repository's top folder: python3 scripts/make_legend_pictures.py
"""
import math

from make_dialog_pictures import OUT, render_grey, seg_dist, write_png

SIZE = 13
LO, HI = 0.0, 13.0  # the box's outer edges, on pixel boundaries so the frame is sharp
RADIUS = 2.0
FRAME = 1.0


def box_distance(x, y):
    """Distance inside the rounded box from its edge (negative outside)."""
    cx = min(max(x, LO + RADIUS), HI - RADIUS)
    cy = min(max(y, LO + RADIUS), HI - RADIUS)
    return RADIUS - math.hypot(x - cx, y - cy)


def box(tick):
    def sample(x, y):
        d = box_distance(x, y)
        if d < 0:
            return None
        if d < FRAME:
            return 0
        if tick and min(seg_dist(x, y, 3.9, 6.7, 5.7, 8.6), seg_dist(x, y, 5.7, 8.6, 9.2, 4.4)) <= 0.95:
            return 0
        return 255

    return sample


def main():
    write_png(f"{OUT}/261_toc_checkbox.png", SIZE, SIZE, render_grey(SIZE, SIZE, box(True)), 4)
    write_png(f"{OUT}/263_toc_checkbox_empty.png", SIZE, SIZE, render_grey(SIZE, SIZE, box(False)), 4)


if __name__ == "__main__":
    main()
