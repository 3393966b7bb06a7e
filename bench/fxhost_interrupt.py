#!/usr/bin/env python3
"""Measures how fast fxhost stops on Ctrl-C: renders 48 HD frames (1920 x
1080, 1000 stamps of size 200) on 8 threads, sends SIGINT after a few
seconds, and prints per run the time from the signal to the exit, the exit
code, the frames kept (checked to have no temporary beside them) and what
fxhost said.

usage: bench/fxhost_interrupt.py [FXHOST [PLUGIN]] [--runs N] [--after SECONDS]
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from fxhost_threads import write_png  # noqa: E402
dist = os.path.join(here, "..", "dist", "linux")
fixtures = os.path.join(here, "..", "tests", "fixtures", "fxhost")


def write_noise_png(path, w, h):
    """A noisy opaque picture, so that every frame has work to encode."""
    rng = random.Random(1)
    noise = [rng.randrange(256) for _ in range(w + 3)]
    write_png(path, w, h, lambda x, y: (noise[(x + 7 * y) % w], noise[x % w + 1], noise[x % w + 2], 255))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("fxhost", nargs="?", default=os.path.join(dist, "fxhost"))
    p.add_argument("plugin", nargs="?", default=os.path.join(dist, "Ostrafelwinder.so"))
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--after", type=float, default=4.0, help="seconds before the signal")
    a = p.parse_args()
    d = tempfile.mkdtemp(prefix="fxhost-interrupt-")
    try:
        layer = os.path.join(d, "hd.png")
        write_noise_png(layer, 1920, 1080)
        out = os.path.join(d, "out")
        for run in range(a.runs):
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            args = [a.fxhost, "render", a.plugin, "--layer", layer,
                    "--set", "PNG Layer=" + os.path.join(fixtures, "sprite.png"),
                    "--set", "Matte Layer=" + os.path.join(fixtures, "matte.png"),
                    "--set", "PNG Count=1000", "--set", "PNG Size=200",
                    "--frames", "0-47", "--threads", "8",
                    "--out", os.path.join(out, "f%04d.png")]
            proc = subprocess.Popen(args, stderr=subprocess.PIPE, text=True)
            time.sleep(a.after)
            start = time.monotonic()
            proc.send_signal(signal.SIGINT)
            err = proc.communicate()[1]
            took = time.monotonic() - start
            names = os.listdir(out)
            temporaries = [n for n in names if n.startswith(".")]
            print(f"run {run}: exit {proc.returncode} {took:.2f} s after SIGINT, "
                  f"{len(names) - len(temporaries)} frames kept, {len(temporaries)} temporaries")
            for line in err.strip().splitlines():
                print("   ", line)
    finally:
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
