#!/usr/bin/env python3
"""Renders examples/layout.png through the built command-line host and
plug-in: the demo's layer and matte with 160 stars of PNG Size 26, once laid
out on the Grid and once Organic, every other setting the same, the band of
the frame that holds the word side by side (Grid left, Organic right).

Usage: examples/make_layout.py [DIST_DIR]   (default: dist/)
"""
import os
import subprocess
import sys
import tempfile

from make_examples import write_png

ROWS = (90, 270)  # the rows of each render shown
GAP = 8
SETTINGS = ["PNG Layer=sprite.png", "Matte Layer=matte.png", "PNG Count=160", "PNG Size=26",
            "Random Seed=7", "Max Rotation (deg)=180"]


def render(fxhost, plugin, here, tmp, layout):
    """The layer's raw 8-bit pixels (alpha, red, green, blue) with the stars."""
    raw = os.path.join(tmp, layout + ".bin")
    args = [fxhost, "render", plugin, "--quiet", "--layer", "background.png"]
    for s in SETTINGS + ["Layout=" + layout]:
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
    w = 640
    with tempfile.TemporaryDirectory() as tmp:
        grid = render(fxhost, plugin, here, tmp, "Grid")
        organic = render(fxhost, plugin, here, tmp, "Organic")
    rows = []
    for y in range(*ROWS):
        row = []
        for img in (grid, organic):
            for x in range(w):
                i = (y * w + x) * 4
                a, r, g, b = img[i:i + 4]
                row.append((r, g, b, a))
            if img is grid:
                row.extend([(255, 255, 255, 255)] * GAP)
        rows.append(row)
    out = os.path.join(here, "layout.png")
    write_png(out, 2 * w + GAP, ROWS[1] - ROWS[0], rows)
    print(out)


if __name__ == "__main__":
    main()
