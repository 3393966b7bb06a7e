#!/usr/bin/env python3
"""Runs `fxhost.exe info` under Wine on effects that load and behave as
others' do: the small test effects (an entry point of another name, no
PluginDataEntryFunction2, faults, the process ended by the effect, an unknown
suite, DLLs it imports that are missing, Visual C++'s runtime DLLs it
imports, named bare in the current directory) and a plug-in cut short. Each
case gives its exit code, lines that must be on stdout, and the lines of
stderr in order (stderr holds nothing else: a crash is one line, never a
debugger's dump).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SUITE = ('fxhost: warning: the effect asked for "Test Missing Suite" version 1, '
         'which this host does not provide')


def crash(command, what, module="faulty.aex"):
    return f"fxhost: the plug-in crashed in {command}: {what}", f"({module}+0x"


# name, plug-in (effects dir / name), FXHOST_TEST_EFFECT (through --env),
# exit code, stdout lines, stderr pieces (each line of stderr, in order,
# contains one; a tuple: pieces of one line).
CASES = [
    ("named_entry_point_only", "entry_point_func.aex", "", 0,
     ["Name          Test entry_point_func", "Entry points  EntryPointFunc (8664)",
      "  1  Amount"], []),
    ("no_data_entry", "no_data_entry.aex", "", 0,
     ["Entry points  EffectMain (8664)", "  1  Amount"], []),
    ("null_write_in_global_setup", "faulty.aex", "segv", 4, ["Name          Test faulty"],
     [crash("PF_Cmd_GLOBAL_SETUP", "access violation (address 0x0) at 0x")]),
    ("illegal_instruction", "faulty.aex", "ill", 4, ["Name          Test faulty"],
     [crash("PF_Cmd_GLOBAL_SETUP", "illegal instruction at 0x")]),
    ("division_by_zero", "faulty.aex", "fpe", 4, ["Name          Test faulty"],
     [crash("PF_Cmd_GLOBAL_SETUP", "division by zero at 0x")]),
    ("crash_in_data_entry", "faulty.aex", "entry_segv", 4, [],
     [crash("PluginDataEntryFunction2", "access violation")]),
    ("crash_while_loading", "faulty.aex", "load_segv", 3, ["Name          Test faulty"],
     [("fxhost: the plug-in crashed in the module's initialisers: access violation",)]),
    # Two DLLs it imports are nowhere the loader looks: both named, from
    # its import table.
    ("missing_dlls", "needs_absent.aex", "", 3, ["Name          Test needs_absent"],
     [("fxhost: cannot load ", "needs_absent.aex: needs fxhost_absent_a.dll, fxhost_absent_b.dll, "
       "which this system does not have")]),
    ("fault_on_its_own_thread", "faulty.aex", "thread_segv", 4, ["Name          Test faulty"],
     [("fxhost: the plug-in crashed on a thread of its own: access violation (address 0x0)",
       "(faulty.aex+0x")]),
    ("abort_on_its_own_thread", "faulty.aex", "thread_abort", 4, [],
     [("fxhost: the plug-in aborted on a thread of its own",)]),
    ("exit_in_global_setup", "faulty.aex", "exit", 4, ["Name          Test faulty"],
     [("fxhost: the plug-in ended the process (exit) in PF_Cmd_GLOBAL_SETUP",)]),
    ("exit_in_params_setup", "faulty.aex", "params_exit", 4, [],
     [("fxhost: the plug-in ended the process (exit) in PF_Cmd_PARAMS_SETUP",)]),
    ("abort_in_global_setup", "faulty.aex", "abort", 4, [],
     [("fxhost: the plug-in aborted in PF_Cmd_GLOBAL_SETUP",)]),
    ("unknown_suite", "faulty.aex", "suite", 0, ["  1  Amount"], [(SUITE,)]),
    ("unknown_suite_then_crash", "faulty.aex", "suite_crash", 4, [],
     [(SUITE,), crash("PF_Cmd_GLOBAL_SETUP", "access violation (address 0x0)")]),
]


def run(a, plugin, mode, cwd=None):
    # The mode reaches the effect through fxhost's --env (the Windows process
    # environment, set before the module loads), not through Wine's.
    env = {k: v for k, v in os.environ.items() if k != "FXHOST_TEST_EFFECT"}
    args = [a.fxhost_exe, "info", plugin, "--env", f"FXHOST_TEST_EFFECT={mode}"]
    p = subprocess.run(a.wine + args, capture_output=True, text=True, errors="replace",
                       timeout=120, env=env, cwd=cwd)
    return p.returncode, p.stdout.replace("\r\n", "\n"), p.stderr.replace("\r\n", "\n")


def check(name, got, code, out_lines, err_lines):
    rc, out, err = got
    errors = []
    if rc != code:
        errors.append(f"exit code {rc}, expected {code}")
    for line in out_lines:
        if line not in out:
            errors.append(f"stdout lacks {line!r}")
    lines = err.splitlines()
    if len(lines) != len(err_lines):
        errors.append(f"{len(lines)} line(s) on stderr, expected {len(err_lines)}")
    for line, pieces in zip(lines, err_lines):
        pieces = (pieces,) if isinstance(pieces, str) else pieces
        if not all(p in line for p in pieces):
            errors.append(f"stderr line {line!r} lacks {pieces!r}")
    if errors:
        print(f"{name}:\n  " + "\n  ".join(errors) + f"\n--- stdout\n{out}--- stderr\n{err}")
    return not errors


def check_render_exit(a):
    """An effect ending the process while a frame renders: one line, exit 4,
    no output and no temporary file."""
    layer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "fxhost",
                         "layer.png")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "o.png")
        env = {k: v for k, v in os.environ.items() if k != "FXHOST_TEST_EFFECT"}
        p = subprocess.run(a.wine + [a.fxhost_exe, "render", os.path.join(a.effects, "faulty.aex"),
                                     "--layer", os.path.abspath(layer), "--out", out,
                                     "--env", "FXHOST_TEST_EFFECT=prerender_exit"],
                           capture_output=True, text=True, errors="replace", timeout=120, env=env)
        err = p.stderr.replace("\r\n", "\n")
        good = (p.returncode == 4 and err == "fxhost: the plug-in ended the process (exit) in "
                "PF_Cmd_SMART_PRE_RENDER\n" and not os.listdir(tmp))
        if not good:
            print(f"render_exit: exit {p.returncode}, left {os.listdir(tmp)}\n--- stderr\n{err}")
        return good


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--wine", required=True, help="command running a Windows program, ;-separated")
    ap.add_argument("--fxhost-exe", required=True)
    ap.add_argument("--effects", required=True, help="directory of the built test effects")
    ap.add_argument("--aex", required=True, help="the built Ostrafelwinder.aex")
    a = ap.parse_args()
    a.wine = a.wine.split(";")
    ok = True
    for name, plugin, mode, code, out_lines, err_lines in CASES:
        ok &= check(name, run(a, os.path.join(a.effects, plugin), mode), code, out_lines,
                    err_lines)

    ok &= check_render_exit(a)

    with tempfile.TemporaryDirectory() as tmp:
        # A plug-in cut short: refused, not handed to the loader.
        with open(a.aex, "rb") as f:
            whole = f.read()
        for size in (100, 1024, len(whole) // 2, len(whole) - 1):
            cut = os.path.join(tmp, "cut.aex")
            with open(cut, "wb") as f:
                f.write(whole[:size])
            ok &= check(f"truncated_{size}", run(a, cut, ""), 3, [],
                        [("fxhost: cannot load ", "not a loadable plug-in: ")])

        # Written as others' effects are: entry point EntryPointFunc named by
        # its PiPL, no PluginDataEntryFunction2, Visual C++'s runtime DLLs
        # imported; sets up with the suites served or stubbed here. Copied
        # so that the name given is a bare name in the current directory.
        shutil.copy(os.path.join(a.effects, "typical.aex"), os.path.join(tmp, "typical.aex"))
        ok &= check("bare_name_msvc_runtime", run(a, "typical.aex", "", cwd=tmp), 0,
                    ["Name          Test typical", "Entry points  EntryPointFunc (8664)",
                     '"PF Handle Suite"                 version 2   served'],
                    [('function 7 of "AEGP Utility Suite" version 7, which this host does not '
                      "implement",),
                     ('function 2 of "AEGP Render Queue Suite" version 1, which this host does '
                      "not implement",)])
    print("all cases passed" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
