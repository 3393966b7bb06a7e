#!/usr/bin/env python3
"""Draws the demo scene's images: a background, a star sprite with soft alpha
edges and a word matte. Standard library only; the output is deterministic.

The sprite is stored in straight colour, as PNG files hold it and as the
effect expects: its soft edge and glow keep the star's colour, only alpha
falls off.

Usage: examples/make_examples.py [OUTDIR]   (default: the folder of this script)
"""
import math
import os
import struct
import sys
import zlib

W, H = 640, 360


def write_png(path, width, height, rgba):
    """rgba: list of rows, each a list of (r, g, b, a) tuples of 0..255."""
    raw = bytearray()
    for row in rgba:
        raw.append(0)  # filter: none
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def clamp8(v):
    return max(0, min(255, int(round(v))))


def background():
    """Dusk sky: deep blue at the top to violet at the bottom, darker corners."""
    rows = []
    for y in range(H):
        t = y / (H - 1)
        top, bottom = (14, 22, 58), (72, 34, 92)
        base = [a + (b - a) * t for a, b in zip(top, bottom)]
        row = []
        for x in range(W):
            dx, dy = (x - W / 2) / (W / 2), (y - H / 2) / (H / 2)
            vignette = 1.0 - 0.35 * min(1.0, (dx * dx + dy * dy) / 2)
            row.append(tuple(clamp8(c * vignette) for c in base) + (255,))
        rows.append(row)
    return rows


def star_polygon(cx, cy, outer, inner, points=5):
    verts = []
    for i in range(points * 2):
        r = outer if i % 2 == 0 else inner
        a = -math.pi / 2 + i * math.pi / points
        verts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return verts


def signed_distance(px, py, poly):
    """Distance to the polygon's outline, negative inside."""
    d = float("inf")
    inside = False
    n = len(poly)
    for i in range(n):
        (ax, ay), (bx, by) = poly[i], poly[(i + 1) % n]
        ex, ey = bx - ax, by - ay
        t = max(0.0, min(1.0, ((px - ax) * ex + (py - ay) * ey) / (ex * ex + ey * ey)))
        qx, qy = ax + t * ex - px, ay + t * ey - py
        d = min(d, math.hypot(qx, qy))
        if (ay > py) != (by > py) and px < ax + (py - ay) * ex / ey:
            inside = not inside
    return -d if inside else d


def sprite(size=64):
    """A golden star with a soft edge and a faint glow, straight colour."""
    c = (size - 1) / 2
    poly = star_polygon(c, c + 1.5, size * 0.46, size * 0.2)
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            d = signed_distance(x, y, poly)
            body = max(0.0, min(1.0, 0.5 - d / 2.5))    # soft 2.5 px edge
            glow = 0.35 * math.exp(-max(d, 0.0) / 3.0)  # halo outside
            a = max(body, glow if d > 0 else body)
            r = math.hypot(x - c, y - c) / (size / 2)
            # white-gold centre to orange tips
            col = (255, 236 - 90 * r, 150 - 140 * r)
            row.append(tuple(clamp8(v) for v in col) + (clamp8(255 * a),))
        rows.append(row)
    return rows


# 5 x 7 letters of the matte's word.
FONT = {
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "A": ["00100", "01010", "10001", "10001", "11111", "10001", "10001"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
}


def matte(word="STARS", cell=16, gap=1):
    """The word in block letters, opaque on transparent, centred."""
    cols = len(word) * (5 + gap) - gap
    x0, y0 = (W - cols * cell) // 2, (H - 7 * cell) // 2
    rows = [[(0, 0, 0, 0)] * W for _ in range(H)]
    for i, ch in enumerate(word):
        for gy, line in enumerate(FONT[ch]):
            for gx, bit in enumerate(line):
                if bit != "1":
                    continue
                for y in range(y0 + gy * cell, y0 + (gy + 1) * cell):
                    for x in range(x0 + (i * (5 + gap) + gx) * cell,
                                   x0 + (i * (5 + gap) + gx + 1) * cell):
                        rows[y][x] = (255, 255, 255, 255)
    return rows


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)
    write_png(os.path.join(out, "background.png"), W, H, background())
    write_png(os.path.join(out, "sprite.png"), 64, 64, sprite())
    write_png(os.path.join(out, "matte.png"), W, H, matte())


if __name__ == "__main__":
    main()
