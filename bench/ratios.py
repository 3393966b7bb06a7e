#!/usr/bin/env python3
"""Runs ostra_bench once (JSON) and prints, per scene, the time per frame of
both paths, plain/fast, fast/floor, fast/touch (the destination alone read
and written back: the bandwidth floor), pixel rates and the candidate stage's
peak allocation; then, for the scenes drawn in bands on threads, each
banded time and its speed-up over the single-thread fast path; then, for
the 4K scene in the Organic layout over each of its mattes, the time the
layout takes against the time drawing its stamps takes.

usage: bench/ratios.py [path/to/ostra_bench] [--cpu] [extra benchmark flags...]

--cpu takes each benchmark's CPU time instead of its wall time: on a machine
loaded by other work the single-thread scenes then count only their own time
(the banded scenes' CPU time is that of all their threads, so their lines are
left out).
"""
import json
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
default = os.path.join(here, "..", "build", "release", "bench", "ostra_bench")
args = sys.argv[1:]
cpu = "--cpu" in args
args = [x for x in args if x != "--cpu"]
binary = args[0] if args else default
out = subprocess.run([binary, "--benchmark_format=json", *args[1:]], check=True,
                     stdout=subprocess.PIPE, text=True).stdout
runs = {}
for b in json.loads(out)["benchmarks"]:
    if b.get("run_type", "iteration") != "iteration":
        continue
    name = b["run_name"].removesuffix("/real_time")
    # With repetitions, keep the fastest run of each benchmark.
    if name not in runs or b["real_time"] < runs[name]["real_time"]:
        runs[name] = b
clock = "cpu_time" if cpu else "real_time"


def ms(b):
    return b[clock] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]


print(f"{'scene':8} {'plain ms':>9} {'fast ms':>9} {'plain/fast':>10} {'floor ms':>9} "
      f"{'fast/floor':>10} {'touch ms':>9} {'fast/touch':>10} {'fast Mpx/s':>10} "
      f"{'cand KB plain':>13} {'cand KB fast':>12}")
for scene in ["hd", "uhd", "uhd16", "uhdf", "grid8k", "uhdsoft"]:
    plain, fast = runs.get(scene + "/plain"), runs.get(scene + "/fast")
    if not plain or not fast:
        continue
    line = f"{scene:8} {ms(plain):9.1f} {ms(fast):9.1f} {ms(plain) / ms(fast):10.2f} "
    for floor in [runs.get("floor_" + scene), runs.get("touch_" + scene)]:
        line += (f"{ms(floor):9.1f} {ms(fast) / ms(floor):10.2f} " if floor
                 else f"{'-':>9} {'-':>10} ")
    line += f"{fast['covered_px'] / ms(fast) / 1e3:10.1f} "
    line += f"{plain['cand_peak_bytes'] / 1024:13.1f} {fast['cand_peak_bytes'] / 1024:12.1f}"
    print(line)

banded = [(scene, k) for scene in ["hd", "uhd", "uhd16", "uhdf"]
          for k in ["bands8x8", "bands32x8"] if runs.get(scene + "/" + k) and not cpu]
if banded:
    print(f"\n{'scene':8} {'bands':>10} {'ms':>9} {'fast/bands':>10} {'plain/bands':>11}")
    for scene, k in banded:
        b, fast, plain = runs[scene + "/" + k], runs.get(scene + "/fast"), runs.get(scene + "/plain")
        line = f"{scene:8} {k[5:]:>10} {ms(b):9.1f} "
        line += f"{ms(fast) / ms(b):10.2f} " if fast else f"{'-':>10} "
        line += f"{ms(plain) / ms(b):11.2f}" if plain else f"{'-':>11}"
        print(line)
organic = [m for m in ["full", "rect", "disc", "pixel", "line", "noise"]
           if runs.get("organic/layout/" + m) and runs.get("organic/draw/" + m)]
if organic:
    print(f"\n{'organic':8} {'layout ms':>10} {'draw ms':>9} {'layout/draw':>11}")
    for m in organic:
        lay, draw = runs["organic/layout/" + m], runs["organic/draw/" + m]
        print(f"{m:8} {ms(lay):10.2f} {ms(draw):9.1f} {100 * ms(lay) / ms(draw):10.2f}%")
print(f"\n{'CPU' if cpu else 'wall'} times; load average {os.getloadavg()[0]:.1f} "
      f"({os.cpu_count()} cores)")
