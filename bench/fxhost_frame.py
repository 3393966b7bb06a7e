#!/usr/bin/env python3
"""Times one 4K frame end to end (read, render, write) with fxhost: 1000
stamps of size 500, rotation 180, on a gradient layer; per output format
(.png, .exr), depth (8, 16, 32) and --frame-threads (1, 8). Prints the best
wall time of a few interleaved runs, the render and host times `--time`
reports, the peak resident memory, the output's size, the speed-up over the
first thread count and whether its output holds the same pixels ("bytes":
the same file; "pixels": the same pixels in other bytes, as EXR's blocks
may be stored in another order, told by reading both files back through
fxhost at 32 bits). Other fxhost builds
(e.g. main's) may be given to time the same way, interleaved.

usage: bench/fxhost_frame.py [FXHOST [PLUGIN]] [--against FXHOST2 ...]
                             [--runs N] [--formats png,exr] [--depths 8,16,32]
                             [--frame-threads 1,8] [--extra "ARGS"]
"""
import argparse
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
dist = os.path.join(here, "..", "dist", "linux")
sys.path.insert(0, here)
from fxhost_threads import write_png_rows  # noqa: E402


def make_inputs(d):
    w, h = 3840, 2160
    base = bytearray(w * 4)
    base[0::4] = bytes(x * 255 // w for x in range(w))
    base[2::4] = bytes((x * 7) & 255 for x in range(w))
    base[3::4] = b"\xff" * w

    def layer_row(y):
        row = bytearray(base)
        row[1::4] = bytes([y * 255 // h]) * w
        return row
    write_png_rows(os.path.join(d, "layer.png"), w, h, layer_row)

    s = 256

    def sprite_row(y):
        row = bytearray()
        for x in range(s):
            r = ((x - 127.5) ** 2 + (y - 127.5) ** 2) ** 0.5
            row.extend((255, (x * 255) // s, 40, max(0, min(255, int((128 - r) * 8)))))
        return row
    write_png_rows(os.path.join(d, "sprite.png"), s, s, sprite_row)


TIME_RE = re.compile(r"rendered in ([\d.]+) ms(?: \(host ([\d.]+) ms\))?")


def run_output(d, fmt, depth, threads):
    return os.path.join(d, f"out_{depth}_{threads}.{fmt}")


def run(fxhost, plugin, d, fmt, depth, threads, extra):
    out = run_output(d, fmt, depth, threads)
    args = [fxhost, "render", plugin, "--layer", os.path.join(d, "layer.png"),
            "--set", "PNG Layer=" + os.path.join(d, "sprite.png"),
            "--set", "PNG Count=1000", "--set", "PNG Size=500",
            "--set", "Max Rotation (deg)=180", "--depth", str(depth),
            "--frame-threads", str(threads), "--time", "--out", out] + extra
    start = time.perf_counter()
    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    err = p.stderr.read()
    p.stderr.close()
    if status != 0:
        sys.exit(f"failed ({status}): {shlex.join(args)}\n{err}")
    m = TIME_RE.search(err)
    render = float(m.group(1)) / 1e3 if m else float("nan")
    host = float(m.group(2)) / 1e3 if m and m.group(2) else float("nan")
    return wall, render, host, usage.ru_maxrss / 1024, os.path.getsize(out)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def pixels(fxhost, plugin, path):
    """The file's pixels as fxhost reads them: the effect's layer passed
    through unchanged (no PNG Layer) at 32 bits, written raw."""
    raw = path + ".raw"
    subprocess.run([fxhost, "render", plugin, "--layer", path, "--depth", "32", "--quiet",
                    "--out", raw + ".exr", "--raw", raw], check=True)
    value = digest(raw)
    os.remove(raw)
    os.remove(raw + ".exr")
    return value


def sameness(fxhost, plugin, a, b):
    if digest(a) == digest(b):
        return "bytes"
    return "pixels" if pixels(fxhost, plugin, a) == pixels(fxhost, plugin, b) else "NO"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("fxhost", nargs="?", default=os.path.join(dist, "fxhost"))
    p.add_argument("plugin", nargs="?", default=os.path.join(dist, "Ostrafelwinder.so"))
    p.add_argument("--against", action="append", default=[])
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--formats", default="png,exr")
    p.add_argument("--depths", default="8,16,32")
    p.add_argument("--frame-threads", default="1,8")
    p.add_argument("--extra", default="", help="more fxhost options, e.g. '--compression 6'")
    a = p.parse_args()
    binaries = [a.fxhost] + a.against
    formats = a.formats.split(",")
    depths = [int(x) for x in a.depths.split(",")]
    threads = [int(x) for x in a.frame_threads.split(",")]
    extra = shlex.split(a.extra)
    d = tempfile.mkdtemp(prefix="fxhost-frame-")
    try:
        make_inputs(d)
        best, same = {}, {}
        for _ in range(a.runs):  # interleaved: load on a shared machine hits all alike
            for b in binaries:
                for fmt in formats:
                    for depth in depths:
                        for t in threads:
                            r = run(b, a.plugin, d, fmt, depth, t, extra)
                            k = (b, fmt, depth, t)
                            if k not in best or r[0] < best[k][0]:
                                best[k] = r
                        # This run's output of each thread count against the first's.
                        first = run_output(d, fmt, depth, threads[0])
                        for t in threads:
                            same[(b, fmt, depth, t)] = sameness(b, a.plugin,
                                                                run_output(d, fmt, depth, t), first)
        print(f"one 3840 x 2160 frame, 1000 stamps of size 500, rotation 180; best of {a.runs} "
              f"interleaved runs ({os.cpu_count()} cores, load {os.getloadavg()[0]:.1f})")
        print(f"{'fxhost':>8} {'out':>4} {'bits':>4} {'ft':>3} {'wall s':>7} {'render s':>8} "
              f"{'host s':>7} {'host %':>6} {'peak MB':>8} {'size MB':>8} {'1->N':>5} "
              f"{'same':>6}")
        for i, b in enumerate(binaries):
            for fmt in formats:
                for depth in depths:
                    for t in threads:
                        wall, render, host, rss, size = best[(b, fmt, depth, t)]
                        ratio = best[(b, fmt, depth, threads[0])][0] / wall
                        print(f"{i:>8} {fmt:>4} {depth:>4} {t:>3} {wall:7.2f} {render:8.3f} "
                              f"{host:7.3f} {100 * host / render:6.1f} {rss:8.0f} "
                              f"{size / 2**20:8.1f} {ratio:5.2f} {same[(b, fmt, depth, t)]:>6}")
        for i, b in enumerate(binaries):
            print(f"  {i}: {b}")
    finally:
        shutil.rmtree(d)


if __name__ == "__main__":
    sys.exit(main())
