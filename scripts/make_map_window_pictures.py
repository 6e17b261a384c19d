#!/usr/bin/env python3
"""Draws the map window's pictures in resources/pictures:

- the identify callout's buttons, 13 x 13, greyscale with alpha (tinted by the callout):
  232 expand (chevron down), 233 collapse (chevron up), 235 the list, 234 the pin, 241 the
  pin pushed in, 276 a spare ring (221, the cross, comes from make_dialog_pictures.py);
- 255 the pushpin, 28 x 28, greyscale with alpha (tinted between black and each of the ten
  pushpin colours): a round head with a lighter spot over a thin needle;
- 247 the logo shown before a map is open, 160 x 120, in colour;
- 254 the rotation arrows shown while the map is turned, 96 x 96, greyscale with alpha
  (black takes the pressed tool colour, white the normal one);
- the cursors 239 (over the overview's map: an open hand) and 240 (over its frame: four
  arrows), 32 x 32 in colour with alpha, hot spot in the middle;
- the upper panel's window buttons, black strokes on transparent (the panel tints them with
  the skin's Button colours): 222 minimise, 223 maximise, 224 restore, 13 x 13 like the
  close cross 221; 225 show and 226 hide the left panel, 257 about, 258 settings,
  259 print, 16 x 16.

Run from the repository's top folder: python3 scripts/make_map_window_pictures.py
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_dialog_pictures import OUT, render_grey, render_rgba, seg_dist, write_png  # noqa: E402


def capsule(x, y, ax, ay, bx, by, r):
    return seg_dist(x, y, ax, ay, bx, by) - r


def polygon_sdf(x, y, pts):
    """Signed distance to a convex polygon given counter-clockwise in screen terms (inside < 0)."""
    d = -1e9
    n = len(pts)
    for i in range(n):
        ax, ay = pts[i]
        bx, by = pts[(i + 1) % n]
        ex, ey = bx - ax, by - ay
        ln = math.hypot(ex, ey)
        # outward normal for clockwise-on-screen order
        nx, ny = ey / ln, -ex / ln
        d = max(d, (x - ax) * nx + (y - ay) * ny)
    return d


def stroke(d, width):
    return abs(d) - width / 2


# --- callout buttons, 13 x 13: dark strokes on transparent ---
def chevron(down):
    def sample(x, y):
        ys = (4.5, 8.5) if down else (8.5, 4.5)
        d = min(seg_dist(x, y, 3, ys[0], 6.5, ys[1]), seg_dist(x, y, 6.5, ys[1], 10, ys[0]))
        return 0 if d <= 1.1 else None
    return sample


def list_lines(x, y):
    for row in (3.5, 6.5, 9.5):
        if math.hypot(x - 2.5, y - row) <= 1.2 or seg_dist(x, y, 5, row, 11, row) <= 0.8:
            return 0
    return None


def pin(pushed):
    def sample(x, y):
        if pushed:  # upright, head down on the board: the pin is in
            head = polygon_sdf(x, y, [(3.5, 2), (9.5, 2), (9.5, 3.5), (3.5, 3.5)])
            body = polygon_sdf(x, y, [(4.5, 3.5), (8.5, 3.5), (8.5, 7), (4.5, 7)])
            base = polygon_sdf(x, y, [(2.5, 7), (10.5, 7), (10.5, 8.5), (2.5, 8.5)])
            needle = seg_dist(x, y, 6.5, 8.5, 6.5, 11.5) - 0.6
        else:  # tilted, lying loose
            c, s = math.cos(math.radians(45)), math.sin(math.radians(45))
            u, v = (x - 6.5) * c + (y - 6.5) * s, -(x - 6.5) * s + (y - 6.5) * c
            head = polygon_sdf(u, v, [(-3, -5.5), (3, -5.5), (3, -4), (-3, -4)])
            body = polygon_sdf(u, v, [(-2, -4), (2, -4), (2, -0.5), (-2, -0.5)])
            base = polygon_sdf(u, v, [(-4, -0.5), (4, -0.5), (4, 1), (-4, 1)])
            needle = seg_dist(u, v, 0, 1, 0, 5.5) - 0.6
        return 0 if min(head, body, base, needle) <= 0 else None
    return sample


def ring(x, y):
    return 0 if abs(math.hypot(x - 6.5, y - 6.5) - 4) <= 0.9 else None


# --- 255: the pushpin, 28 x 28 ---
def pushpin(x, y):
    head = math.hypot(x - 14, y - 9.5) - 7.5
    if head <= -1.2:
        spot = math.hypot(x - 11.5, y - 7) - 2.2
        return 255 if spot <= 0 else 215
    if head <= 0:
        return 120  # the head's rim
    if seg_dist(x, y, 14, 16, 14, 26.5) <= 0.9:
        return 90  # the needle
    return None


# --- 247: the logo, 160 x 120 ---
LW, LH = 160, 120
PANELS = [  # a map folded in three, each panel a parallelogram
    [(14, 30), (58, 18), (58, 98), (14, 110)],
    [(58, 18), (102, 30), (102, 110), (58, 98)],
    [(102, 30), (146, 18), (146, 98), (102, 110)],
]


def inside_quad(x, y, q):
    def side(a, b):
        return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0])
    s = [side(q[i], q[(i + 1) % 4]) for i in range(4)]
    return all(v >= 0 for v in s) or all(v <= 0 for v in s)


def river_y(x):
    return 72 + 14 * math.sin((x - 14) / 132 * 2.4 * math.pi) - (x - 14) * 0.12


def logo(x, y):
    # the pin: a red drop with a white eye, above the middle
    px, py = 92, 44
    d_head = math.hypot(x - px, y - py) - 12
    tip = polygon_sdf(x, y, [(px - 10.4, py + 6), (px + 10.4, py + 6), (px, py + 30)])
    pin_d = min(d_head, tip)
    if pin_d <= 0:
        if math.hypot(x - px, y - py) <= 4.5:
            return (255, 255, 255)
        if pin_d > -1.6:
            return (140, 20, 24)
        return (214, 48, 49) if x < px + 4 else (190, 36, 40)
    # the pin's shadow on the map
    if math.hypot((x - px - 8) / 9, (y - py - 32) / 3) <= 1 and any(inside_quad(x, y, q) for q in PANELS):
        return (120, 130, 110)
    for i, q in enumerate(PANELS):
        if not inside_quad(x, y, q):
            continue
        edge = min(seg_dist(x, y, *q[k], *q[(k + 1) % 4]) for k in range(4))
        if edge <= 1.2:
            return (70, 92, 60)
        shade = (1.0, 0.88, 0.97)[i]
        if abs(y - river_y(x)) <= 2.2:
            return tuple(round(c * shade) for c in (80, 150, 205))
        # contour rings of a hill on the left and one on the right
        for cx, cy, step in ((40, 52, 7), (128, 50, 6)):
            r = math.hypot((x - cx) / 1.3, y - cy)
            if r < 22 and (r % step) < 1.0:
                return tuple(round(c * shade) for c in (96, 140, 84))
        # a road
        if seg_dist(x, y, 20, 100, 140, 86) <= 1.3 and (int(x) // 5) % 2 == 0:
            return tuple(round(c * shade) for c in (200, 150, 60))
        return tuple(round(c * shade) for c in (226, 236, 206))
    return None


# --- 254: rotation arrows, 96 x 96 ---
def rotation(x, y):
    cx, cy, r, w = 48.0, 48.0, 34.0, 7.0
    ang = math.degrees(math.atan2(y - cy, x - cx)) % 360
    dist = math.hypot(x - cx, y - cy)
    d = 1e9
    heads = []
    for start in (200.0, 20.0):  # two arcs of 130 degrees, turning clockwise on screen
        end = start + 130.0
        a = (ang - start) % 360
        if a <= 130.0:
            d = min(d, abs(dist - r) - w / 2)
        # arrowhead at the arc's end, pointing along the turn
        t = math.radians(end)
        ex, ey = cx + r * math.cos(t), cy + r * math.sin(t)
        tx, ty = -math.sin(t), math.cos(t)  # direction of travel
        nx, ny = math.cos(t), math.sin(t)
        heads.append([(ex + nx * 11, ey + ny * 11), (ex + tx * 15, ey + ty * 15), (ex - nx * 11, ey - ny * 11)])
    for hd in heads:
        d = min(d, tri_sdf(x, y, hd))
    if d <= 0:
        return 0
    if d <= 2.0:
        return 255
    return None


def tri_sdf(x, y, pts):
    return polygon_sdf_any(x, y, pts)


def polygon_sdf_any(x, y, pts):
    """Signed distance to a convex polygon in either winding: Euclidean outside, the nearest
    edge's (negative) distance inside."""
    n = len(pts)
    edges = min(seg_dist(x, y, *pts[i], *pts[(i + 1) % n]) for i in range(n))
    signs = []
    for i in range(n):
        (ax, ay), (bx, by) = pts[i], pts[(i + 1) % n]
        signs.append((bx - ax) * (y - ay) - (by - ay) * (x - ax))
    inside = all(v >= 0 for v in signs) or all(v <= 0 for v in signs)
    return -edges if inside else edges


