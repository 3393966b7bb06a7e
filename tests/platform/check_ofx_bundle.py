#!/usr/bin/env python3
"""Inspects an OpenFX bundle as hosts find and load it:

  bundle: NAME.ofx.bundle/Contents/Info.plist well-formed with the bundle's
          executable, identifier and version; the binary in the folder of
          the platform's architecture (Win64, MacOS), named NAME.ofx.
  exports: the binary exports exactly OfxGetNumberOfPlugins and OfxGetPlugin
          (undecorated on Windows; macOS: arm64 Mach-O, only the system's
          libraries).
  zip:    the platform's zip holds the bundle beside the After Effects
          plug-in.
"""
import argparse
import os
import plistlib
import re
import subprocess
import sys
import zipfile

NAME = "Ostrafelwinder"
WANT = ["OfxGetNumberOfPlugins", "OfxGetPlugin"]
MAC_SYSTEM_LIBS = re.compile(r"^/usr/lib/(libSystem\.B|libc\+\+\.1|libc\+\+abi)\.dylib$")


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def check_bundle(a, binary):
    errors = []
    with open(os.path.join(a.bundle, "Contents", "Info.plist"), "rb") as f:
        info = plistlib.load(f)
    want = {"CFBundleExecutable": NAME + ".ofx", "CFBundlePackageType": "BNDL",
            "CFBundleShortVersionString": a.version, "CFBundleVersion": a.version}
    for key, value in want.items():
        if info.get(key) != value:
            errors.append(f"Info.plist {key} = {info.get(key)!r}, expected {value!r}")
    if not info.get("CFBundleIdentifier"):
        errors.append("Info.plist has no CFBundleIdentifier")
    if not os.path.isfile(binary):
        errors.append(f"no binary at {binary}")
    return errors


def check_exports(a, binary):
    errors = []
    if a.platform == "windows":
        headers = run(a.readobj, "--file-headers", binary)
        if "IMAGE_FILE_DLL" not in headers:
            errors.append("not a DLL (IMAGE_FILE_DLL missing)")
        got = sorted(re.findall(r"^\s*Name: (\S+)$", run(a.readobj, "--coff-exports", binary),
                                re.M))
        if got != WANT:
            errors.append(f"exports {got[:8]}, expected exactly {WANT} (undecorated)")
        return errors
    header = run(a.objdump, "--macho", "--private-header", binary)
    m = re.search(r"^\s*(MH_MAGIC_64)\s+(\S+)\s+\S+\s+\S+\s+(\S+)", header, re.M)
    if not m or m.group(2) != "ARM64" or m.group(3) not in ("BUNDLE", "DYLIB"):
        errors.append(f"not an arm64 Mach-O bundle or dylib:\n{header}")
    want = ["_" + w for w in WANT]
    symtab = sorted(run(a.nm, "-g", "--defined-only", "--just-symbol-name", binary).split())
    trie = sorted(re.findall(r"^0x[0-9A-F]+\s+(\S+)",
                             run(a.objdump, "--macho", "--exports-trie", binary), re.M))
    for what, got in (("symbol table", symtab), ("export trie", trie)):
        if got != want:
            errors.append(f"{what} exports {got[:8]}, expected exactly {want}")
    load = run(a.objdump, "--macho", "--private-headers", binary)
    libs = re.findall(r"cmd LC_(?:LOAD|LOAD_WEAK|REEXPORT|LAZY_LOAD)_DYLIB\n\s+cmdsize \d+\n"
                      r"\s+name (\S+)", load)
    for lib in libs:
        if not MAC_SYSTEM_LIBS.match(lib):
            errors.append(f"links {lib}, which is not a system library")
    if "cmd LC_CODE_SIGNATURE" not in load:
        errors.append("no code signature (arm64 macOS loads only signed code)")
    return errors


def check_zip(a, arch):
    with zipfile.ZipFile(a.zip) as z:
        names = set(z.namelist())
    package = os.path.splitext(os.path.basename(a.zip))[0]
    errors = []
    for want in (f"{package}/{NAME}.ofx.bundle/Contents/Info.plist",
                 f"{package}/{NAME}.ofx.bundle/Contents/{arch}/{NAME}.ofx"):
        if want not in names:
            errors.append(f"{a.zip} lacks {want}")
    return errors


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("check", choices=["bundle", "exports", "zip"])
    ap.add_argument("--platform", choices=["windows", "macos"], required=True)
    ap.add_argument("--version", default="")
    ap.add_argument("--readobj", default="")
    ap.add_argument("--objdump", default="")
    ap.add_argument("--nm", default="")
    ap.add_argument("--zip", default="")
    ap.add_argument("bundle")
    a = ap.parse_args()
    arch = "Win64" if a.platform == "windows" else "MacOS"
    binary = os.path.join(a.bundle, "Contents", arch, NAME + ".ofx")
    errors = {"bundle": lambda: check_bundle(a, binary),
              "exports": lambda: check_exports(a, binary),
              "zip": lambda: check_zip(a, arch)}[a.check]()
    for e in errors:
        print(f"{a.bundle}: {e}", file=sys.stderr)
    if not errors:
        print(f"{a.check}: as expected")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
