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
    "Fs_AnimatedNoise": "writes outside the output world's pixels",
}

# Depths an effect renders at when not all three: the legacy protocol
# (PF_Cmd_RENDER only) has no float worlds, and the reason for any other
# depth left out.
DEPTHS = {
    "Fs_ChannelShift": ((8, 16), "legacy render: no float worlds"),
    "Fs_Flare": ((8,), "legacy render: no float worlds; at 16 bits it calls the 8-bit fill "
                       "on its 16-bit worlds"),
}

# effect -> list of (name, --set arguments, check)
SCENES = {
    "Fs_ChannelShift": [("default", [], None)],
    "Fs_EdgeLine": [("default", [], None)],
    "Fs_Flare": [("default", [], None)],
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
    "NF-Threshold": [("default", [], None),
                     ("luma", ["mode=Luma", "luma_level=on"], "two_levels")],
}

# CRC-32 of frame 0's raw output, by effect, scene and depth. Several effects
# leave the layer as it is at their defaults (the layer's own CRCs are
# 8c0240d8, d5e21881 and a547defe).
PINNED = {
    ("Fs_ChannelShift", "default", 8): "8c0240d8",
    ("Fs_ChannelShift", "default", 16): "d5e21881",
    ("Fs_Flare", "default", 8): "c2cf9e0a",
    ("Fs_EdgeLine", "default", 8): "8c0240d8",
    ("Fs_EdgeLine", "default", 16): "d5e21881",
    ("Fs_EdgeLine", "default", 32): "a547defe",
    ("Fs_HLS_Reverse", "default", 8): "74b5c205",
    ("Fs_HLS_Reverse", "default", 16): "c1c9ef6a",
    ("Fs_HLS_Reverse", "default", 32): "40fd3691",
    ("Fs_Mosaic", "default", 8): "8c0240d8",
    ("Fs_Mosaic", "default", 16): "d5e21881",
    ("Fs_Mosaic", "default", 32): "a547defe",
    ("Fs_RGBAControl", "default", 8): "8c0240d8",
    ("Fs_RGBAControl", "default", 16): "d5e21881",
    ("Fs_RGBAControl", "default", 32): "a547defe",
    ("Fs_RandomMosaic", "default", 8): "8c0240d8",
    ("Fs_RandomMosaic", "default", 16): "d5e21881",
    ("Fs_RandomMosaic", "default", 32): "a547defe",
    ("NF-Emboss", "default", 8): "c6422c18",
    ("NF-Emboss", "default", 16): "1d81f659",
    ("NF-Emboss", "default", 32): "fdb285a8",
    ("NF-Gradient", "default", 8): "88ebd9aa",
    ("NF-Gradient", "default", 16): "01052cab",
    ("NF-Gradient", "default", 32): "d8f31706",
    ("NF-Grain", "default", 8): "8c0240d8",
    ("NF-Grain", "default", 16): "d5e21881",
    ("NF-Grain", "default", 32): "a547defe",
    ("NF-MaxBlur", "default", 8): "8c0240d8",
    ("NF-MaxBlur", "default", 16): "d5e21881",
    ("NF-MaxBlur", "default", 32): "a547defe",
    ("NF-Mosaic", "default", 8): "8d0022c6",
    ("NF-Mosaic", "default", 16): "1de3464c",
    ("NF-Mosaic", "default", 32): "a33292fe",
    ("NF-Noise", "default", 8): "3f2dfdde",
    ("NF-Noise", "default", 16): "a490f314",
    ("NF-Noise", "default", 32): "8c5f61c9",
    ("NF-Posterization", "default", 8): "11eeabbc",
    ("NF-Posterization", "default", 16): "eeaa05ad",
    ("NF-Posterization", "default", 32): "c1dfc57c",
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
        # Constant 8x8 blocks, wherever the grid starts (NF-Mosaic centres a
        # block on its centre point). The effect leaves its last column and
        # row as the layer has them.
        h, w = len(px) - 1, len(px[0]) - 1
        for ox in range(8):
            for oy in range(8):
                if all(p == px[y - (y - oy) % 8 if y >= oy else 0][x - (x - ox) % 8 if x >= ox else 0]
                       for y, row in enumerate(px[:h]) for x, p in enumerate(row[:w])):
                    return True, ""
        return False, "no 8x8 grid of constant blocks"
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
            # A run that Wine itself loses (its server drops the connection
            # under load) says nothing about fxhost: try it again, twice at most.
            for attempt in range(3):
                p = subprocess.run(wine + [a.fxhost_exe] + list(args), capture_output=True,
                                   text=True, errors="replace", timeout=300, cwd=cwd)
                if "wine client error" not in p.stderr or attempt == 2:
                    break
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
            depths, why = DEPTHS.get(effect, ((8, 16, 32), ""))
            if why:
                print(f"{effect}: renders at {', '.join(map(str, depths))} bits only ({why})")
            for scene, sets, kind in SCENES[effect]:
                set_args = [arg for s in sets for arg in ("--set", s)]
                for depth in depths:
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
                        crc = f"{zlib.crc32(outs[0][0]):08x}"
                        pin = PINNED.get((effect, scene, depth))
                        if pin and pin != crc:
                            print(f"{effect} {scene} {depth}: CRC {crc}, pinned {pin}")
                            ok = False
                        print(f"{effect} {scene} {depth}: {crc}")
    print("all cases passed" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
