#!/usr/bin/env python3
"""Draws the dialog pictures of resources/pictures: the close cross (221), the check-box
tick (279), the message-box kinds (249 error, 250 notice, 248 question) and the eleven tab pieces
(265-275).

The cross, the tick and the tab pieces are greyscale with alpha: the windows tint them with skin
colours (black takes the dark colour, white the light one), and alpha 0 marks what is not
part of a tab (its rounded corners and slanted sides), which the tab hit test reads. The
message-box pictures are shown as they are, in colour.

Run from the repository's top folder: python3 scripts/make_dialog_pictures.py
"""
import math
import struct
import zlib

OUT = "resources/pictures"
SS = 4  # samples per pixel side


def write_png(path, width, height, rows, colour_type):
    raw = b"".join(b"\x00" + bytes(r) for r in rows)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def render_grey(width, height, sample):
    """sample(x, y) -> None (outside) or a grey level; pixels average the samples."""
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            grey, hits = 0.0, 0
            for sy in range(SS):
                for sx in range(SS):
                    v = sample(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    if v is not None:
                        grey += v
                        hits += 1
            alpha = round(255 * hits / (SS * SS))
            row += [round(grey / hits) if hits else 0, alpha]
        rows.append(row)
    return rows


def render_rgba(width, height, sample):
    rows = []
    for py in range(height):
        row = []
        for px in range(width):
            acc, hits = [0.0, 0.0, 0.0], 0
            for sy in range(SS):
                for sx in range(SS):
                    v = sample(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    if v is not None:
                        for k in range(3):
                            acc[k] += v[k]
                        hits += 1
            row += [round(a / hits) if hits else 0 for a in acc] + [round(255 * hits / (SS * SS))]
        rows.append(row)
    return rows


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


# --- 221: the close cross, 13 x 13, black strokes ---
def cross(x, y):
    d = min(seg_dist(x, y, 3, 3, 10, 10), seg_dist(x, y, 10, 3, 3, 10))
    return 0 if d <= 1.2 else None


# --- 279: the check-box tick, 13 x 13, black strokes: a short stroke down to the right, a
# long one up to the right ---
def tick(x, y):
    d = min(seg_dist(x, y, 2.5, 6.5, 5.2, 9.6), seg_dist(x, y, 5.2, 9.6, 10.6, 3.0))
    return 0 if d <= 1.25 else None


# --- 249: error, 50 x 50; 250: notice, 45 x 45 ---
def error_picture(x, y):
    c, r = 25.0, 22.5
    d = math.hypot(x - c, y - c)
    if d > r:
        return None
    if min(seg_dist(x, y, 16, 16, 34, 34), seg_dist(x, y, 34, 16, 16, 34)) <= 3.0:
        return (255, 255, 255)
    if d > r - 1.5:
        return (150, 24, 24)
    shade = 1.0 - 0.25 * (y / 50.0)
    return (round(222 * shade), round(56 * shade), round(48 * shade))


def notice_picture(x, y):
    c, r = 22.5, 20.5
    d = math.hypot(x - c, y - c)
    if d > r:
        return None
    if min(seg_dist(x, y, 12, 23, 19.5, 30.5), seg_dist(x, y, 19.5, 30.5, 33, 15)) <= 2.7:
        return (255, 255, 255)
    if d > r - 1.5:
        return (20, 96, 50)
    shade = 1.0 - 0.25 * (y / 45.0)
    return (round(46 * shade), round(160 * shade), round(88 * shade))


# --- 248: question, 45 x 45: a blue disc with a white question mark ---
def _question_mark_path():
    cx, cy, r = 22.5, 17.0, 6.5
    pts = []
    for k in range(13):
        a = math.radians(200 - k * 20)  # from the left, over the top, round to the lower right
        pts.append((cx + r * math.cos(a), cy - r * math.sin(a)))
    pts.append((22.5, 24.0))
    pts.append((22.5, 26.5))
    return pts


QUESTION_PATH = _question_mark_path()


def question_picture(x, y):
    c, r = 22.5, 20.5
    d = math.hypot(x - c, y - c)
    if d > r:
        return None
    stroke = min(seg_dist(x, y, *QUESTION_PATH[i], *QUESTION_PATH[i + 1]) for i in range(len(QUESTION_PATH) - 1))
    if stroke <= 2.3 or math.hypot(x - 22.5, y - 32.5) <= 2.6:
        return (255, 255, 255)
    if d > r - 1.5:
        return (24, 70, 140)
    shade = 1.0 - 0.25 * (y / 45.0)
    return (round(52 * shade), round(116 * shade), round(204 * shade))


# --- tab pieces, 26 high ---
H = 26
OUTLINE = 1.1


def tab_grey(y, top, checked):
    t = (y - top) / (H - top)
    return round(255 - 20 * t) if checked else round(236 - 30 * t)


def make_shape(edge, top, radius, width):
    """inside(x, y) for a left side whose edge is x = edge(y) below the rounded corner."""
    cx, cy = edge(top + radius) + radius, top + radius

    def inside(x, y):
        if y < top or y > H:
            return False
        if x < edge(y):
            return False
        if y < cy and x < cx:
            return math.hypot(x - cx, y - cy) <= radius
        return True

    return inside


def piece(width, left_side, edge, top, checked, open_bottom, flip):
    inside0 = make_shape(edge, top, 4.0, width) if left_side else (lambda x, y: top <= y <= H)

    def inside(x, y):
        return inside0(width - x, y) if flip else inside0(x, y)

    def sample(x, y):
        if not inside(x, y):
            return None
        border = any(not inside(x + dx, y + dy) and not (open_bottom and y + dy > H)
                     for dx, dy in ((OUTLINE, 0), (-OUTLINE, 0), (0, OUTLINE), (0, -OUTLINE)))
        if not open_bottom and y > H - OUTLINE:
            border = True
        return 110 if border else tab_grey(y, top, checked)

    return render_grey(width, H, sample)


def base_line(width):
    return render_grey(width, H, lambda x, y: 110 if y > H - 1 else None)


def main():
    write_png(f"{OUT}/221_cross.png", 13, 13, render_grey(13, 13, cross), 4)
    write_png(f"{OUT}/279_check_tick.png", 13, 13, render_grey(13, 13, tick), 4)
    write_png(f"{OUT}/249_error.png", 50, 50, render_rgba(50, 50, error_picture), 6)
    write_png(f"{OUT}/250_notice.png", 45, 45, render_rgba(45, 45, notice_picture), 6)
    write_png(f"{OUT}/248_question.png", 45, 45, render_rgba(45, 45, question_picture), 6)
    checked_top, unchecked_top = 1.0, 4.0

    def slant(width, top):
        # From x = 1 at the bottom to x = width - 13 at the top: adjacent tabs overlap by
        # about 16 pixels and their sides cross there.
        span = width - 14

        return lambda y: 1 + span * (H - y) / (H - top)

    pieces = {
        265: piece(24, True, slant(24, checked_top), checked_top, True, True, False),
        266: piece(21, True, slant(21, checked_top), checked_top, True, True, False),
        267: piece(6, False, None, checked_top, True, True, False),
        268: piece(19, True, slant(19, checked_top), checked_top, True, True, True),
        269: piece(19, True, slant(19, checked_top), checked_top, True, True, True),
        270: base_line(24),
        271: base_line(6),
        272: base_line(19),
        273: piece(24, True, slant(24, unchecked_top), unchecked_top, False, False, False),
        274: piece(6, False, None, unchecked_top, False, False, False),
        275: piece(19, True, slant(19, unchecked_top), unchecked_top, False, False, True),
    }
    names = {265: "tab_first_left", 266: "tab_left", 267: "tab_middle", 268: "tab_right", 269: "tab_last_right",
             270: "tab_base_left", 271: "tab_base_middle", 272: "tab_base_right", 273: "tab_off_left",
             274: "tab_off_middle", 275: "tab_off_right"}
    for pid, rows in pieces.items():
        width = len(rows[0]) // 2
        write_png(f"{OUT}/{pid}_{names[pid]}.png", width, H, rows, 4)


if __name__ == "__main__":
    main()
