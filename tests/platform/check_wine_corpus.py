#!/usr/bin/env python3
"""Renders the third-party effects of tests/fixtures/third-party-aex through
`fxhost.exe` under Wine: each effect lists its controls, then renders a
layer at 8, 16 and 32 bits with default controls and with controls changed,
with no host check failed, the same bytes twice (the second time with the
instance saved and reopened first) and on 1 and 4 threads, and once as a
half-resolution preview (fxhost --downsample).
Where the effect's purpose makes its output checkable it is checked (a
mosaic gives constant blocks, a threshold two levels, a gradient is monotone,
noise follows its seed) and every output's CRC is pinned.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zlib

# Depths an effect renders at when not all three: the legacy protocol
# (PF_Cmd_RENDER only) has no float worlds.
DEPTHS = {
    "Fs_ChannelShift": ((8, 16), "legacy render: no float worlds"),
    "Fs_Flare": ((8, 16), "legacy render: no float worlds"),
}

# Effects whose random numbers are shared by whatever renders at once, so
# that their bytes depend on the scheduling: NF-Noise's differ with the
# threads its bands run on; Fs_AnimatedNoise's and Fs_RandomMosaic's with
# the frames rendered at once. They render on one thread at a time.
ONE_THREAD = {
    "NF-Noise": "its noise depends on the threads its bands run on",
    "Fs_AnimatedNoise": "its noise depends on the frames rendered at once",
    "Fs_RandomMosaic": "its blocks depend on the frames rendered at once",
}

# The layers a scene may render (48 x 32, 8-bit RGBA):
#   grad    a gradient: red along x, green along y, blue their product
#   halves  red left of x = 24, green from there (Fs_EdgeLine's default
#           target and sample colours)
#   disc    transparent but for an opaque disc of radius 10 around (24, 16)
W, H = 48, 32
LAYERS = {
    "grad": lambda x, y: (x * 5, y * 7, (x * y) % 256, 255),
    "halves": lambda x, y: (255, 0, 0, 255) if x < 24 else (0, 255, 0, 255),
    "disc": lambda x, y: (200, 100, 50, 255 if (x - 24) ** 2 + (y - 16) ** 2 < 100 else 0),
}

# CRC-32 of frame 0's raw output, by effect, scene and depth (--pins prints
# them). Scenes marked unchanged give the layer's own CRCs: 8c0240d8,
# d5e21881 and a547defe at 8, 16 and 32 bits.
PINNED = {
    ("Fs_AnimatedNoise", "default", 8): "447904c3",
    ("Fs_AnimatedNoise", "seed1", 8): "01fe00ea",
    ("Fs_AnimatedNoise", "seed2", 8): "6c7b80f7",
    ("Fs_AnimatedNoise", "default", 16): "abb8ec4f",
    ("Fs_AnimatedNoise", "seed1", 16): "e3622f97",
    ("Fs_AnimatedNoise", "seed2", 16): "f942e125",
    ("Fs_AnimatedNoise", "default", 32): "4fc68eba",
    ("Fs_AnimatedNoise", "seed1", 32): "0f6b99ef",
    ("Fs_AnimatedNoise", "seed2", 32): "44468e3b",
    ("Fs_ChannelShift", "default", 8): "8c0240d8",
    ("Fs_ChannelShift", "red_left20", 8): "6f579afb",
    ("Fs_ChannelShift", "default", 16): "d5e21881",
    ("Fs_ChannelShift", "red_left20", 16): "daaae847",
    ("Fs_EdgeLine", "default", 8): "7c54cb25",
    ("Fs_EdgeLine", "short_yellow", 8): "827d4ada",
    ("Fs_EdgeLine", "default", 16): "120de040",
    ("Fs_EdgeLine", "short_yellow", 16): "e7d8a808",
    ("Fs_EdgeLine", "default", 32): "e9814fba",
    ("Fs_EdgeLine", "short_yellow", 32): "079386d4",
    ("Fs_Flare", "default", 8): "9fd4e46d",
    ("Fs_Flare", "flare1", 8): "9b0725a4",
    ("Fs_Flare", "default", 16): "e0d6939d",
    ("Fs_Flare", "flare1", 16): "f8c2c0cc",
    ("Fs_HLS_Reverse", "default", 8): "74b5c205",
    ("Fs_HLS_Reverse", "hue", 8): "c7e9bd0b",
    ("Fs_HLS_Reverse", "default", 16): "c1c9ef6a",
    ("Fs_HLS_Reverse", "hue", 16): "c1a5f3d1",
    ("Fs_HLS_Reverse", "default", 32): "40fd3691",
    ("Fs_HLS_Reverse", "hue", 32): "84a0dbd8",
    ("Fs_Mosaic", "default", 8): "8c0240d8",
    ("Fs_Mosaic", "blocks8", 8): "d7bf87c6",
    ("Fs_Mosaic", "default", 16): "d5e21881",
    ("Fs_Mosaic", "blocks8", 16): "045de175",
    ("Fs_Mosaic", "default", 32): "a547defe",
    ("Fs_Mosaic", "blocks8", 32): "1d517fda",
    ("Fs_RGBAControl", "default", 8): "8c0240d8",
    ("Fs_RGBAControl", "red50", 8): "17070cdf",
    ("Fs_RGBAControl", "default", 16): "d5e21881",
    ("Fs_RGBAControl", "red50", 16): "4609e148",
    ("Fs_RGBAControl", "default", 32): "a547defe",
    ("Fs_RGBAControl", "red50", 32): "18d90148",
    ("Fs_RandomMosaic", "default", 8): "8c0240d8",
    ("Fs_RandomMosaic", "amount100", 8): "2faac89c",
    ("Fs_RandomMosaic", "default", 16): "d5e21881",
    ("Fs_RandomMosaic", "amount100", 16): "7a962643",
    ("Fs_RandomMosaic", "default", 32): "a547defe",
    ("Fs_RandomMosaic", "amount100", 32): "7c690d44",
    ("NF-Emboss", "default", 8): "c6422c18",
    ("NF-Emboss", "near_up", 8): "2d95dd4a",
    ("NF-Emboss", "default", 16): "1d81f659",
    ("NF-Emboss", "near_up", 16): "a68d9c55",
    ("NF-Emboss", "default", 32): "fdb285a8",
    ("NF-Emboss", "near_up", 32): "e5620f85",
    ("NF-Gradient", "default", 8): "88ebd9aa",
    ("NF-Gradient", "horizontal", 8): "c5fbdf35",
    ("NF-Gradient", "default", 16): "01052cab",
    ("NF-Gradient", "horizontal", 16): "ec6543b8",
    ("NF-Gradient", "default", 32): "d8f31706",
    ("NF-Gradient", "horizontal", 32): "a3e7e842",
    ("NF-Grain", "default", 8): "8c0240d8",
    ("NF-Grain", "seed1", 8): "47e383ba",
    ("NF-Grain", "seed2", 8): "a0918da3",
    ("NF-Grain", "default", 16): "d5e21881",
    ("NF-Grain", "seed1", 16): "5797806a",
    ("NF-Grain", "seed2", 16): "40f8653b",
    ("NF-Grain", "default", 32): "a547defe",
    ("NF-Grain", "seed1", 32): "e840c2f8",
    ("NF-Grain", "seed2", 32): "1bda95d1",
    ("NF-MaxBlur", "default", 8): "8c0240d8",
    ("NF-MaxBlur", "max3", 8): "dd243b03",
    ("NF-MaxBlur", "default", 16): "d5e21881",
    ("NF-MaxBlur", "max3", 16): "59f99b03",
    ("NF-MaxBlur", "default", 32): "a547defe",
    ("NF-MaxBlur", "max3", 32): "831dae29",
    ("NF-Mosaic", "default", 8): "8d0022c6",
    ("NF-Mosaic", "blocks8", 8): "9d02c3f4",
    ("NF-Mosaic", "default", 16): "1de3464c",
    ("NF-Mosaic", "blocks8", 16): "99720d85",
    ("NF-Mosaic", "default", 32): "a33292fe",
    ("NF-Mosaic", "blocks8", 32): "6018957d",
    ("NF-Noise", "default", 8): "3f2dfdde",
    ("NF-Noise", "seed1", 8): "aab3fb1e",
    ("NF-Noise", "seed2", 8): "4be0068a",
    ("NF-Noise", "default", 16): "a490f314",
    ("NF-Noise", "seed1", 16): "4a79b764",
    ("NF-Noise", "seed2", 16): "0f6b9b64",
    ("NF-Noise", "default", 32): "8c5f61c9",
    ("NF-Noise", "seed1", 32): "b61784a6",
    ("NF-Noise", "seed2", 32): "04127ebe",
    ("NF-Posterization", "default", 8): "11eeabbc",
    ("NF-Posterization", "three", 8): "9793e0e4",
    ("NF-Posterization", "default", 16): "eeaa05ad",
    ("NF-Posterization", "three", 16): "747d6de2",
    ("NF-Posterization", "default", 32): "c1dfc57c",
    ("NF-Posterization", "three", 32): "018a7677",
    ("NF-Threshold", "default", 8): "8c0240d8",
    ("NF-Threshold", "luma", 8): "5f011f90",
    ("NF-Threshold", "default", 16): "d5e21881",
    ("NF-Threshold", "luma", 16): "a44a7dcb",
    ("NF-Threshold", "default", 32): "a547defe",
    ("NF-Threshold", "luma", 32): "a986191a",
}

# effect -> list of (scene, --set arguments, layer, checks). Controls are set
# by number (the Fs_* effects name theirs in Shift-JIS). Every effect has a
# scene with controls changed; its checks say what the change must do (see
# CHECKS). A check naming another scene compares with that scene's output at
# the same depth.
SCENES = {
    "Fs_AnimatedNoise": [
        ("default", [], "grad", [("changes", 0.5), ("frames_differ",)]),
        # Noise that does not change per frame: control 2 is its seed.
        ("seed1", ["#1=off", "#2=1", "#3=50", "#4=50"], "grad",
         [("changes", 0.9), ("frames_same",)]),
        ("seed2", ["#1=off", "#2=2", "#3=50", "#4=50"], "grad", [("differs_from", "seed1")]),
    ],
    "Fs_ChannelShift": [
        ("default", [], "grad", [("unchanged",)]),
        # Red turned to 90 degrees and moved 20 pixels: red comes from 20
        # pixels to the right (none beyond the edge), the rest stays.
        ("red_left20", ["#2=90", "#3=20"], "grad", [("red_from_right", 20)]),
    ],
    "Fs_EdgeLine": [
        ("default", [], "halves", [("edge_line", 10, (0, 0, 1))]),
        ("short_yellow", ["#4=3", "#5=#FFFF00"], "halves", [("edge_line", 3, (1, 1, 0))]),
    ],
    "Fs_Flare": [
        ("default", [], "disc", []),
        # The first flare glows around the disc.
        ("flare1", ["#6=on"], "disc", [("alpha_grows", "default")]),
    ],
    "Fs_HLS_Reverse": [
        ("default", [], "grad", [("changes", 0.9), ("involution",)]),
        ("hue", ["#1=on", "#2=off"], "grad", [("changes", 0.9), ("involution",)]),
    ],
    "Fs_Mosaic": [
        ("default", [], "grad", [("unchanged",)]),
        ("blocks8", ["#1=8", "#2=0,0"], "grad", [("changes", 0.9), ("blocks", 8)]),
    ],
    "Fs_RGBAControl": [
        ("default", [], "grad", [("unchanged",)]),
        ("red50", ["#1=50"], "grad", [("changes", 0.9), ("red_up_only",)]),
    ],
    "Fs_RandomMosaic": [
        ("default", [], "grad", [("unchanged",)]),
        ("amount100", ["#1=100"], "grad", [("changes", 0.9), ("frames_differ",)]),
    ],
    "NF-Emboss": [
        ("default", [], "grad", [("changes", 0.9)]),
        ("near_up", ["#1=90", "#2=3"], "grad", [("differs_from", "default")]),
    ],
    "NF-Gradient": [
        ("default", [], "grad", [("changes", 0.9)]),
        # White at the left edge to black at the right, the same every row.
        ("horizontal", ["#2=0,0", "#5=47,0"], "grad", [("falls_along_x",)]),
    ],
    "NF-Grain": [
        ("default", [], "grad", [("unchanged",)]),
        ("seed1", ["#2=50", "#10=off", "#11=1"], "grad", [("changes", 0.9), ("frames_same",)]),
        ("seed2", ["#2=50", "#10=off", "#11=2"], "grad", [("differs_from", "seed1")]),
    ],
    "NF-MaxBlur": [
        ("default", [], "grad", [("unchanged",)]),
        ("max3", ["#1=3"], "grad", [("changes", 0.9), ("not_darker",)]),
    ],
    "NF-Mosaic": [
        ("default", [], "grad", [("changes", 0.9)]),
        ("blocks8", ["M_Width=8", "M_Height=8", "#4=0,0"], "grad", [("blocks", 8)]),
    ],
    "NF-Noise": [
        # Frame f's seed is f (its automatic seed).
        ("default", [], "grad", [("frames_differ",)]),
        ("seed1", ["#1=off", "#2=1", "#3=50"], "grad", [("changes", 0.9), ("frames_same",)]),
        ("seed2", ["#1=off", "#2=2", "#3=50"], "grad", [("differs_from", "seed1")]),
    ],
    "NF-Posterization": [
        ("default", [], "grad", [("changes", 0.9)]),
        ("three", ["#1=3", "#24=off"], "grad", [("changes", 0.9), ("levels", 3)]),
    ],
    "NF-Threshold": [
        ("default", [], "grad", []),
        # Two controls are named "luma_level": the checkbox is #2.
        ("luma", ["#1=Luma", "#2=on"], "grad", [("changes", 0.9), ("levels", 2)]),
    ],
}

def write_png(path, w, h, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def pixels(raw, depth):
    """The raw output as rows of (a, r, g, b), each channel in 0..1 (float
    worlds as they are)."""
    fmt, scale = {8: ("B", 255.0), 16: ("H", 32768.0), 32: ("f", 1.0)}[depth]
    vals = [v / scale for v in struct.unpack(f"<{W * H * 4}{fmt}", raw)]
    return [[tuple(vals[(y * W + x) * 4:(y * W + x) * 4 + 4]) for x in range(W)] for y in range(H)]


def layer_pixels(layer):
    return [[(a / 255, r / 255, g / 255, b / 255) for r, g, b, a in
             (LAYERS[layer](x, y) for x in range(W))] for y in range(H)]


def close(p, q, tol):
    return all(abs(a - b) <= tol for a, b in zip(p, q))


def check(kind, args, out, ctx):
    """One purpose check of frame 0 (`out`); returns an error or "". `ctx`:
    depth, layer (its pixels), frames (all frames' raw bytes), scenes (the
    other scenes' frame 0 at this depth), rerender (renders the scene again
    on frame 0's PNG output, returns its pixels)."""
    lay = ctx["layer"]
    # One step of the depth, and the tolerance for a value read back from
    # an 8-bit layer into a deeper world.
    step = {8: 1 / 255, 16: 1 / 32768, 32: 1e-6}[ctx["depth"]]
    cells = [(x, y) for y in range(H) for x in range(W)]
    if kind == "unchanged":
        bad = [c for c in cells if not close(out[c[1]][c[0]], lay[c[1]][c[0]], step)]
        return f"{len(bad)} pixels changed, first {bad[0]}" if bad else ""
    if kind == "changes":
        changed = sum(not close(out[y][x], lay[y][x], step) for x, y in cells)
        return "" if changed >= args[0] * W * H else \
            f"only {changed} of {W * H} pixels differ from the layer"
    if kind == "differs_from":
        return "" if out != ctx["scenes"][args[0]] else f"the same output as scene {args[0]}"
    if kind == "frames_same":
        return "" if len(set(ctx["frames"])) == 1 else "frames differ with the same seed"
    if kind == "frames_differ":
        return "" if len(set(ctx["frames"])) == len(ctx["frames"]) else "frames repeat"
    if kind == "levels":
        counts = [len({p[i] for row in out for p in row}) for i in (1, 2, 3)]
        return "" if max(counts) <= args[0] and min(counts) >= 2 else \
            f"{counts} values in red, green, blue; expected 2 to {args[0]} each"
    if kind == "blocks":
        # Constant n x n blocks on some grid (NF-Mosaic centres a block on
        # its centre point). NF-Mosaic leaves its last column and row as
        # the layer has them: those are not looked at.
        n = args[0]
        for ox in range(n):
            for oy in range(n):
                if all(out[y][x] == out[max(y - (y - oy) % n, 0)][max(x - (x - ox) % n, 0)]
                       for x, y in cells if x < W - 1 and y < H - 1):
                    return ""
        return f"no {n}x{n} grid of constant blocks"
    if kind == "falls_along_x":
        if any(row != out[0] for row in out):
            return "rows differ"
        for x in range(1, W):
            if any(out[0][x][i] > out[0][x - 1][i] for i in (1, 2, 3)) or out[0][x][0] != 1:
                return f"not falling, or not opaque, at x = {x}"
        return "" if out[0][0][1] > 0.9 and out[0][W - 1][1] < 0.1 else "not white to black"
    if kind == "red_from_right":
        d = args[0]
        for x, y in cells:
            p, q = out[y][x], lay[y][x]
            red = lay[y][x + d][1] if x + d < W else 0
            if not close(p, (q[0], red, q[2], q[3]), step):
                return f"pixel {x},{y} is {p}, expected red {red} and the rest {q}"
        return ""
    if kind == "red_up_only":
        for x, y in cells:
            p, q = out[y][x], lay[y][x]
            if not close((p[0], p[2], p[3]), (q[0], q[2], q[3]), step) or p[1] < q[1] - step:
                return f"pixel {x},{y} is {p}, from {q}: more red and nothing else expected"
        return ""
    if kind == "not_darker":
        # A maximum takes the brightest pixel around: never a darker one.
        def luma(p):
            return 0.299 * p[1] + 0.587 * p[2] + 0.114 * p[3]
        for x, y in cells:
            if luma(out[y][x]) < luma(lay[y][x]) - step:
                return f"pixel {x},{y} is {out[y][x]}, darker than the layer's {lay[y][x]}"
        return ""
    if kind == "edge_line":
        # Red (the target colour) within `length` pixels of the green (the
        # sample colour, from x = 24) is drawn in the line's colour; nothing
        # else changes.
        length, colour = args
        for x, y in cells:
            p, q = out[y][x], lay[y][x]
            want = (1,) + colour if 24 - length <= x < 24 else q
            if not close(p, want, step):
                return f"pixel {x},{y} is {p}, expected {want}"
        return ""
    if kind == "alpha_grows":
        base = ctx["scenes"][args[0]]
        grown = sum(out[y][x][0] > base[y][x][0] for x, y in cells)
        if any(out[y][x][0] < base[y][x][0] for x, y in cells) or grown < W * H / 4:
            return f"alpha grows at {grown} pixels and must never fall"
        return ""
    if kind == "involution":
        # The reverse applied to its own output gives the layer back (8-bit:
        # within two steps, for the rounding of each conversion).
        if ctx["depth"] == 32:
            return ""  # the PNG of a float render is 16-bit: not the same values
        again = ctx["rerender"]()
        bad = [c for c in cells if not close(again[c[1]][c[0]], lay[c[1]][c[0]], 2.5 * step)]
        worst = max(abs(p - q) for x, y in cells for p, q in zip(again[y][x], lay[y][x]))
        return f"{len(bad)} pixels not restored, by up to {worst / step:.1f} steps" if bad else ""
    raise ValueError(kind)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wine", required=True)
    ap.add_argument("--fxhost-exe", required=True)
    ap.add_argument("--effects", required=True, help="directory of the third-party effects")
    ap.add_argument("--pins", action="store_true", help="print the CRCs as a PINNED table")
    a = ap.parse_args()
    wine = a.wine.split(";")
    ok = True
    crcs = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name, pixel in LAYERS.items():
            write_png(os.path.join(tmp, name + ".png"), W, H, pixel)
        layers = {name: layer_pixels(name) for name in LAYERS}

        def fx(*args):
            # Output to files, not pipes: Wine's processes that outlive the
            # program may hold a pipe open. A run that Wine itself loses (its
            # server drops the connection under load, or the program ends
            # with an error and not a word, which fxhost never does) says
            # nothing about fxhost: try it again, twice at most.
            for attempt in range(3):
                with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
                    p = subprocess.run(wine + [a.fxhost_exe] + list(args), stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=err, timeout=300, cwd=tmp)
                    out.seek(0)
                    err.seek(0)
                    text = [f.read().decode("utf-8", "replace").replace("\r\n", "\n")
                            for f in (out, err)]
                lost = "wine client error" in text[1] or (p.returncode != 0 and not text[1].strip())
                if not lost or attempt == 2:
                    break
                print(f"(Wine lost a run, exit {p.returncode}: tried again)")
            return p.returncode, text[0], text[1]

        for effect in sorted(SCENES):
            plugin = os.path.join(a.effects, effect + ".aex")
            rc, out, err = fx("info", plugin)
            if rc != 0 or "Controls (num_params" not in out or "host check failed" in err:
                print(f"{effect}: info exit {rc}\n{out}{err}")
                ok = False
                continue
            depths, why = DEPTHS.get(effect, ((8, 16, 32), ""))
            if why:
                print(f"{effect}: renders at {', '.join(map(str, depths))} bits only ({why})")
            one_thread = ["--frame-threads", "1"] if effect in ONE_THREAD else []
            if one_thread:
                print(f"{effect}: renders on one thread at a time ({ONE_THREAD[effect]})")
            # A half-resolution preview: the effect is lent the layer at
            # 24 x 16 and told downsample 1/2; whatever it makes of that, no
            # host check fails and the output is the reduced layer's size.
            rc, _, err = fx("render", plugin, "--layer", "grad.png", "--downsample", "half",
                            "--out", f"{effect}_preview.png", "--raw", f"{effect}_preview.bin",
                            *one_thread)
            raw = os.path.join(tmp, f"{effect}_preview.bin")
            if rc != 0 or "host check failed" in err or os.path.getsize(raw) != 24 * 16 * 4:
                print(f"{effect} preview: exit {rc}\n{err}")
                ok = False
            for depth in depths:
                firsts = {}
                for scene, sets, layer, checks in SCENES[effect]:
                    set_args = [arg for s in sets for arg in ("--set", s)]
                    stem = os.path.join(tmp, f"{effect}_{scene}_{depth}")

                    def render(run, threads, layer_file, *extra):
                        rc, _, err = fx("render", plugin, "--layer", layer_file, *extra,
                                        "--depth", str(depth), "--frames", "0-3",
                                        "--threads", threads,
                                        "--out", f"{stem}_{run}_%d.png",
                                        "--raw", f"{stem}_{run}_%d.bin", *one_thread, *set_args)
                        if rc != 0 or "host check failed" in err:
                            print(f"{effect} {scene} {depth}: exit {rc}\n{err}")
                            return None
                        frames = []
                        for f in range(4):
                            with open(f"{stem}_{run}_{f}.bin", "rb") as fh:
                                frames.append(fh.read())
                        return frames

                    # The second run saves and reopens the instance first.
                    outs = [render(run, threads, layer + ".png", *extra)
                            for run, threads, *extra in (("a", "1"), ("b", "1", "--reopen"),
                                                         ("c", "4"))]
                    if None in outs:
                        ok = False
                        continue
                    if not (outs[0] == outs[1] == outs[2]):
                        which = "reopened" if outs[0] != outs[1] else "4 threads"
                        print(f"{effect} {scene} {depth}: bytes differ ({which})")
                        ok = False
                    first = firsts[scene] = pixels(outs[0][0], depth)

                    def rerender():
                        again = render("again", "1", f"{stem}_a_0.png")
                        return pixels(again[0], depth) if again else None

                    ctx = {"depth": depth, "layer": layers[layer], "frames": outs[0],
                           "scenes": firsts, "rerender": rerender}
                    for kind, *args in checks:
                        why = check(kind, args, first, ctx)
                        if why:
                            print(f"{effect} {scene} {depth}: {kind}: {why}")
                            ok = False
                    crc = crcs[(effect, scene, depth)] = f"{zlib.crc32(outs[0][0]):08x}"
                    pin = PINNED.get((effect, scene, depth))
                    if pin != crc:
                        print(f"{effect} {scene} {depth}: CRC {crc}, pinned {pin}")
                        ok = False
                    print(f"{effect} {scene} {depth}: {crc}")
    if a.pins:
        print("PINNED = {")
        for k, v in crcs.items():
            print(f"    {k!r}: \"{v}\",")
        print("}")
    print("all cases passed" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
