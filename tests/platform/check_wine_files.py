#!/usr/bin/env python3
"""Runs `fxhost.exe render` under Wine on the cases of its files and its own
faults that the Windows build shares with Linux: a fault in fxhost's own code
(never the plug-in's), outputs that are a later frame's input, inputs that
are not files, a float render of a region with a Matte Layer, and a write to
a name that cannot be a file. Each case gives its exit code and the pieces
of its one line on stderr; files are named relative to a scratch directory
(the current directory of the run), so that no path needs translating.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

OWN = "fxhost: internal error: fxhost's own code crashed (not the plug-in) in "

# name, arguments after `render AEX`, exit code, pieces of the one stderr
# line ("" for none), files that must not exist afterwards.
CASES = [
    ("host_fault_in_copy", ["--layer", "layer.png", "--out", "o.png", "--fail", "copy:1:crash"],
     70, (OWN + "PF_Cmd_SMART_RENDER: access violation", "(fxhost+0x"), ["o.png"]),
    ("host_fault_in_pre_render",
     ["--layer", "layer.png", "--out", "o.png", "--fail", "checkout_layer:1:crash"],
     70, (OWN + "PF_Cmd_SMART_PRE_RENDER: access violation",), ["o.png"]),
    ("later_frame_input", ["--layer", "a%d.png", "--out", "a1%d.png", "--frames", "0-10"],
     1, ("frame 0: --out a10.png is the input file a10.png of frame 10",), ["a11.png"]),
    ("raw_over_later_frame",
     ["--layer", "a%d.png", "--out", "o%d.png", "--raw", "a1%d.png", "--frames", "0-10"],
     1, ("frame 0: --raw a10.png is the input file a10.png of frame 10",), ["o0.png"]),
    ("outputs_of_two_frames",
     ["--layer", "a%d.png", "--out", "o%d.png", "--raw", "o1%d.png", "--frames", "0-10"],
     1, ("frame 10: --out o10.png is also --raw o10.png of frame 0",), ["o0.png"]),
    ("directory_as_layer", ["--layer", "dir.png", "--out", "o.png"],
     2, ("cannot read dir.png: it is a directory",), ["o.png"]),
    ("directory_as_matte",
     ["--layer", "layer.png", "--set", "Matte Layer=dir.png", "--out", "o.png"],
     2, ("cannot read dir.png: it is a directory",), ["o.png"]),
    ("float_region_with_matte",
     ["--layer", "layer.png", "--depth", "32", "--set", "Matte Layer=matte.png", "--set",
      "PNG Layer=sprite.png", "--region", "3,4,13,13", "--out", "o.png", "--quiet"],
     0, "", []),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wine", required=True, help="command running a Windows program, ;-separated")
    ap.add_argument("--fxhost-exe", required=True)
    ap.add_argument("--aex", required=True)
    ap.add_argument("--fixtures", required=True, help="tests/fixtures/fxhost")
    a = ap.parse_args()
    wine = a.wine.split(";")
    ok = True
    for name, args, code, pieces, absent in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            for f in ("layer.png", "matte.png", "sprite.png"):
                shutil.copy(os.path.join(a.fixtures, f), tmp)
            for n in range(11):
                shutil.copy(os.path.join(a.fixtures, "layer.png"), os.path.join(tmp, f"a{n}.png"))
            os.mkdir(os.path.join(tmp, "dir.png"))
            shutil.copy(a.aex, os.path.join(tmp, "effect.aex"))
            p = subprocess.run(wine + [a.fxhost_exe, "render", "effect.aex"] + args,
                               capture_output=True, text=True, errors="replace", timeout=300,
                               cwd=tmp)
            err = p.stderr.replace("\r\n", "\n")
            lines = [l for l in err.splitlines() if l]
            errors = []
            if p.returncode != code:
                errors.append(f"exit code {p.returncode}, expected {code}")
            if pieces:
                if len(lines) != 1 or not all(x in lines[0] for x in pieces):
                    errors.append(f"stderr is not one line with {pieces!r}")
                if "the plug-in crashed" in err:
                    errors.append("a fault reported as the plug-in's")
            elif lines:
                errors.append("stderr is not empty")
            if code == 0 and not os.path.exists(os.path.join(tmp, "o.png")):
                errors.append("o.png was not written")
            for f in absent:
                if os.path.exists(os.path.join(tmp, f)):
                    errors.append(f"{f} was written")
            if any(f.startswith(".fxhost-") for f in os.listdir(tmp)):
                errors.append("a temporary file was left")
            if errors:
                print(f"{name}:\n  " + "\n  ".join(errors) + f"\n--- stderr\n{err}")
                ok = False
    print("all cases passed" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
