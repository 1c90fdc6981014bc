"""Kelvo: optical post-processing filters for rendered 3D frames, on numpy arrays.

The four filters (flare, glow, hilight, focus) read a rendered frame with its G-buffer
(depth, ids, normals, coverage, background) and composite their effect into it. This module
runs them as ``kelvo render`` does, with the same bytes out for the same inputs:

    import numpy as np, kelvo
    frame = kelvo.read_frame("frames/sample.0001.exr")
    glow = kelvo.Settings("glow")
    glow["Rend.Size"] = 12
    out = kelvo.render(frame, [("glow", glow)], frame_number=1)
    out.write("glow.exr")

Classes: Frame, Settings, Setting, Scene, Queue. Functions: read_frame, render,
filter_names. Failures raise ValueError (bad input, with the reason), OSError (files),
RuntimeError (a filter failed, with its reason), KeyboardInterrupt (Ctrl+C) and
InterruptedError (the progress callback answered False).
"""
import json as _json
import os as _os
from typing import NamedTuple as _NamedTuple

from ._version import __version__


def _plugin_folders():
    # Beside the package (a link in the build tree, the files when installed), then those of
    # KELVO_PLUGIN_PATH, as the command line looks beside itself and there.
    folders = [_os.path.join(_os.path.dirname(_os.path.abspath(__file__)), "plugins")]
    folders += [p for p in _os.environ.get("KELVO_PLUGIN_PATH", "").split(":") if p]
    return folders


from . import _kelvo

_kelvo._load_plugins(_plugin_folders())

from ._kelvo import Frame, Scene, Settings, read_frame  # noqa: E402

__all__ = ["Frame", "Queue", "Scene", "Setting", "Settings", "filter_names", "read_frame", "render",
           "__version__"]


class Setting(_NamedTuple):
    """One setting of a filter, as iterating over Settings lists them.

    path: what s[path] and --set take (caption names, or child indices where a name does
    not find it); caption: the name its dialog shows; kind: "number", "integer", "switch",
    "choice", "colour", "names" or "text"; range: (min, max) the dialog allows, or None;
    choices: a choice's value names in order; index: the dotted child indices; note: what a
    choice does beyond its names, or None.
    """

    path: str
    caption: str
    kind: str
    range: "tuple[float, float] | None"
    choices: "tuple[str, ...]"
    index: str
    note: "str | None"


def _settings_iter(self):
    """Each setting (a kelvo.Setting) with its caption, kind and range, in tree order."""
    return iter([Setting(*item) for item in self._items()])


def _settings_len(self):
    return len(self._items())


Settings.__iter__ = _settings_iter
Settings.__len__ = _settings_len


def _scene_from_dict(d):
    """A scene from a dict in the scene file's format (docs/scene.md), without a file.

    Blender's scripting can hand its camera and lights over this way. ValueError with the
    reason when the dict does not describe a scene.
    """
    try:
        text = _json.dumps(d)
    except (TypeError, ValueError) as e:
        raise ValueError(f"scene: not JSON data: {e}") from None
    return Scene._from_text(text)


Scene.from_dict = staticmethod(_scene_from_dict)


class Queue:
    """The post-production queue: filters in order, each with its settings and on/off switch.

    Queue.load(path) reads a queue file (docs/queue.md) that the editor saves and
    ``kelvo render --queue`` renders; a switched-off filter stays in the queue but renders
    nothing. Queue([("glow", s), "focus"]) makes one; save(path) writes it.
    """

    def __init__(self, filters=()):
        self.entries = [(s.filter, s, True) for s in _kelvo._queue_of(list(filters))]

    @classmethod
    def load(cls, path):
        """Reads a queue file; ValueError naming the entry at fault."""
        q = cls()
        q.entries = [tuple(e) for e in _kelvo._read_queue(_os.fspath(path))]
        return q

    def save(self, path):
        """Writes the queue file, whole or not at all."""
        _kelvo._write_queue(_os.fspath(path), [list(e) for e in self.entries])

    @property
    def filters(self):
        """The filters that are on, as (name, Settings), in queue order."""
        return [(name, s) for name, s, on in self.entries if on]

    def __len__(self):
        return len(self.entries)

    def __iter__(self):
        return iter(self.entries)

    def __repr__(self):
        return "kelvo.Queue([" + ", ".join(
            repr(name) + ("" if on else " (off)") for name, _, on in self.entries) + "])"


def render(frame, filters, *, scene=None, frame_number=1, frame_range=None, threads=None,
           progress=None, inplace=False, hdr="clip"):
    """Runs filters over a frame as ``kelvo render`` does; returns the filtered Frame.

    filters: a Queue, or a list whose entries are a filter name ("glow", defaults),
    a Settings, or (name, Settings). They run in order on frame_number, with the scene's
    camera, lights and time (scene: a Scene, or None for an empty one); frame_range
    (first, last) is the sequence the frame belongs to (default: the frame alone).
    threads limits the cores (None: all). inplace=True filters frame itself and returns
    it; else a copy is filtered. hdr="keep" lets the focus blur the float colour so
    values above 1 survive it (as --hdr keep).

    progress(done, total) is called as the filters go; answering False stops the render
    (InterruptedError). Ctrl+C stops it within a moment and raises KeyboardInterrupt. The
    GIL is released while the filters work. A filter that fails raises RuntimeError with
    its reason; names of the scene the settings need and it lacks raise ValueError.
    """
    if isinstance(filters, Queue):
        filters = filters.filters
    queue = _kelvo._queue_of(list(filters))
    if frame_range is not None:
        frame_range = (int(frame_range[0]), int(frame_range[1]))
    return _kelvo._render(frame, queue, scene, int(frame_number), frame_range, threads, progress,
                          bool(inplace), hdr)


def filter_names():
    """The short names of the filters loaded ("flare", "glow", ...)."""
    return list(_kelvo._filter_names())
