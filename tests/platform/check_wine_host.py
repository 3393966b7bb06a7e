#!/usr/bin/env python3
"""Runs the Windows command-line host under Wine against the Windows plug-in
and holds it to the Linux build.

  info:   fxhost.exe info on the .aex shows the PiPL read from the DLL's own
          resource (Windows x64 entry point) and the controls, listed as
          the Linux host lists the Linux plug-in's.
  render: fxhost.exe render of a scene gives byte for byte the raw pixels of
          the Linux host and plug-in, and PNGs holding the same pixels. A
          scene with --region also gives, on Windows, that rectangle of its
          whole-layer render; one with --protocol legacy the smart
          protocol's bytes.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zlib

CONTROLS = ["PNG Layer", "Matte Layer", "PNG Count", "PNG Size", "Random Seed",
            "Max Rotation (deg)", "X Offset", "Y Offset", "Global Rotation (deg)",
            "Global Scale", "Sampling", "Keep Aspect", "Layout", "Size Variation (%)",
            "Opacity Variation (%)", "Turn Stamps With Scatter"]
PIPL_FIELDS = {
    "Name": "Ostrafel",
    "Category": "Sample Plug-ins",
    "Match name": "ADBE Ostrafelw",
    "Entry points": "EffectMain (8664)",
    "PiPL version": "2.0",
    "API version": "13.28",
}


def run(cmd, cwd=None):
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        raise SystemExit(f"{' '.join(cmd)}\nexited {p.returncode}\n{p.stdout}{p.stderr}")
    return p.stdout.replace("\r\n", "\n")


def fields(info):
    out = {}
    for line in info.splitlines():
        if line and not line.startswith(" ") and "  " in line:
            key, _, value = line.partition("  ")
            out[key.strip()] = value.strip()
    return out


def controls(info):
    """The control table's rows: from the line after its header to the next
    blank line (the suites the effect asked for follow)."""
    lines = info.splitlines()
    start = next((i for i, l in enumerate(lines) if l.startswith("Controls")), None)
    if start is None:
        return []
    rows = []
    for l in lines[start + 2:]:
        if not l.strip():
            break
        rows.append(l)
    return rows


def check_info(a):
    win = run(a.wine + [a.fxhost_exe, "info", a.aex])
    errors = []
    f = fields(win)
    for key, want in PIPL_FIELDS.items():
        if f.get(key) != want:
            errors.append(f"{key}: {f.get(key)!r}, expected {want!r}")
    if "0x002B0001" not in f.get("Version", ""):
        errors.append(f"Version: {f.get('Version')!r}, expected 0x002B0001")
    if not f.get("Flags", "").startswith("0x02000404"):
        errors.append(f"Flags: {f.get('Flags')!r}, expected 0x02000404")
    if not f.get("Flags 2", "").startswith("0x08001400"):
        errors.append(f"Flags 2: {f.get('Flags 2')!r}, expected 0x08001400")
    rows = controls(win)
    # The name column is 24 wide; a longer name runs on to two spaces.
    names = [r[4:].split("  ")[0].strip() for r in rows[1:]]
    if names != CONTROLS:
        errors.append(f"controls {names}, expected {CONTROLS}")
    if a.linux_fxhost:
        linux_rows = controls(run([a.linux_fxhost, "info", a.linux_plugin]))
        if rows != linux_rows:
            errors.append("control table differs from the Linux build's:\n"
                          + "\n".join(rows) + "\n--- Linux:\n" + "\n".join(linux_rows))
    if errors:
        print(win)
        for e in errors:
            print("error:", e, file=sys.stderr)
        return 1
    print(win)
    return 0


def png_pixels(path):
    """Decodes a non-interlaced 8- or 16-bit RGBA PNG into (w, h, depth, bytes)."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if zlib.crc32(data[pos + 4:pos + 8 + n]) != struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])[0]:
            raise ValueError(f"{path}: bad CRC in {kind!r}")
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    w, h, depth, ctype, _, _, interlace = ihdr
    if ctype != 6 or interlace:
        raise ValueError(f"{path}: colour type {ctype}, interlace {interlace}")
    bpp = 4 * depth // 8
    stride = w * bpp
    raw = zlib.decompress(idat)
    out = bytearray()
    prev = bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = prev[i]
            ul = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + left) & 255
            elif f == 2:
                line[i] = (line[i] + up) & 255
            elif f == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif f == 4:
                p = left + up - ul
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - ul)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else ul)
                line[i] = (line[i] + pred) & 255
        out += line
        prev = line
    return w, h, depth, bytes(out)


