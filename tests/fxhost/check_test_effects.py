#!/usr/bin/env python3
"""Hosts the effects written as others' commonly are (tests/effects/typical.cpp)
through the fxhost command line: on Linux, and under Wine the Windows build
with its effects built with the cross compiler. Each effect's `info` lists
its controls and the suites it asked for (served or stubbed); then it
renders a layer at every depth it can (`typical_legacy`, which renders
through PF_Cmd_RENDER only, at 8 and 16 bits, and is refused at 32 in one
clear line) with default controls and with each control changed, set by
number (two are named in Shift-JIS bytes, two alike): the same bytes twice
(the second time with the instance saved and reopened first) and on 1 and 4
threads, no host check failed, exactly the expected warnings (functions of
the stubbed suites called, its worlds never disposed, the pre-render handle
left, writes into the row padding), and once as a half-resolution preview.
Each render's purpose is checked (blocks, inverted or turned channels, the
8-bit fill at every depth, two levels, noise following its seed) and the
CRC of its first frame is pinned: the Linux and Windows builds give the same
bytes.
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

W, H = 48, 32


def grad(x, y):
    """The layer (48 x 32, 8-bit RGBA): red along x, green along y, blue
    their product; alpha falls towards the bottom rows."""
    return (x * 5, y * 7, (x * y) % 256, 255 - 2 * y)


def write_png(path, w, h, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


AEGP = ('fxhost: warning: the effect called function {} of "{}" version {}, which this host '
        'does not implement (it did nothing and returned success)')
WARN_STUBS = [AEGP.format(7, "AEGP Utility Suite", 7), AEGP.format(2, "AEGP Render Queue Suite", 1)]
WARN_NOT_SMART = "fxhost: warning: GLOBAL_SETUP: the effect does not declare smart rendering"
WARN_PRE_RENDER = ("fxhost: warning: the effect left its pre_render_data handle for the host to "
                   "free (freed after each frame)")
WARN_WORLDS = ("fxhost: warning: {} world(s) the effect made were never disposed; the host "
               "freed them")
WARN_PADDING = ("fxhost: warning: the effect wrote into the output world's row padding, where no "
                "pixels are (allowed: the padding is the world's memory): ")
REFUSED_32 = ("fxhost: --depth 32 needs the smart protocol (the legacy one renders whole layers "
              "of 8 or 16 bits)")

EFFECTS = {
    # effect: (depths, warnings of every run besides the stubs' and the worlds')
    "typical": ((8, 16, 32), [WARN_PRE_RENDER]),
    "typical_legacy": ((8, 16), [WARN_NOT_SMART]),
}

# Visual C++'s runtime DLLs the Windows builds import (with --objdump).
MSVC_DLLS = ["VCRUNTIME140.dll", "VCRUNTIME140_1.dll", "MSVCP140.dll",
             "api-ms-win-crt-heap-l1-1-0.dll", "api-ms-win-crt-string-l1-1-0.dll",
             "api-ms-win-crt-runtime-l1-1-0.dll"]

# scene -> (--set arguments, checks). Controls are set by number: 1 and 2
# are named in Shift-JIS, 8 and 9 are both "level". A check naming another
# scene compares with that scene's frame 0 at the same depth.
SCENES = {
    "default": ([], [("unchanged",)]),
    "blocks": (["#1=8", "#2=4,4"], [("changes", 0.8), ("blocks", 8, 4, 4)]),
    "red": (["#3=50"], [("changes", 0.8), ("red_up", 0.5)]),
    "invert": (["#4=on"], [("inverted",)]),
    "turn": (["#5=120"], [("turned",)]),
    "fill": (["#6=Fill", "#7=#80FF8000"], [("filled", (0x80, 0xFF, 0x80, 0x00))]),
    "level": (["#8=on", "#9=40"], [("changes", 0.5), ("levels", 0.4)]),
    # Noise of 30 %: seed 0 follows the frame, another seed stays put.
    "grain": (["#11=30"], [("noise", 0.3), ("frames_differ",)]),
    "grain_seed1": (["#11=30", "#12=1"], [("noise", 0.3), ("frames_same",),
                                          ("differs_from", "grain")]),
    "grain_seed2": (["#11=30", "#12=2"], [("differs_from", "grain_seed1")]),
}

# CRC-32 of frame 0's raw output, by scene and depth (--pins prints them):
# both protocols give the same bytes.
PINNED = {
    ("default", 8): "742e3cf8",
    ("blocks", 8): "f20b88e1",
    ("red", 8): "4920636d",
    ("invert", 8): "7d2de453",
    ("turn", 8): "d2135700",
    ("fill", 8): "ed1f23b9",
    ("level", 8): "860ef5d3",
    ("grain", 8): "71a8ea2e",
    ("grain_seed1", 8): "b2fbe116",
    ("grain_seed2", 8): "6f70845f",
    ("default", 16): "9c9294bf",
    ("blocks", 16): "0a21eb66",
    ("red", 16): "dcd52a46",
    ("invert", 16): "55564b07",
    ("turn", 16): "e1e7321d",
    ("fill", 16): "b25d22ee",
    ("level", 16): "93837edf",
    ("grain", 16): "acf20f87",
    ("grain_seed1", 16): "33f23f0c",
    ("grain_seed2", 16): "24d0a441",
    ("default", 32): "5895119a",
    ("blocks", 32): "2322a438",
    ("red", 32): "e50bce2c",
    ("invert", 32): "a1d03cd0",
    ("turn", 32): "928384fe",
    ("fill", 32): "31dcd1ba",
    ("level", 32): "3395d6ee",
    ("grain", 32): "2d84e24d",
    ("grain_seed1", 32): "bd48db9f",
    ("grain_seed2", 32): "67e9cae6",
}


def pixels(raw, depth):
    """The raw output as rows of (a, r, g, b), each channel in 0..1."""
    fmt, scale = {8: ("B", 255.0), 16: ("H", 32768.0), 32: ("f", 1.0)}[depth]
    vals = [v / scale for v in struct.unpack(f"<{W * H * 4}{fmt}", raw)]
    return [[tuple(vals[(y * W + x) * 4:(y * W + x) * 4 + 4]) for x in range(W)] for y in range(H)]


def layer_pixels():
    return [[(a / 255, r / 255, g / 255, b / 255) for r, g, b, a in
             (grad(x, y) for x in range(W))] for y in range(H)]


def close(p, q, tol):
    return all(abs(a - b) <= tol for a, b in zip(p, q))


def check(kind, args, out, ctx):
    """One purpose check of frame 0 (`out`); returns an error or ""."""
    lay = ctx["layer"]
    # One step of the depth: an 8-bit layer read into a deeper world and
    # values rounded on the way are within it.
    step = {8: 1 / 255, 16: 1 / 32768, 32: 1e-6}[ctx["depth"]] * 1.01
    cells = [(x, y) for y in range(H) for x in range(W)]

    def expect(want, tol=step):
        for x, y in cells:
            w = want(lay[y][x], x, y)
            if not close(out[y][x], w, tol):
                return f"pixel {x},{y} is {out[y][x]}, expected {w}"
        return ""
    if kind == "unchanged":
        return expect(lambda p, x, y: p)
    if kind == "changes":
        changed = sum(not close(out[y][x], lay[y][x], step) for x, y in cells)
        return "" if changed >= args[0] * W * H else \
            f"only {changed} of {W * H} pixels differ from the layer"
    if kind == "blocks":
        n, ox, oy = args

        def start(v, o):
            return max(o + (v - o) // n * n, 0)
        return expect(lambda p, x, y: lay[start(y, oy)][start(x, ox)])
    if kind == "red_up":
        return expect(lambda p, x, y: (p[0], p[1] + (1 - p[1]) * args[0], p[2], p[3]), 1.5 * step)
    if kind == "inverted":
        return expect(lambda p, x, y: (p[0], 1 - p[1], 1 - p[2], 1 - p[3]))
    if kind == "turned":
        return expect(lambda p, x, y: (p[0], p[2], p[3], p[1]))
    if kind == "filled":
        return expect(lambda p, x, y: tuple(v / 255 for v in args[0]))
    if kind == "levels":
        for x, y in cells:
            p, q = out[y][x], lay[y][x]
            luma = 0.299 * q[1] + 0.587 * q[2] + 0.114 * q[3]
            if abs(luma - args[0]) < 2 * step:
                continue  # at the threshold: either side
            v = 1.0 if luma >= args[0] else 0.0
            if not close(p, (q[0], v, v, v), step):
                return f"pixel {x},{y} is {p}, expected {v} in every colour channel"
        return ""
    if kind == "noise":
        # Within the amplitude, not all the same, alpha kept.
        if all(close(out[y][x], lay[y][x], step) for x, y in cells):
            return "no noise"
        return expect(lambda p, x, y: p, args[0] + step) or \
            next((f"alpha of {x},{y} changed" for x, y in cells
                  if abs(out[y][x][0] - lay[y][x][0]) > step), "")
    if kind == "differs_from":
        return "" if out != ctx["scenes"][args[0]] else f"the same output as scene {args[0]}"
    if kind == "frames_same":
        return "" if len(set(ctx["frames"])) == 1 else "frames differ with the same seed"
    if kind == "frames_differ":
        return "" if len(set(ctx["frames"])) == len(ctx["frames"]) else "frames repeat"
    raise ValueError(kind)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fxhost", required=True)
    ap.add_argument("--effects", required=True, help="directory of the built test effects")
    ap.add_argument("--ext", default=".so", help="the effects' file extension (.so, .aex)")
    ap.add_argument("--wine", help="command running a Windows program, ;-separated")
    ap.add_argument("--objdump", help="objdump of the Windows cross tools: checks the imports")
    ap.add_argument("--pins", action="store_true", help="print the CRCs as a PINNED table")
    a = ap.parse_args()
    prefix = a.wine.split(";") if a.wine else []
    ok = True
    crcs = {}

    def fail(text):
        nonlocal ok
        print(text)
        ok = False

    with tempfile.TemporaryDirectory() as tmp:
        write_png(os.path.join(tmp, "grad.png"), W, H, grad)
        layer = layer_pixels()

        def fx(*args):
            # Output to files, not pipes: Wine's processes that outlive the
            # program may hold a pipe open. A run that Wine itself loses (its
            # server drops the connection under load, or the program ends
            # with an error and not a word, which fxhost never does) says
            # nothing about fxhost: try it again, twice at most.
            for attempt in range(3):
                with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
                    p = subprocess.run(prefix + [a.fxhost] + list(args), stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=err, timeout=300, cwd=tmp)
                    out.seek(0)
                    err.seek(0)
                    text = [f.read().decode("utf-8", "replace").replace("\r\n", "\n")
                            for f in (out, err)]
                lost = prefix and ("wine client error" in text[1]
                                   or (p.returncode != 0 and not text[1].strip()))
                if not lost or attempt == 2:
                    break
                print(f"(Wine lost a run, exit {p.returncode}: tried again)")
            return p.returncode, text[0], text[1]

        def warnings_differ(err, want, padding=False):
            """The lines of stderr that are not the expected warnings, and
            the expected ones missing."""
            lines = err.splitlines()
            extra = [l for l in lines if l not in want
                     and not (padding and l.startswith(WARN_PADDING))]
            missing = [w for w in want if w not in lines]
            if padding and not any(l.startswith(WARN_PADDING) for l in lines):
                missing.append(WARN_PADDING + "...")
            return extra + [f"missing: {m}" for m in missing]

        for effect, (depths, warns) in EFFECTS.items():
            plugin = os.path.join(a.effects, effect + a.ext)
            if a.objdump:
                dump = subprocess.run([a.objdump, "-p", plugin], capture_output=True,
                                      text=True).stdout
                dlls = re.findall(r"^\s*DLL Name: (\S+)", dump, re.M)
                if [d for d in MSVC_DLLS if d not in dlls]:
                    fail(f"{effect}: imports {dlls}, expected {MSVC_DLLS} among them")

            rc, out, err = fx("info", plugin)
            want_out = ["Entry points  EntryPointFunc", "Controls (num_params 15)",
                        "  1  \ufffdT\ufffdC\ufffdY ", "  8  level ", "  9  level "]
            if effect == "typical_legacy":
                want_out.append("Flags 2       0x08000000 (SUPPORTS_THREADED_RENDERING)")
            for suite, version, how in (("PF ANSI Suite", 1, "served"),
                                        ("PF Handle Suite", 2, "served"),
                                        ("PF World Suite", 2, "served"),
                                        ("AEGP Utility Suite", 7, "stubbed"),
                                        ("AEGP Render Queue Suite", 1, "stubbed")):
                want_out.append(f'"{suite}"'.ljust(34) + f"version {version}   {how}")
            bad = [w for w in want_out if w not in out]
            bad += warnings_differ(err, WARN_STUBS + [w for w in warns if w == WARN_NOT_SMART])
            if rc != 0 or bad:
                fail(f"{effect} info: exit {rc}\n  " + "\n  ".join(bad) + f"\n{out}{err}")

            if 32 not in depths:
                rc, _, err = fx("render", plugin, "--layer", "grad.png", "--depth", "32",
                                "--out", f"{effect}_32.png")
                if rc != 1 or REFUSED_32 not in err.splitlines() or os.path.exists(
                        os.path.join(tmp, f"{effect}_32.png")):
                    fail(f"{effect} at 32 bits: exit {rc}, expected 1 and one line\n{err}")

            # A half-resolution preview: the effect is lent the layer at
            # 24 x 16 and told downsample 1/2.
            rc, _, err = fx("render", plugin, "--layer", "grad.png", "--downsample", "half",
                            "--out", f"{effect}_preview.png", "--raw", f"{effect}_preview.bin",
                            "--quiet")
            raw = os.path.join(tmp, f"{effect}_preview.bin")
            bad = warnings_differ(err, WARN_STUBS + warns + [WARN_WORLDS.format(1)])
            if rc != 0 or bad or os.path.getsize(raw) != 24 * 16 * 4:
                fail(f"{effect} preview: exit {rc}\n  " + "\n  ".join(bad))

            for depth in depths:
                firsts = {}
                for scene, (sets, checks) in SCENES.items():
                    set_args = [arg for s in sets for arg in ("--set", s)]
                    stem = f"{effect}_{scene}_{depth}"
                    padding = any(s.startswith("#11=") for s in sets)

                    def render(run, threads, *extra):
                        rc, _, err = fx("render", plugin, "--layer", "grad.png", *extra,
                                        "--depth", str(depth), "--frames", "0-3",
                                        "--threads", threads, "--quiet",
                                        "--out", f"{stem}_{run}_%d.png",
                                        "--raw", f"{stem}_{run}_%d.bin", *set_args)
                        bad = warnings_differ(err, WARN_STUBS + warns + [WARN_WORLDS.format(4)],
                                              padding)
                        if rc != 0 or bad:
                            fail(f"{effect} {scene} {depth} ({run}): exit {rc}\n  "
                                 + "\n  ".join(bad))
                            return None
                        frames = []
                        for f in range(4):
                            with open(os.path.join(tmp, f"{stem}_{run}_{f}.bin"), "rb") as fh:
                                frames.append(fh.read())
                        return frames

                    # The second run saves and reopens the instance first.
                    outs = [render("a", "1"), render("b", "1", "--reopen"), render("c", "4")]
                    if None in outs:
                        continue
                    if not outs[0] == outs[1] == outs[2]:
                        which = "reopened" if outs[0] != outs[1] else "4 threads"
                        fail(f"{effect} {scene} {depth}: bytes differ ({which})")
                    first = firsts[scene] = pixels(outs[0][0], depth)
                    ctx = {"depth": depth, "layer": layer, "frames": outs[0], "scenes": firsts}
                    for kind, *args in checks:
                        why = check(kind, args, first, ctx)
                        if why:
                            fail(f"{effect} {scene} {depth}: {kind}: {why}")
                    crc = crcs[(scene, depth)] = f"{zlib.crc32(outs[0][0]):08x}"
                    pin = PINNED.get((scene, depth))
                    if pin != crc:
                        fail(f"{effect} {scene} {depth}: CRC {crc}, pinned {pin}")
    if a.pins:
        print("PINNED = {")
        for k, v in crcs.items():
            print(f"    {k!r}: \"{v}\",")
        print("}")
    print("all cases passed" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