# --- cursors, 32 x 32 ---
def hand(x, y):
    parts = [
        polygon_sdf_any(x, y, [(9, 15), (23, 15), (23, 25), (9, 25)]),  # palm
        math.hypot(x - 16, y - 25) - 7,  # heel of the hand
        capsule(x, y, 10.5, 15, 10.5, 8, 2.2),
        capsule(x, y, 14.5, 15, 14.5, 5, 2.2),
        capsule(x, y, 18.5, 15, 18.5, 6, 2.2),
        capsule(x, y, 22, 16, 22, 9.5, 2.0),
        capsule(x, y, 9, 20, 5, 14.5, 2.2),  # thumb
    ]
    d = min(parts)
    if d <= -1.3:
        return (255, 255, 255)
    if d <= 0:
        return (0, 0, 0)
    return None


def move_arrows(x, y):
    c = 16.0
    parts = [capsule(x, y, c, 7, c, 25, 1.2), capsule(x, y, 7, c, 25, c, 1.2)]
    for dx, dy in ((0, -1), (0, 1), (-1, 0), (1, 0)):
        tipx, tipy = c + dx * 13, c + dy * 13
        bx, by = c + dx * 7, c + dy * 7
        px, py = -dy, dx
        parts.append(polygon_sdf_any(x, y, [(tipx, tipy), (bx + px * 5, by + py * 5), (bx - px * 5, by - py * 5)]))
    d = min(parts)
    if d <= 0:
        return (0, 0, 0)
    if d <= 1.5:
        return (255, 255, 255)
    return None



