#!/usr/bin/env python3
"""Draws the GPS pictures of resources/pictures, greyscale with alpha:

- 251 the GPS button, 32 x 32: a round white body with a dark rim and a dark satellite
  (a body turned 45 degrees between two panels) sending two arcs. The button tints it
  (black takes the dark ink; white the button's background or the red, yellow or green of
  the GPS state);
- 281 the GPS position marker, 21 x 21 (odd, so that it has a middle pixel): a white disc
  with a dark rim and a dark centre dot, drawn untinted over the map.

Run from the repository's top folder: python3 scripts/make_gps_pictures.py
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_dialog_pictures import OUT, render_grey, write_png  # noqa: E402
from make_tool_button_pictures import C, SIZE, button, rotate  # noqa: E402


def satellite(x, y):
    # In the satellite's own frame, turned 45 degrees, centred a little left and down.
    u, v = rotate(x - 1.5, y + 1.5, 45)
    if abs(u) <= 2.2 and abs(v) <= 2.2:
        return True  # the body
    if 4.0 <= abs(u) <= 9.5 and abs(v) <= 3.0:
        return True  # the two panels
    if abs(v) <= 0.7 and abs(u) <= 4.0:
        return True  # the panels' arms
    # Two arcs to the upper right, around the body's corner.
    d = math.hypot(x - (C - 1.5), y - (C + 1.5))
    ang = math.degrees(math.atan2((C + 1.5) - y, x - (C - 1.5)))
    if 20 <= ang <= 70 and (abs(d - 8.5) <= 0.8 or abs(d - 11.5) <= 0.8):
        return True
    return False


MARK = 21
MC = MARK / 2.0


def marker(x, y):
    d = math.hypot(x - MC, y - MC)
    if d > 9.8:
        return None
    if d > 8.0 or d <= 3.4:
        return 20
    return 255


def main():
    write_png(f"{OUT}/251_gps_button.png", SIZE, SIZE, render_grey(SIZE, SIZE, button(satellite)), 4)
    write_png(f"{OUT}/281_gps_marker.png", MARK, MARK, render_grey(MARK, MARK, marker), 4)


if __name__ == "__main__":
    main()
