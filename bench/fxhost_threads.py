#!/usr/bin/env python3
"""Times fxhost end to end (read, render, write PNG) on a 48-frame sequence of
960 x 540 frames with 500 stamps, on 1 and on 4 threads, and prints the best
of a few runs of each and their ratio. A second fxhost (another build, e.g.
main's) may be given to compare against.

usage: bench/fxhost_threads.py [FXHOST [PLUGIN]] [--against FXHOST2]
                               [--runs N] [--threads 1,4] [--frame-threads N]

--frame-threads N is passed on to fxhost (its render threads, frames and
bands together); without it fxhost takes its default.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

here = os.path.dirname(os.path.abspath(__file__))
dist = os.path.join(here, "..", "dist", "linux")


def write_png_rows(path, w, h, row_of):
    """An 8-bit RGBA PNG whose row y is the bytes row_of(y) returns."""
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        raw.extend(row_of(y))

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 6)))
        f.write(chunk(b"IEND", b""))


def write_png(path, w, h, pixel):
    """The same, pixel by pixel: pixel(x, y) gives (r, g, b, a)."""
    write_png_rows(path, w, h,
                   lambda y: b"".join(bytes(pixel(x, y)) for x in range(w)))


def make_inputs(d):
    w, h = 960, 540
    write_png(os.path.join(d, "layer.png"), w, h,
              lambda x, y: (x * 255 // w, y * 255 // h, (x ^ y) & 255, 255))
    # A soft disc with straight colour: alpha falls off, colour stays.
    def sprite(x, y):
        r = ((x - 31.5) ** 2 + (y - 31.5) ** 2) ** 0.5
        a = max(0, min(255, int((32 - r) * 32)))
        return (255, 200, 40, a)
    write_png(os.path.join(d, "sprite.png"), 64, 64, sprite)
    write_png(os.path.join(d, "matte.png"), w // 4, h // 4,
              lambda x, y: (255, 255, 255, 255 if ((x - 120) ** 2 / 1.8 + (y - 67) ** 2) < 4000 else 0))


def run(fxhost, plugin, d, threads, out, frame_threads=None):
    os.makedirs(out, exist_ok=True)
    args = [fxhost, "render", plugin, "--layer", os.path.join(d, "layer.png"),
            "--set", "PNG Layer=" + os.path.join(d, "sprite.png"),
            "--set", "Matte Layer=" + os.path.join(d, "matte.png"),
            "--set", "PNG Count=500", "--set", "PNG Size=26",
            "--set", "Max Rotation (deg)=180", "--set", "Global Rotation (deg)=0@0,90@47",
            "--frames", "0-47", "--threads", str(threads),
            "--out", os.path.join(out, "f_%04d.png")]
    if frame_threads:
        args += ["--frame-threads", str(frame_threads)]
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    p = argparse.ArgumentParser()
    p.add_argument("fxhost", nargs="?", default=os.path.join(dist, "fxhost"))
    p.add_argument("plugin", nargs="?", default=os.path.join(dist, "Ostrafelwinder.so"))
    p.add_argument("--against", help="another fxhost to time the same way")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--threads", default="1,4")
    p.add_argument("--frame-threads", type=int)
    a = p.parse_args()
    threads = [int(t) for t in a.threads.split(",")]
    binaries = [("this", a.fxhost)] + ([("against", a.against)] if a.against else [])
    d = tempfile.mkdtemp(prefix="fxhost-bench-")
    try:
        make_inputs(d)
        best = {}
        for _ in range(a.runs):  # interleaved, so that load on a shared machine hits all alike
            for name, binary in binaries:
                for t in threads:
                    s = run(binary, a.plugin, d, t, os.path.join(d, f"{name}-{t}"),
                            a.frame_threads)
                    best[(name, t)] = min(best.get((name, t), s), s)
        ft = f", --frame-threads {a.frame_threads}" if a.frame_threads else ""
        print(f"48 frames of 960 x 540, 500 stamps, PNG out{ft}; best of {a.runs} runs "
              f"({os.cpu_count()} cores, load {os.getloadavg()[0]:.1f})")
        for name, binary in binaries:
            for t in threads:
                s = best[(name, t)]
                print(f"  {name:8s} --threads {t}: {s:6.2f} s  ({48 / s:5.1f} frames/s)  {binary}")
            if len(threads) > 1:
                print(f"  {name:8s} speed-up {threads[-1]} vs {threads[0]} threads: "
                      f"{best[(name, threads[0])] / best[(name, threads[-1])]:.2f}x")
    finally:
        shutil.rmtree(d)


if __name__ == "__main__":
    sys.exit(main())
