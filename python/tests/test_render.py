"""Renders give the bytes `kelvo render` gives on the same inputs, from files, from numpy arrays
and from queue files; and the refusals it makes before any frame."""
import json

import numpy as np
import pytest

import kelvo
from conftest import run_kelvo

# name, --set changes, needs the scene
CASES = [
    ("glow", ["Rend.Color=Gradient"], False),
    ("hilight", ["Rend.Points=6", "Rend.Angle=0"], False),
    ("flare", ["Rend.Node Sources=Key Light"], True),
    ("focus", ["Mode=Focal Node", "Focal Object=Red Ball", "Focal Range=2", "Focal Limit=6"], True),
]


def settings_of(name, sets):
    s = kelvo.Settings(name)
    for change in sets:
        path, value = change.split("=", 1)
        s[path] = value
    return s


@pytest.mark.parametrize("name, sets, scene", CASES, ids=[c[0] for c in CASES])
def test_each_filter_gives_the_command_lines_bytes(tmp_path, samples, sample_frame, name, sets, scene):
    args = ["render", str(sample_frame), "-o", str(tmp_path / "cli.exr"), "--filter", name, "-q"]
    for change in sets:
        args += ["--set", f"{name}.{change}"]
    if scene:
        args += ["--scene", str(samples / "scene.json")]
    run_kelvo(*args)
    out = kelvo.render(kelvo.read_frame(sample_frame), [(name, settings_of(name, sets))],
                       scene=kelvo.Scene.load(samples / "scene.json") if scene else None, frame_number=1)
    out.write(tmp_path / "py.exr")
    assert (tmp_path / "py.exr").read_bytes() == (tmp_path / "cli.exr").read_bytes()


def test_numpy_frame_renders_as_its_file(sample_frame):
    read = kelvo.read_frame(sample_frame)
    made = kelvo.Frame(read.rgba, **{c: read[c] for c in read.channels if c != "rgba"})
    queue = [("glow", settings_of("glow", ["Rend.Color=Gradient"])), "focus"]
    a = kelvo.render(read, queue).rgba
    b = kelvo.render(made, queue).rgba
    assert not np.array_equal(a, read.rgba)
    np.testing.assert_array_equal(a, b)


def test_queue_file_and_scene_dict_as_the_command_line(tmp_path, samples, sample_frame):
    flare = settings_of("flare", ["Rend.Node Sources=Key Light"])
    off = kelvo.Settings("glow")
    queue = kelvo.Queue([("flare", flare), off])
    queue.entries[1] = ("glow", off, False)
    queue.save(tmp_path / "q.json")
    run_kelvo("render", str(sample_frame), "-o", str(tmp_path / "cli.exr"), "--queue", str(tmp_path / "q.json"),
              "--filter", "hilight", "--scene", str(samples / "scene.json"), "-q")
    loaded = kelvo.Queue.load(tmp_path / "q.json")
    assert [(n, on) for n, _, on in loaded] == [("flare", True), ("glow", False)]
    scene = kelvo.Scene.from_dict(json.loads((samples / "scene.json").read_text()))
    assert "Key Light" in scene.nodes
    out = kelvo.render(kelvo.read_frame(sample_frame), loaded.filters + ["hilight"], scene=scene)
    out.write(tmp_path / "py.exr")
    assert (tmp_path / "py.exr").read_bytes() == (tmp_path / "cli.exr").read_bytes()


def test_inplace_and_copy(sample_frame):
    frame = kelvo.read_frame(sample_frame)
    before = frame.rgba
    out = kelvo.render(frame, ["glow"])
    np.testing.assert_array_equal(frame.rgba, before)
    again = kelvo.render(out, ["hilight"])  # a filtered frame copies with its changes
    same = kelvo.render(frame, ["glow"], inplace=True)
    assert same is not None and not np.array_equal(frame.rgba, before)
    np.testing.assert_array_equal(frame.rgba, out.rgba)
    kelvo.render(frame, ["hilight"], inplace=True)
    np.testing.assert_array_equal(frame.rgba, again.rgba)


def test_refusals_before_rendering(samples, sample_frame):
    frame = kelvo.read_frame(sample_frame)
    flare = settings_of("flare", ["Rend.Node Sources=Nobody"])
    with pytest.raises(ValueError, match="Nobody"):
        kelvo.render(frame, [("flare", flare)], scene=kelvo.Scene.load(samples / "scene.json"))
    with pytest.raises(ValueError, match="glow"):
        kelvo.render(frame, ["glw"])
    with pytest.raises(ValueError, match="focus"):
        kelvo.render(frame, [("glow", kelvo.Settings("focus"))])
    with pytest.raises(ValueError, match="camera"):
        kelvo.Scene.from_dict({"camera": "up"})


def test_a_failing_filter_raises_its_reason(sample_frame):
    focus = settings_of("focus", ["Mode=Radial Blur", "Focal Range=300", "Focal Limit=200"])
    with pytest.raises(RuntimeError, match=r"focus filter failed: .*Focal Limit \(200\) above Focal Range \(300\)"):
        kelvo.render(kelvo.read_frame(sample_frame), [("focus", focus)])
