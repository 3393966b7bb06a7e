#!/usr/bin/env python3
"""Inspects a Windows x64 binary as a host loads it, with the cross toolchain's
objdump and llvm-readobj: PE32+ for x86-64, imports only from Windows' own
DLLs (no MinGW runtime DLLs beside it), and, for the plug-in, the exact export
table and the PiPL resource."""
import argparse
import re
import subprocess
import sys

# Windows' own DLLs the deliverables may import: the kernel and the C runtime.
SYSTEM_DLLS = re.compile(r"^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll$", re.I)


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--readobj", required=True)
    ap.add_argument("--plugin", action="store_true", help="also check exports and the PiPL")
    ap.add_argument("binary")
    a = ap.parse_args()
    errors = []

    headers = run(a.readobj, "--file-headers", a.binary)
    if "IMAGE_FILE_MACHINE_AMD64" not in headers:
        errors.append("machine is not x86-64 (IMAGE_FILE_MACHINE_AMD64)")
    if a.plugin and "IMAGE_FILE_DLL" not in headers:
        errors.append("not a DLL (IMAGE_FILE_DLL missing)")

    private = run(a.objdump, "-p", a.binary)
    if not re.search(r"^Magic\s+020b\s+\(PE32\+\)", private, re.M):
        errors.append("optional header is not PE32+")
    dlls = re.findall(r"^\s*DLL Name: (\S+)", private, re.M)
    if not dlls:
        errors.append("no imports found")
    for dll in dlls:
        if not SYSTEM_DLLS.match(dll):
            errors.append(f"imports {dll}, which is not a Windows system DLL")

    # mingw-w64's GCC cannot keep the stack 32-byte aligned on Windows x64,
    # so an aligned 256-bit move to or from a stack slot faults at random.
    code = run(a.objdump, "-d", "--no-show-raw-insn", a.binary)
    spills = re.findall(r"^\s*[0-9a-f]+:\s+(vmov(?:aps|apd|dqa|dqa32|dqa64|ntps|ntdq)\s+"
                        r"(?:%ymm\d+,\s*-?(?:0x[0-9a-f]+)?\(%r[sb]p[^)]*\)|"
                        r"-?(?:0x[0-9a-f]+)?\(%r[sb]p[^)]*\),\s*%ymm\d+))", code, re.M)
    if spills:
        errors.append(f"{len(spills)} aligned 256-bit stack accesses, e.g. {spills[0]}")

    if a.plugin:
        exports = re.findall(r"^\s*Name: (\S+)$", run(a.readobj, "--coff-exports", a.binary), re.M)
        if sorted(exports) != ["EffectMain", "PluginDataEntryFunction2"]:
            errors.append(f"exports {exports[:8]}{' ...' if len(exports) > 8 else ''}, "
                          "expected exactly EffectMain and "
                          "PluginDataEntryFunction2 (undecorated)")
        res = run(a.readobj, "--coff-resources", a.binary)
        types = re.findall(r"^\s*Type: (.+?) \[", res, re.M)
        m = re.search(r"Type: PIPL \[.*?Name: \(ID (\d+)\) \[.*?Language: \(ID (\d+)\) \["
                      r".*?DataSize: (\d+).*?0000: ([0-9A-F]{8}) ([0-9A-F]{4})", res, re.S)
        if types != ["PIPL"] or not m:
            errors.append(f"resource types {types}: expected one PiPL resource")
        else:
            rid, lang, size = int(m.group(1)), int(m.group(2)), int(m.group(3))
            if (rid, lang) != (16000, 1033):
                errors.append(f"PiPL resource is id {rid} language {lang}, not 16000/1033")
            # Windows layout: reserved word 1, version 0, little-endian.
            if m.group(4) + m.group(5) != "010000000000" or size < 10:
                errors.append(f"PiPL body does not start with the Windows header: "
                              f"{m.group(4)} {m.group(5)}")

    for e in errors:
        print(f"{a.binary}: {e}", file=sys.stderr)
    if not errors:
        print(f"{a.binary}: PE32+ x86-64, imports {', '.join(dlls)}"
              + (", exports and PiPL resource as expected" if a.plugin else ""))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
