#!/usr/bin/env python3
"""Lists the includes between the source tree's folders ("rooms"), as
ARCHITECTURE.md draws them, and with --check fails on any that the layout
does not allow: an include upward, or between rooms that should not know
each other. A room is a top-level folder (render/, host/, ...), or a
folder of fxhost/ (fxhost/base/, fxhost/cli/, ...). Tests and benchmarks
may include anything and are not counted.

usage: scripts/include_directions.py [--check] [--files]
  --check  exit 1, listing them, when an include is not allowed
  --files  also list every include between rooms, file by file
"""
import argparse
import os
import re
import sys
from collections import defaultdict

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SKIP = {"build", "dist", "tests", "bench", ".git", ".venv", ".ci", "examples", "packaging"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

# What each room may include besides itself. Read from the bottom up: the
# host API's declarations and the renderer know nothing; fxhost's rooms go
# command line -> runtime -> suites, images, loader -> base -> host API.
ALLOWED = {
    "hostapi": set(),
    "render": set(),
    "controls": {"render"},
    "pipl": {"hostapi"},
    "png": set(),
    "host": {"controls", "render", "hostapi"},
    "resources": {"host", "pipl", "hostapi"},
    "frei0r": {"controls", "render", "png"},
    "ofx": {"controls", "render"},
    "fxhost/base": {"hostapi"},
    "fxhost/loader": {"fxhost/base", "pipl", "hostapi"},
    "fxhost/images": {"fxhost/base", "png", "hostapi"},
    "fxhost/oiio": {"fxhost/images", "fxhost/base"},
    "fxhost/suites": {"fxhost/base", "hostapi"},
    "fxhost/runtime": {"fxhost/suites", "fxhost/images", "fxhost/loader", "fxhost/base",
                       "pipl", "hostapi"},
    "fxhost/cli": {"fxhost/runtime", "fxhost/suites", "fxhost/images", "fxhost/loader",
                   "fxhost/base", "pipl", "hostapi"},
}


def room(path):
    parts = path.split("/")
    if parts[0] == "fxhost" and len(parts) > 2:
        return "fxhost/" + parts[1]
    return parts[0] if len(parts) > 1 else None


def sources():
    for top, dirs, files in os.walk(ROOT):
        rel = os.path.relpath(top, ROOT)
        if rel == ".":
            dirs[:] = [d for d in dirs if d not in SKIP]
            continue
        for f in files:
            if f.endswith((".h", ".cpp")):
                yield os.path.join(rel, f).replace(os.sep, "/")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--files", action="store_true")
    args = ap.parse_args()
    edges = defaultdict(list)  # (from room, to room) -> [(file, included)]
    for path in sorted(sources()):
        src = room(path)
        if src is None:
            continue
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for inc in INCLUDE.findall(text):
            dst = room(inc)
            if dst is None or dst == src or not os.path.exists(os.path.join(ROOT, inc)):
                continue
            edges[(src, dst)].append((path, inc))
    bad = []
    print(f"{'from':<16} {'to':<16} includes")
    for (src, dst), uses in sorted(edges.items()):
        ok = dst in ALLOWED.get(src, set())
        if not ok:
            bad.append((src, dst))
        print(f"{src:<16} {dst:<16} {len(uses):>4}{'' if ok else '  NOT ALLOWED'}")
        if args.files or not ok:
            for path, inc in uses:
                print(f"    {path} -> {inc}")
    if args.check and bad:
        print(f"{len(bad)} direction(s) not allowed (see ALLOWED in {sys.argv[0]})",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
