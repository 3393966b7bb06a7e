#!/usr/bin/env python3
"""Inspects the macOS plug-in bundle as a host finds and loads it, with LLVM's
Mach-O tools and Python's plist reader:

  bundle: Info.plist well-formed with the bundle keys hosts read, PkgInfo.
  binary: Mach-O arm64 (a bundle, or a dylib where the toolchain links no
          bundles), exporting exactly the two entry points, linking only the
          system's libraries.
  pipl:   Resources/NAME.rsrc read by the project's PiPL reader (pipl_dump,
          from the native build) gives the effect's property values.
"""
import argparse
import json
import os
import plistlib
import re
import subprocess
import sys

NAME = "Ostrafelwinder"
SYSTEM_LIBS = re.compile(r"^/usr/lib/(libSystem\.B|libc\+\+\.1|libc\+\+abi)\.dylib$")


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def check_bundle(a, contents):
    errors = []
    with open(os.path.join(contents, "Info.plist"), "rb") as f:
        info = plistlib.load(f)
    want = {"CFBundlePackageType": "eFKT", "CFBundleSignature": "FXTC",
            "CFBundleExecutable": NAME, "CFBundleName": NAME}
    for key, value in want.items():
        if info.get(key) != value:
            errors.append(f"Info.plist {key} = {info.get(key)!r}, expected {value!r}")
    if not info.get("CFBundleIdentifier"):
        errors.append("Info.plist has no CFBundleIdentifier")
    with open(os.path.join(contents, "PkgInfo"), "rb") as f:
        pkginfo = f.read()
    if pkginfo != b"eFKTFXTC":
        errors.append(f"PkgInfo holds {pkginfo!r}, expected b'eFKTFXTC'")
    return errors


def check_binary(a, contents):
    errors = []
    code = os.path.join(contents, "MacOS", NAME)
    header = run(a.objdump, "--macho", "--private-header", code)
    m = re.search(r"^\s*(MH_MAGIC_64)\s+(\S+)\s+\S+\s+\S+\s+(\S+)", header, re.M)
    if not m or m.group(2) != "ARM64":
        errors.append(f"not a 64-bit arm64 Mach-O:\n{header}")
    elif m.group(3) not in ("BUNDLE", "DYLIB"):
        errors.append(f"file type {m.group(3)}, expected BUNDLE (or DYLIB)")
    # What the symbol table calls external, and what dyld can actually bind.
    symtab = sorted(run(a.nm, "-g", "--defined-only", "--just-symbol-name", code).split())
    trie = sorted(re.findall(r"^0x[0-9A-F]+\s+(\S+)",
                             run(a.objdump, "--macho", "--exports-trie", code), re.M))
    want = ["_EffectMain", "_PluginDataEntryFunction2"]
    for what, got in (("symbol table", symtab), ("export trie", trie)):
        if got != want:
            errors.append(f"{what} exports {got[:8]}{' ...' if len(got) > 8 else ''}, "
                          f"expected exactly {want}")
    load = run(a.objdump, "--macho", "--private-headers", code)
    own = re.findall(r"cmd LC_ID_DYLIB\n\s+cmdsize \d+\n\s+name (\S+)", load)
    libs = re.findall(r"cmd LC_(?:LOAD|LOAD_WEAK|REEXPORT|LAZY_LOAD)_DYLIB\n\s+cmdsize \d+\n"
                      r"\s+name (\S+)", load)
    if not libs:
        errors.append("links no libraries at all (expected libSystem)")
    for lib in libs:
        if not SYSTEM_LIBS.match(lib):
            errors.append(f"links {lib}, which is not a system library")
    bv = re.search(r"cmd LC_BUILD_VERSION\n.*?platform (\S+)\n.*?minos (\S+)", load, re.S)
    if not bv or bv.group(1) != "macos":
        errors.append("no LC_BUILD_VERSION for macOS")
    if "cmd LC_CODE_SIGNATURE" not in load:
        errors.append("no code signature (arm64 macOS loads only signed code)")
    if not errors:
        print(f"{m.group(3)} arm64, exports {', '.join(want)}, links {', '.join(libs)}, "
              f"macOS {bv.group(2)}+" + (f", id {own[0]}" if own else ""))
    return errors


def check_pipl(a, contents):
    if not a.pipl_dump or not os.path.exists(a.pipl_dump):
        return [f"no pipl_dump at {a.pipl_dump!r}: build the release preset first"]
    p = json.loads(run(a.pipl_dump, os.path.join(contents, "Resources", NAME + ".rsrc")))
    want = {
        "kind": "eFKT",
        "name": "Ostrafel\0",
        "category": "Sample Plug-ins",
        "pipl_version": [2, 0],
        "spec_version": [13, 28],
        "version": 0x002B0001,
        "info_flags": 0,
        "global_outflags": 0x02000404,
        "global_outflags2": 0x08001400,
        "match_name": "ADBE Ostrafelw",
        "reserved_info": 0,
    }
    errors = [f"PiPL {k} = {p.get(k)!r}, expected {v!r}" for k, v in want.items() if p.get(k) != v]
    if p["entry_points"].get("ma64") != "EffectMain":
        errors.append(f"PiPL entry points {p['entry_points']}: 'ma64' must name EffectMain")
    if not re.match(r"^https?://\S+$", p.get("support_url", "")):
        errors.append(f"PiPL support URL {p.get('support_url')!r} is not a web address")
    # Hosts expect kind, name and category first; between them and the
    # version the entry points (arm64 and, optionally, Intel).
    keys = p["keys"]
    tail = ["ePVR", "eSVR", "eVER", "eINF", "eGLO", "eGL2", "eMNA", "aeFL", "eURL"]
    if (keys[:3] != ["kind", "name", "catg"] or keys[-len(tail):] != tail
            or not set(keys[3:-len(tail)]) <= {"ma64", "mi64"}):
        errors.append(f"PiPL property order {keys}")
    if not errors:
        print(f"PiPL: {len(p['keys'])} properties {' '.join(p['keys'])}")
    return errors


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("check", choices=["bundle", "binary", "pipl"])
    ap.add_argument("--objdump", default="llvm-objdump")
    ap.add_argument("--nm", default="llvm-nm")
    ap.add_argument("--pipl-dump", default="")
    ap.add_argument("plugin", help="the .plugin bundle")
    a = ap.parse_args()
    contents = os.path.join(a.plugin, "Contents")
    errors = {"bundle": check_bundle, "binary": check_binary, "pipl": check_pipl}[a.check](
        a, contents)
    for e in errors:
        print(f"{a.plugin}: {e}", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