# --- upper panel buttons: black strokes on transparent ---
def minimise(x, y):
    return 0 if seg_dist(x, y, 3, 9.5, 10, 9.5) <= 1.1 else None


def frame_sdf(x, y, x0, y0, x1, y1):
    """Distance outside (positive) or inside (negative) an axis-aligned box."""
    dx = max(x0 - x, 0.0, x - x1)
    dy = max(y0 - y, 0.0, y - y1)
    if dx > 0 or dy > 0:
        return math.hypot(dx, dy)
    return -min(x - x0, x1 - x, y - y0, y1 - y)


def box_outline(x, y, x0, y0, x1, y1, width, top):
    """An outlined box whose top edge is `top` wide (a window's title bar)."""
    if abs(frame_sdf(x, y, x0, y0, x1, y1)) <= width / 2:
        return True
    return x0 <= x <= x1 and y0 <= y <= y0 + top


def maximise(x, y):
    return 0 if box_outline(x, y, 2.5, 2.5, 10.5, 10.5, 1.2, 2.0) else None


def restore(x, y):
    front = box_outline(x, y, 2.5, 5.5, 8.5, 10.5, 1.2, 1.8)
    inside_front = 2.5 < x < 8.5 and 5.5 < y < 10.5
    back = box_outline(x, y, 4.5, 2.5, 10.5, 7.5, 1.2, 1.8)
    return 0 if front or (back and not inside_front) else None


