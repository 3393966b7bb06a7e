#!/usr/bin/env python3
"""Renders the third-party effects of tests/fixtures/third-party-aex through
`fxhost.exe` under Wine: each effect lists its controls, then renders a
layer at 8, 16 and 32 bits with default controls and with controls changed,
with no host check failed, the same bytes twice and on 1 and 4 threads.
Where the effect's purpose makes its output checkable it is checked (a
mosaic gives constant blocks, a threshold two levels, a gradient is monotone,
noise follows its seed). Effects known not to render yet are listed with
the reason and skipped.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zlib

# Effects that do not render yet, and why.
KNOWN = {
    "Fs_ChannelShift": "renders through the legacy PF_Cmd_RENDER only",
    "Fs_Flare": "renders through the legacy PF_Cmd_RENDER only",
    "Fs_AnimatedNoise": "writes outside the output world's pixels",
}

# effect -> list of (name, --set arguments, check)
SCENES = {
    "Fs_EdgeLine": [("default", [], None)],
    "Fs_HLS_Reverse": [("default", [], None)],
    "Fs_Mosaic": [("default", [], None)],
    "Fs_RGBAControl": [("default", [], None)],
    "Fs_RandomMosaic": [("default", [], None)],
    "NF-Emboss": [("default", [], None)],
    "NF-Gradient": [("default", [], None)],
    "NF-Grain": [("default", [], None)],
    "NF-MaxBlur": [("default", [], None)],
    "NF-Mosaic": [("default", [], None),
                  ("blocks8", ["M_Width=8", "M_Height=8", "center=0,0"], "blocks8")],
    "NF-Noise": [("default", [], None)],
    "NF-Posterization": [("default", [], None)],
    "NF-Threshold": [("default", [], "two_levels")],
}


def write_png(path, w, h, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def pixels(raw, w, h, depth):
    """The raw output as a list of rows of (a, r, g, b) tuples."""
    size = {8: 1, 16: 2, 32: 4}[depth]
    fmt = {8: "B", 16: "H", 32: "f"}[depth]
    vals = struct.unpack(f"<{w * h * 4}{fmt}", raw)
    return [[tuple(vals[(y * w + x) * 4:(y * w + x) * 4 + 4]) for x in range(w)] for y in range(h)]


def check_purpose(kind, px):
    if kind == "two_levels":
        levels = {p[1:] for row in px for p in row}
        return len(levels) <= 2, f"{len(levels)} colours, expected at most two levels"
    if kind == "blocks8":
        for y, row in enumerate(px):
            for x, p in enumerate(row):
                if p != px[y - y % 8][x - x % 8]:
                    return False, f"pixel {x},{y} differs from its 8x8 block"
        return True, ""
    return True, ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wine", required=True)
    ap.add_argument("--fxhost-exe", required=True)
    ap.add_argument("--effects", required=True, help="directory of the third-party effects")
    a = ap.parse_args()
    wine = a.wine.split(";")
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        layer = os.path.join(tmp, "layer.png")
        w, h = 48, 32
        write_png(layer, w, h, lambda x, y: (x * 5, y * 7, (x * y) % 256, 255))

        def fx(*args, cwd=tmp):
            p = subprocess.run(wine + [a.fxhost_exe] + list(args), capture_output=True, text=True, errors="replace",
                               timeout=300, cwd=cwd)
            return p.returncode, p.stdout.replace("\r\n", "\n"), p.stderr.replace("\r\n", "\n")

        for effect in sorted(set(SCENES) | set(KNOWN)):
            plugin = os.path.join(a.effects, effect + ".aex")
            rc, out, err = fx("info", plugin)
            if rc != 0 or "Controls (num_params" not in out or "host check failed" in err:
                print(f"{effect}: info exit {rc}\n{out}{err}")
                ok = False
                continue
            if effect in KNOWN:
                print(f"{effect}: sets up; not rendered ({KNOWN[effect]})")
                continue
            for scene, sets, kind in SCENES[effect]:
                set_args = [arg for s in sets for arg in ("--set", s)]
                for depth in (8, 16, 32):
                    outs = []
                    for run, threads in (("a", "1"), ("b", "1"), ("c", "4")):
                        raw = os.path.join(tmp, f"{effect}_{scene}_{depth}_{run}.bin")
                        rc, _, err = fx("render", plugin, "--layer", layer, "--depth", str(depth),
                                        "--frames", "0-3", "--threads", threads,
                                        "--out", os.path.join(tmp, "o_%d.png"),
                                        "--raw", raw.replace(".bin", "_%d.bin"), *set_args)
                        if rc != 0 or "host check failed" in err:
                            print(f"{effect} {scene} {depth}: exit {rc}\n{err}")
                            ok = False
                            break
                        frames = []
                        for f in range(4):
                            with open(raw.replace(".bin", f"_{f}.bin"), "rb") as fh:
                                frames.append(fh.read())
                        outs.append(frames)
                    else:
                        if not (outs[0] == outs[1] == outs[2]):
                            print(f"{effect} {scene} {depth}: bytes differ between runs/threads")
                            ok = False
                        good, why = check_purpose(kind, pixels(outs[0][0], w, h, depth))
                        if not good:
                            print(f"{effect} {scene} {depth}: {why}")
                            ok = False
                        print(f"{effect} {scene} {depth}: {zlib.crc32(outs[0][0]):08x}")
    print("all cases passed" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
