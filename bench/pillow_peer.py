#!/usr/bin/env python3
"""fxhost against the plainest peer: the 48-frame 960 x 540 sequence of
bench/fxhost_threads.py (500 stamps of 26 px turned by up to 180 degrees,
inside the matte, PNG out) rendered by `fxhost render --threads N` and by N
Pillow processes, each drawing whole frames: read the layer, paste 500
copies of the sprite scaled to 26 px and turned by a random angle (nearest
neighbour, composited over), write the PNG. The peer's stamps land at random
points inside the same matte: the same work per frame, not the same picture.
Prints the best wall time of a few interleaved runs of each and the ratio.

Pillow is a benchmark-only dependency, kept out of every set-up:
  .venv/bin/pip install -r bench/requirements.txt
  .venv/bin/python bench/pillow_peer.py [FXHOST [PLUGIN]] [--runs N] [--procs 8]
"""
import argparse
import multiprocessing
import os
import random
import shutil
import sys
import tempfile
import time

try:
    from PIL import Image
except ImportError:
    sys.exit("pillow_peer: Pillow is missing: .venv/bin/pip install -r bench/requirements.txt")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fxhost_threads  # noqa: E402  (same inputs and fxhost command)

FRAMES, STAMPS, SIZE = 48, 500, 26


def peer_frame(args):
    d, out, frame = args
    rng = random.Random(frame)
    layer = Image.open(os.path.join(d, "layer.png")).convert("RGBA")
    sprite = Image.open(os.path.join(d, "sprite.png")).convert("RGBA")
    matte = Image.open(os.path.join(d, "matte.png")).convert("RGBA")
    mw, mh = matte.size
    alpha = matte.getchannel("A").load()
    w, h = layer.size
    sized = sprite.resize((SIZE, SIZE), Image.NEAREST)
    drawn = 0
    while drawn < STAMPS:
        # A point inside the matte (stretched to the layer), far enough from
        # the edges for the turned copy to fit.
        x, y = rng.randrange(SIZE, w - SIZE), rng.randrange(SIZE, h - SIZE)
        if alpha[x * mw // w, y * mh // h] == 0:
            continue
        turned = sized.rotate(rng.uniform(-180.0, 180.0), Image.NEAREST, expand=True)
        layer.alpha_composite(turned, (x - turned.width // 2, y - turned.height // 2))
        drawn += 1
    layer.save(os.path.join(out, "p_%04d.png" % frame))


def run_peer(d, out, procs):
    os.makedirs(out, exist_ok=True)
    start = time.perf_counter()
    with multiprocessing.Pool(procs) as pool:
        pool.map(peer_frame, [(d, out, f) for f in range(FRAMES)], chunksize=1)
    return time.perf_counter() - start


def main():
    p = argparse.ArgumentParser()
    p.add_argument("fxhost", nargs="?", default=os.path.join(fxhost_threads.dist, "fxhost"))
    p.add_argument("plugin", nargs="?",
                   default=os.path.join(fxhost_threads.dist, "Ostrafelwinder.so"))
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--procs", type=int, default=8, help="Pillow processes and fxhost --threads")
    a = p.parse_args()
    d = tempfile.mkdtemp(prefix="pillow-peer-")
    try:
        fxhost_threads.make_inputs(d)
        fx = peer = float("inf")
        for _ in range(a.runs):  # interleaved: load on a shared machine hits both alike
            fx = min(fx, fxhost_threads.run(a.fxhost, a.plugin, d, a.procs, os.path.join(d, "fx")))
            peer = min(peer, run_peer(d, os.path.join(d, "peer"), a.procs))
        print(f"{FRAMES} frames of 960 x 540, {STAMPS} stamps of {SIZE} px, PNG out; best of "
              f"{a.runs} interleaved runs ({os.cpu_count()} cores, load "
              f"{os.getloadavg()[0]:.1f})")
        print(f"  fxhost --threads {a.procs}:   {fx:6.2f} s  ({FRAMES / fx:5.1f} frames/s)")
        print(f"  {a.procs} Pillow processes: {peer:6.2f} s  ({FRAMES / peer:5.1f} frames/s)")
        print(f"  fxhost is {peer / fx:.2f}x as fast")
    finally:
        shutil.rmtree(d)


if __name__ == "__main__":
    sys.exit(main())