def panel(arrow_right):
    """A window with a left pane and an arrow that shows or hides the pane."""
    def sample(x, y):
        if abs(frame_sdf(x, y, 1.5, 2.5, 14.5, 13.5)) <= 0.6:
            return 0
        if seg_dist(x, y, 5.5, 2.5, 5.5, 13.5) <= 0.6:
            return 0
        if 1.5 <= x <= 5.5 and 2.5 <= y <= 13.5 and int(y) % 3 == 1 and x > 2.5 and x < 4.5:
            return 0  # the pane's lines
        tip, tail = (12.5, 8.0) if arrow_right else (8.0, 12.5)
        head = 2.2 if arrow_right else -2.2
        if seg_dist(x, y, tail, 8, tip, 8) <= 0.7:
            return 0
        if seg_dist(x, y, tip, 8, tip - head, 5.8) <= 0.7 or seg_dist(x, y, tip, 8, tip - head, 10.2) <= 0.7:
            return 0
        return None
    return sample


def about(x, y):
    r = math.hypot(x - 8, y - 8)
    if abs(r - 6.5) <= 0.65:
        return 0
    if math.hypot(x - 8, y - 4.6) <= 1.05:
        return 0
    if seg_dist(x, y, 8, 7, 8, 11.8) <= 0.85:
        return 0
    return None


def gear(x, y):
    dx, dy = x - 8, y - 8
    r = math.hypot(dx, dy)
    a = math.atan2(dy, dx)
    # eight teeth: the rim is 5.0 between them and 7.0 on them
    tooth = math.cos(8 * a) > 0.35
    outer = 7.2 if tooth else 5.2
    if r <= outer and r >= 2.3:
        return 0
    return None


def printer(x, y):
    # the paper fed in at the top
    if abs(frame_sdf(x, y, 4.5, 1.5, 11.5, 5.5)) <= 0.55:
        return 0
    # the body, with a hole for the printed sheet
    body = frame_sdf(x, y, 1.5, 5.5, 14.5, 11.5) <= 0 and abs(frame_sdf(x, y, 1.5, 5.5, 14.5, 11.5)) <= 20
    slot = 4.5 <= x <= 11.5 and y >= 9.5
    if body and not slot:
        if 11.8 <= x <= 13.2 and 6.8 <= y <= 8.2:
            return None  # the lamp, left clear
        return 0
    # the printed sheet coming out, with two lines of text
    if abs(frame_sdf(x, y, 4.5, 9.5, 11.5, 14.5)) <= 0.55:
        return 0
    if seg_dist(x, y, 6, 11.5, 10, 11.5) <= 0.45 or seg_dist(x, y, 6, 13.2, 9, 13.2) <= 0.45:
        return 0
    return None


def main():
    grey = {
        232: ("callout_expand", chevron(True)),
        233: ("callout_collapse", chevron(False)),
        235: ("callout_list", list_lines),
        234: ("callout_pin", pin(False)),
        241: ("callout_pin_in", pin(True)),
        276: ("callout_spare", ring),
    }
    for pid, (name, f) in grey.items():
        write_png(f"{OUT}/{pid}_{name}.png", 13, 13, render_grey(13, 13, f), 4)
    write_png(f"{OUT}/255_pushpin.png", 28, 28, render_grey(28, 28, pushpin), 4)
    write_png(f"{OUT}/247_logo.png", LW, LH, render_rgba(LW, LH, logo), 6)
    write_png(f"{OUT}/254_rotation.png", 96, 96, render_grey(96, 96, rotation), 4)
    write_png(f"{OUT}/239_cursor_hand.png", 32, 32, render_rgba(32, 32, hand), 6)
    write_png(f"{OUT}/240_cursor_move.png", 32, 32, render_rgba(32, 32, move_arrows), 6)
    buttons = {
        222: ("panel_minimise", 13, minimise),
        223: ("panel_maximise", 13, maximise),
        224: ("panel_restore", 13, restore),
        225: ("panel_show_left", 16, panel(True)),
        226: ("panel_hide_left", 16, panel(False)),
        257: ("panel_about", 16, about),
        258: ("panel_settings", 16, gear),
        259: ("panel_print", 16, printer),
    }
    for pid, (name, size, f) in buttons.items():
        write_png(f"{OUT}/{pid}_{name}.png", size, size, render_grey(size, size, f), 4)


if __name__ == "__main__":
    main()
