#!/usr/bin/env python3
"""The Python module's cost: a 1080p glow and focus rendered from numpy arrays, beside the same
filters in the C++ benchmark (Filter/glow-pixel/1080p and Filter/focus-L3/1080p there).

  bench/python_bench.py [BUILD]     # BUILD: the build folder holding python/kelvo (build)

Prints the median of the runs for the render alone (inplace, on a frame already made) and for
the whole path from numpy arrays (the frame made, then rendered into a copy).
"""
import os
import json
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


def timed(fn, seconds=2.0):
    times = []
    end = time.perf_counter() + seconds
    while time.perf_counter() < end or len(times) < 5:
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1000


for name, queue in (("glow-pixel", ["glow"]), ("focus-L3", [("focus", focus_l3())]),
                    ("glow+focus", ["glow", ("focus", focus_l3())])):
    frame = kelvo.Frame(rgba, **arrays)
    alone = timed(lambda: kelvo.render(frame, queue, inplace=True))
    whole = timed(lambda: kelvo.render(kelvo.Frame(rgba, **arrays), queue, inplace=True))
    copied = timed(lambda: kelvo.render(frame, queue))
    print(f"Python/{name}/1080p: render {alone:.1f} ms; from numpy arrays {whole:.1f} ms; into a copy {copied:.1f} ms")
