#!/usr/bin/env python3
"""Renders examples/sampling.png through the built command-line host and
plug-in: one stamp of sprite.png at PNG Size 150 (the 64-pixel star drawn
2.3 times larger, turned), once with Sampling Sharp and once Smooth, the same
crop of each magnified four times, side by side (Sharp left, Smooth right).

Usage: examples/make_sampling.py [DIST_DIR]   (default: dist/)
"""
import os
import subprocess
import sys
import tempfile

from make_examples import write_png

CROP = (96, 72)  # pixels of each render shown
ZOOM = 4
GAP = 8


def render(fxhost, plugin, here, tmp, name, settings):
    """The layer's raw 8-bit pixels (alpha, red, green, blue) with the stamp."""
    raw = os.path.join(tmp, name + ".bin")
    args = [fxhost, "render", plugin, "--quiet", "--layer", "background.png"]
    for s in settings:
        args += ["--set", s]
    subprocess.run(args + ["--raw", raw, "--out", raw + ".png"], cwd=here, check=True,
                   stderr=subprocess.DEVNULL)
    with open(raw, "rb") as f:
        return f.read()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    dist = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "dist")
    fxhost = os.path.join(dist, "linux", "fxhost")
    plugin = os.path.join(dist, "linux", "Ostrafelwinder.so")
    w, h = 640, 360
    stamp = ["PNG Layer=sprite.png", "PNG Count=1", "PNG Size=150", "Random Seed=3",
             "Max Rotation (deg)=180"]
    with tempfile.TemporaryDirectory() as tmp:
        base = render(fxhost, plugin, here, tmp, "layer", [])
        sharp = render(fxhost, plugin, here, tmp, "sharp", stamp + ["Sampling=Sharp"])
        smooth = render(fxhost, plugin, here, tmp, "smooth", stamp + ["Sampling=Smooth"])
    # The stamp: where Sharp changed the layer; the crop shows its upper-left
    # part, edge and inside.
    xs, ys = [], []
    for i in range(0, len(base), 4):
        if base[i:i + 4] != sharp[i:i + 4]:
            xs.append((i // 4) % w)
            ys.append((i // 4) // w)
    cx, cy = (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2
    x0, y0 = cx - CROP[0] + 16, cy - CROP[1] + 16
    rows = []
    for y in range(CROP[1] * ZOOM):
        row = []
        for img in (sharp, smooth):
            for x in range(CROP[0] * ZOOM):
                i = ((y0 + y // ZOOM) * w + x0 + x // ZOOM) * 4
                a, r, g, b = img[i:i + 4]
                row.append((r, g, b, a))
            if img is sharp:
                row.extend([(255, 255, 255, 255)] * GAP)
        rows.append(row)
    write_png(os.path.join(here, "sampling.png"), 2 * CROP[0] * ZOOM + GAP, CROP[1] * ZOOM, rows)
    print(os.path.join(here, "sampling.png"))


if __name__ == "__main__":
    main()