def check_render(a):
    with tempfile.TemporaryDirectory(dir=a.work) as tmp:
        outs = {}
        for who, cmd in (("windows", a.wine + [a.fxhost_exe, "render", a.aex]),
                         ("linux", [a.linux_fxhost, "render", a.linux_plugin])):
            raw = os.path.join(tmp, who + ".bin")
            png = os.path.join(tmp, who + ".png")
            run(cmd + a.scene + ["--depth", a.depth, "--raw", raw, "--out", png], cwd=a.scene_dir)
            outs[who] = (open(raw, "rb").read(), png_pixels(png))
        (wraw, wpng), (lraw, lpng) = outs["windows"], outs["linux"]
        if not wraw or wraw != lraw:
            diff = next((i for i, (x, y) in enumerate(zip(wraw, lraw)) if x != y), None)
            print(f"raw pixels differ: {len(wraw)} bytes on Windows, {len(lraw)} on Linux, "
                  f"first difference at byte {diff}", file=sys.stderr)
            return 1
        if wpng != lpng:
            print("PNG outputs hold different pixels", file=sys.stderr)
            return 1
        print(f"depth {a.depth}: {len(wraw)} raw bytes identical; PNGs "
              f"{wpng[0]}x{wpng[1]} {wpng[2]}-bit identical")
        if "--region" in a.scene or "--protocol" in a.scene:
            return check_against_smart_whole(a, tmp, wraw, wpng)
    return 0


def check_against_smart_whole(a, tmp, wraw, wpng):
    """The Windows render of a region or through the legacy protocol, held to
    the Windows whole-layer smart render: the same rectangle of it, the same
    bytes."""
    scene, region = list(a.scene), None
    if "--region" in scene:
        i = scene.index("--region")
        region = [int(v) for v in scene[i + 1].split(",")]
        del scene[i:i + 2]
    if "--protocol" in scene:
        i = scene.index("--protocol")
        del scene[i:i + 2]
    raw = os.path.join(tmp, "whole.bin")
    png = os.path.join(tmp, "whole.png")
    run(a.wine + [a.fxhost_exe, "render", a.aex] + scene
        + ["--depth", a.depth, "--raw", raw, "--out", png], cwd=a.scene_dir)
    whole = open(raw, "rb").read()
    w, h = png_pixels(png)[:2]
    want = whole
    if region:
        bpp = {"8": 4, "16": 8, "32": 16}[a.depth]
        l, t = max(region[0], 0), max(region[1], 0)
        r, b = min(region[2], w), min(region[3], h)
        want = b"".join(whole[(y * w + l) * bpp:(y * w + r) * bpp] for y in range(t, b))
    if wraw != want:
        print(f"Windows render differs from the {'rectangle of the ' if region else ''}"
              f"whole-layer smart render ({len(wraw)} bytes, expected {len(want)})",
              file=sys.stderr)
        return 1
    print(f"equal to the {'rectangle of the ' if region else ''}whole-layer smart render")
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["info", "render"])
    ap.add_argument("--wine", required=True, help="wine.sh and its prefix, ';'-separated")
    ap.add_argument("--fxhost-exe", required=True)
    ap.add_argument("--aex", required=True)
    ap.add_argument("--linux-fxhost", default="")
    ap.add_argument("--linux-plugin", default="")
    ap.add_argument("--scene-dir", default=".")
    ap.add_argument("--depth", default="8")
    ap.add_argument("--work", default=".")
    # The scene's fxhost arguments follow "--".
    argv = sys.argv[1:]
    cut = argv.index("--") if "--" in argv else len(argv)
    a = ap.parse_args(argv[:cut])
    a.scene = argv[cut + 1:]
    a.wine = a.wine.split(";")
    if a.mode == "render":
        for f in (a.linux_fxhost, a.linux_plugin):
            if not f or not os.path.exists(f):
                print(f"missing Linux build output {f!r}: build the release preset first",
                      file=sys.stderr)
                return 1
        return check_render(a)
    return check_info(a)


if __name__ == "__main__":
    sys.exit(main())
