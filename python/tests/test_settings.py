"""Settings by the caption paths --set takes: values and their ranges, keys at frames, and the
files and JSON text the command line reads and writes."""
import pytest

import kelvo
from conftest import run_kelvo


@pytest.mark.parametrize("filter, path, value, expected", [
    ("glow", "Rend.Size", 12, 12.0),
    ("glow", "Rend.Color", "Gradient", "Gradient"),
    ("glow", "1.26", 20, 20.0),  # child indices, as --set takes them
    ("hilight", "Rend.Points", 6, 6),
    ("focus", "Mode", "Focal Node", "Focal Node"),
    ("focus", "Focal Object", "Red Ball", "Red Ball"),
    ("flare", "Rend.Node Sources", ["Key Light", "Fill, Light"], ["Key Light", "Fill, Light"]),
])
def test_set_and_get_by_caption(filter, path, value, expected):
    s = kelvo.Settings(filter)
    s[path] = value
    assert s[path] == expected


@pytest.mark.parametrize("path, value, error, words", [
    ("Rend.Size", 1e9, ValueError, "0..100"),
    ("Rend.Sise", 1, ValueError, "Size"),
    ("Rend.Color", "Round", ValueError, "Gradient"),
    ("Rend.Size", object(), TypeError, "number"),
])
def test_refusals_name_the_range_or_names(path, value, error, words):
    s = kelvo.Settings("glow")
    before = s.to_json()
    with pytest.raises(error, match=words):
        s[path] = value
    assert s.to_json() == before


def test_unknown_filter_and_path():
    with pytest.raises(ValueError, match="glow"):
        kelvo.Settings("gloww")
    with pytest.raises(KeyError):
        kelvo.Settings("glow")["Rend.Nothing"]


def test_keys_at_frames():
    s = kelvo.Settings("glow")
    s.set("Rend.Size", 10, time=0)
    s.set("Rend.Size", 30, time=10)
    assert [s.get("Rend.Size", time=t) for t in (0, 10)] == [10.0, 30.0]
    assert 10 < s.get("Rend.Size", time=5) < 30
    assert '"keys"' in s.to_json()


def test_listing_covers_every_setting_with_its_range():
    for name in kelvo.filter_names():
        s = kelvo.Settings(name)
        items = list(s)
        assert len(items) == len(s) > 5
        for item in items:
            s.get(item.path)  # every listed path finds its setting
            if item.kind == "choice":
                assert item.choices and item.range == (0, len(item.choices) - 1)
    size = next(i for i in kelvo.Settings("glow") if i.path == "Rend.Size")
    assert (size.caption, size.kind, size.range) == ("Size", "number", (0.0, 100.0))


def test_files_and_json_as_the_command_line(tmp_path):
    s = kelvo.Settings("glow")
    s["Rend.Size"] = 12
    s["Rend.Color"] = "Gradient"
    s.save(tmp_path / "py.kvg")
    run_kelvo("settings", "new", "glow", "-o", str(tmp_path / "cli.kvg"))
    run_kelvo("settings", "set", str(tmp_path / "cli.kvg"), "Rend.Size=12", "Rend.Color=Gradient")
    assert (tmp_path / "py.kvg").read_bytes() == (tmp_path / "cli.kvg").read_bytes()
    run_kelvo("settings", "export", str(tmp_path / "cli.kvg"), "-o", str(tmp_path / "cli.json"))
    assert s.to_json() == (tmp_path / "cli.json").read_text()
    back = kelvo.Settings.from_json(s.to_json())
    assert back.filter == "glow" and back.to_json() == s.to_json()
    assert kelvo.Settings.load(tmp_path / "cli.kvg").to_json() == s.to_json()


def test_bad_files_and_text(tmp_path):
    (tmp_path / "bad.kvg").write_bytes(b"\0" * 40)
    with pytest.raises(ValueError, match="bad.kvg"):
        kelvo.Settings.load(tmp_path / "bad.kvg")
    with pytest.raises(ValueError, match="JSON"):
        kelvo.Settings.from_json("{")
    with pytest.raises(ValueError):
        kelvo.Settings("glow").save(tmp_path / "no-folder" / "x.kvg")
