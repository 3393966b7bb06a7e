#!/usr/bin/env python3
"""Runs the tests' OpenFX host built for Windows (ofxhost.exe) under Wine
against the Windows OpenFX bundle, and holds it to the Linux build of the
same host and bundle:

  describe: what describe and describe in context declared, the same text.
  render:   a scene's pixels (ofxhost's --raw), byte for byte.
"""
import argparse
import os
import subprocess
import sys
import tempfile


def run(cmd, cwd=None):
    p = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, timeout=300)
    if p.returncode != 0:
        raise SystemExit(f"{' '.join(cmd)}\nexited {p.returncode}\n{p.stdout}{p.stderr}")
    return p.stdout.replace("\r\n", "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["describe", "render"])
    ap.add_argument("--wine", required=True, help="wine.sh and its prefix, ';'-separated")
    ap.add_argument("--ofxhost-exe", required=True)
    ap.add_argument("--bundle", required=True)
    ap.add_argument("--linux-ofxhost", required=True)
    ap.add_argument("--linux-bundle", required=True)
    ap.add_argument("--scene-dir", default=".")
    ap.add_argument("--work", default=".")
    argv = sys.argv[1:]
    cut = argv.index("--") if "--" in argv else len(argv)
    a = ap.parse_args(argv[:cut])
    scene = argv[cut + 1:]
    wine = a.wine.split(";")
    for f in (a.linux_ofxhost, a.linux_bundle):
        if not os.path.exists(f):
            print(f"missing Linux build output {f!r}: build the release preset first",
                  file=sys.stderr)
            return 1
    windows = wine + [a.ofxhost_exe, a.mode, a.bundle]
    linux = [a.linux_ofxhost, a.mode, a.linux_bundle]
    if a.mode == "describe":
        w, l = run(windows), run(linux)
        if w != l or not w:
            print("describe differs from the Linux build's:\n" + w + "--- Linux:\n" + l,
                  file=sys.stderr)
            return 1
        print(f"describe: {len(w.splitlines())} lines identical")
        return 0
    with tempfile.TemporaryDirectory(dir=a.work) as tmp:
        outs = {}
        for who, cmd in (("windows", windows), ("linux", linux)):
            raw = os.path.join(tmp, who + ".bin")
            run(cmd + scene + ["--raw", raw], cwd=a.scene_dir)
            outs[who] = open(raw, "rb").read()
    w, l = outs["windows"], outs["linux"]
    if not w or w != l:
        diff = next((i for i, (x, y) in enumerate(zip(w, l)) if x != y), None)
        print(f"pixels differ: {len(w)} bytes on Windows, {len(l)} on Linux, "
              f"first difference at byte {diff}", file=sys.stderr)
        return 1
    print(f"{len(w)} bytes identical")
    return 0


if __name__ == "__main__":
    sys.exit(main())
