#!/usr/bin/env python3
"""Previews against the final render, through the built fxhost and plug-in.

For each scene and factor N (2 and 4) it renders the full frame and the
preview (`--downsample N`), reduces the full render with the same box filter
(fxhost lends it as the layer of a render without sprite, which copies it),
and prints the mean absolute difference (levels, every channel) and the
share of pixels with a channel more than 64 levels off. With --before
PLUGIN the same figures for another build of the plug-in (one that ignores
the factor) are printed beside them. Then the frame cost of the preview
against the full render (`fxhost --time`, the fastest of --runs rounds,
each running the full render, 1/2 and 1/4 in turn).

usage: bench/preview.py [--fxhost PATH] [--plugin PATH] [--before PATH]
                        [--runs N] [--keep DIR]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

from fxhost_threads import write_png

here = os.path.dirname(os.path.abspath(__file__))
dist = os.path.join(here, "..", "dist", "linux")


def make_inputs(d):
    """An opaque HD gradient layer, a 128 x 128 soft disc sprite with a
    stripe, and a matte of 100-pixel blocks (aligned to 4 grid steps of size
    100)."""
    w, h = 1920, 1080
    write_png(os.path.join(d, "hd.png"), w, h,
              lambda x, y: (x * 255 // w, y * 255 // h, 60, 255))

    def sprite(x, y):
        r = ((x - 63.5) ** 2 + (y - 63.5) ** 2) ** 0.5
        a = max(0, min(255, int((62 - r) * 64)))
        return (250 if y < 40 else 30, 230, 240 if x < 64 else 20, a)

    write_png(os.path.join(d, "sprite.png"), 128, 128, sprite)
    write_png(os.path.join(d, "blocks.png"), w, h,
              lambda x, y: (0, 0, 0, 255 if (x // 100 + y // 100) % 3 else 0))


def scenes(d):
    ex = os.path.join(here, "..", "examples")
    hd = ["--layer", os.path.join(d, "hd.png"), "--set",
          "PNG Layer=" + os.path.join(d, "sprite.png"), "--set", "PNG Count=150", "--set",
          "PNG Size=100"]
    return {
        # The scene: 150 stamps of size 100 on an opaque HD layer.
        "hd": hd,
        "hd-turned": hd + ["--set", "Max Rotation (deg)=180", "--set",
                           "Global Rotation (deg)=30", "--set", "Global Scale=1.3", "--set",
                           "X Offset=-41", "--set", "Random Seed=5"],
        "hd-blocks": hd + ["--set", "Matte Layer=" + os.path.join(d, "blocks.png"), "--set",
                           "PNG Count=400", "--set", "Max Rotation (deg)=90"],
        # The README's demo: a word matte not aligned to the grid.
        "demo": ["--layer", os.path.join(ex, "background.png"), "--set",
                 "PNG Layer=" + os.path.join(ex, "sprite.png"), "--set",
                 "Matte Layer=" + os.path.join(ex, "matte.png"), "--set", "PNG Count=500",
                 "--set", "PNG Size=26", "--set", "Random Seed=7", "--set",
                 "Max Rotation (deg)=180"],
    }


def run(fxhost, args):
    r = subprocess.run([fxhost, "render", *args, "--quiet"], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        sys.exit(f"fxhost failed ({r.returncode}): {r.stderr.strip()}")
    return r.stderr


def compare(a_path, b_path):
    a, b = open(a_path, "rb").read(), open(b_path, "rb").read()
    if len(a) != len(b):
        sys.exit(f"{a_path} and {b_path} differ in size")
    total = 0
    off = 0
    for i in range(0, len(a), 4):
        worst = 0
        for c in range(4):
            diff = abs(a[i + c] - b[i + c])
            total += diff
            worst = max(worst, diff)
        off += worst > 64
    return total / len(a), off / (len(a) // 4)


def figures(fxhost, plugin, args, n, d, tag):
    full = os.path.join(d, f"{tag}-full.png")
    run(fxhost, [plugin, *args, "--out", full])
    reduced = os.path.join(d, f"{tag}-full{n}.bin")
    run(fxhost, [plugin, "--layer", full, "--downsample", str(n), "--out",
                 os.path.join(d, f"{tag}-full{n}.png"), "--raw", reduced])
    preview = os.path.join(d, f"{tag}-preview{n}.bin")
    run(fxhost, [plugin, *args, "--downsample", str(n), "--out",
                 os.path.join(d, f"{tag}-preview{n}.png"), "--raw", preview])
    return compare(preview, reduced)


def frame_ms(fxhost, plugin, args, factors, runs, d):
    """The fastest frame time at each factor, the factors taken in turn in
    every round so that a change in the machine's load hits them alike."""
    best = {}
    for _ in range(runs):
        for n in factors:
            err = run(fxhost, [plugin, *args, "--downsample", str(n), "--time",
                               "--frame-threads", "1", "--out", os.path.join(d, "t.png")])
            ms = float(re.search(r"rendered in ([0-9.]+) ms", err).group(1))
            best[n] = min(best.get(n, ms), ms)
    return [best[n] for n in factors]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--fxhost", default=os.path.join(dist, "fxhost"))
    p.add_argument("--plugin", default=os.path.join(dist, "Ostrafelwinder.so"))
    p.add_argument("--before", help="another build of the plug-in, for the before figures")
    p.add_argument("--runs", type=int, default=10)
    p.add_argument("--keep", help="keep the images in this directory")
    o = p.parse_args()
    d = o.keep or tempfile.mkdtemp(prefix="preview_")
    os.makedirs(d, exist_ok=True)
    make_inputs(d)
    print(f"{'scene':10} {'N':>2} {'mean':>7} {'off>64':>7}" +
          (f" {'before mean':>11} {'before off':>10}" if o.before else ""))
    for name, args in scenes(d).items():
        for n in (2, 4):
            mean, off = figures(o.fxhost, o.plugin, args, n, d, name)
            line = f"{name:10} {n:2} {mean:7.2f} {off * 100:6.2f}%"
            if o.before:
                bmean, boff = figures(o.fxhost, o.before, args, n, d, name + "-before")
                line += f" {bmean:11.2f} {boff * 100:9.2f}%"
            print(line, flush=True)
    print(f"\nframe cost, fxhost --time --frame-threads 1, fastest of {o.runs} rounds "
          "(full, 1/2 and 1/4 in turn):")
    print(f"{'scene':10} {'full ms':>8} {'1/2 ms':>8} {'1/2 / full':>10} {'1/4 ms':>8} "
          f"{'1/4 / full':>10}")
    for name, args in scenes(d).items():
        full, half, quarter = frame_ms(o.fxhost, o.plugin, args, (1, 2, 4), o.runs, d)
        print(f"{name:10} {full:8.2f} {half:8.2f} {half / full:10.2f} {quarter:8.2f} "
              f"{quarter / full:10.2f}", flush=True)


if __name__ == "__main__":
    main()
