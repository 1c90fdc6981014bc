#!/usr/bin/env python3
"""The Python module's cost: a 1080p glow and focus rendered from numpy arrays, beside the same
filters in the C++ benchmark (Filter/glow-pixel/1080p and Filter/focus-L3/1080p there).

  bench/python_bench.py [BUILD] [BENCH]   # BUILD: the build folder holding python/kelvo (build);
                                          # BENCH: the one holding bin/kelvo_bench (build-bench beside bench/)

Each figure is the median of its runs, in ms per frame:
  frame        kelvo.Frame(rgba, **arrays) alone: the arrays copied in, the bitmap and G-buffer made
  render       kelvo.render(frame, queue, inplace=True) alone, each run on a fresh frame made
               untimed before it (never one the filters already changed)
  from arrays  the whole path: the frame made from the arrays, then rendered in place
  into a copy  kelvo.render(frame, queue) on a frame made once: the copy made, then rendered
  C++          the C++ benchmark's filter alone on its frame as read (glow+focus: the two added),
               when BENCH's kelvo_bench exists; from arrays / C++ is the module's whole cost over it
"""
import os
import json
import re
import shutil
import statistics
import subprocess
import tempfile
import sys
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
sys.path.insert(0, os.path.join(build, "python"))
import numpy as np  # noqa: E402

import kelvo  # noqa: E402

# The C++ benchmark's frame: the sample scene rendered at 1080p, here handed over as arrays.
here = os.path.dirname(os.path.abspath(__file__))
work = tempfile.mkdtemp(prefix="kelvo-pybench-")
scene = json.load(open(os.path.join(here, "..", "samples", "scene.json")))
scene.update(width=1920, height=1080)
json.dump(scene, open(os.path.join(work, "scene.json"), "w"))
subprocess.run([os.path.join(build, "bin", "kelvo"), "sample", os.path.join(work, "scene.json"),
                "-o", work + "/", "--frames", "1", "-q"], check=True)
sample = kelvo.read_frame(os.path.join(work, "sample.0001.exr"))
arrays = {name: sample[name] for name in sample.channels if name != "rgba"}
rgba = sample.rgba
shutil.rmtree(work)


def focus_l3():
    s = kelvo.Settings("focus")
    s["Horiz Focal Loss"] = 3
    s["Vert Focal Loss"] = 3
    return s


def timed(fn, seconds=2.0, setup=None):
    """The median ms of fn(setup()) over at least five runs; setup is not timed."""
    times = []
    end = time.perf_counter() + seconds
    while time.perf_counter() < end or len(times) < 5:
        arg = setup() if setup else None
        start = time.perf_counter()
        fn(arg)
        times.append(time.perf_counter() - start)
        del arg
    return statistics.median(times) * 1000


def cpp_figures(bench):
    """ms per frame of the C++ filters by name, from BENCH's kelvo_bench; {} without it."""
    exe = os.path.join(bench, "bin", "kelvo_bench")
    if not os.access(exe, os.X_OK):
        return {}
    out = subprocess.run([exe, "--benchmark_filter=Filter/(glow-pixel|focus-L3)/1080p"], capture_output=True,
                         text=True).stdout
    figures = {}
    for m in re.finditer(r"^Filter/([\w-]+)/1080p\s+([\d.]+)", out, re.M):
        figures[m.group(1)] = float(m.group(2))
    if "glow-pixel" in figures and "focus-L3" in figures:
        figures["glow+focus"] = figures["glow-pixel"] + figures["focus-L3"]
    return figures


def fresh():
    return kelvo.Frame(rgba, **arrays)


cpp = cpp_figures(sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "build-bench"))
print(f"{'1080p':<12}{'frame':>8}{'render':>8}{'from arrays':>13}{'into a copy':>13}{'C++':>8}{'arrays/C++':>12}")
made = timed(lambda _: fresh())
for name, queue in (("glow-pixel", ["glow"]), ("focus-L3", [("focus", focus_l3())]),
                    ("glow+focus", ["glow", ("focus", focus_l3())])):
    alone = timed(lambda f: kelvo.render(f, queue, inplace=True), setup=fresh)
    whole = timed(lambda _: kelvo.render(fresh(), queue, inplace=True))
    once = fresh()
    copied = timed(lambda _: kelvo.render(once, queue))
    c = cpp.get(name)
    ctext = f"{c:8.1f}{whole / c:11.2f}x" if c else f"{'-':>8}{'-':>12}"
    print(f"{name:<12}{made:8.1f}{alone:8.1f}{whole:13.1f}{copied:13.1f}{ctext}")
