"""Frames from numpy arrays and files: the round trip through the project's writer and reader,
and the refusals of arrays that do not fit."""
import numpy as np
import pytest

import kelvo

H, W = 6, 8


def arrays():
    rng = np.random.default_rng(1)
    rgba = rng.random((H, W, 4), dtype=np.float32)
    rgba[..., :3] *= rgba[..., 3:]  # associated alpha
    rgba[0, 0, :3] = 7.5  # above 1: the unclamped colour
    return {
        "rgba": rgba,
        "depth": rng.random((H, W), dtype=np.float32) * 10 + 1,
        "object_id": rng.integers(0, 5, (H, W), dtype=np.uint32),
        "material_id": rng.integers(0, 3, (H, W), dtype=np.uint32),
        "normals": rng.uniform(-1, 1, (H, W, 3)).astype(np.float32),
        "coverage": rng.random((H, W), dtype=np.float32),
        "background": rng.random((H, W, 3), dtype=np.float32),
    }


def test_round_trip_through_exr(tmp_path):
    a = arrays()
    frame = kelvo.Frame(**a)
    assert frame.channels == list(a)
    frame.write(tmp_path / "f.exr")
    back = kelvo.read_frame(str(tmp_path / "f.exr"))
    assert back.shape == (H, W)
    for name, values in a.items():
        got = back.rgba if name == "rgba" else back[name]
        assert got.dtype == values.dtype and got.shape == values.shape, name
        np.testing.assert_array_equal(got, values, err_msg=name)


def test_arrays_are_copies_both_ways():
    a = arrays()
    frame = kelvo.Frame(a["rgba"], depth=a["depth"])
    a["rgba"][:] = 0
    out = frame.rgba
    out[:] = 0
    assert frame.rgba.max() > 0 and frame["depth"].min() >= 1


def test_file_frame_matches_command_line_channels(sample_frame):
    frame = kelvo.read_frame(str(sample_frame))
    assert frame.channels == ["rgba", "depth", "object_id", "material_id", "normals", "coverage", "background"]
    assert frame.layers == [""] and frame.layer == ""
    assert "mask" not in frame


@pytest.mark.parametrize("name, value, expected", [
    ("rgba", np.zeros((H, W, 4), np.float64), "float32 of shape (height, width, 4)"),
    ("rgba", np.zeros((H, W, 3), np.float32), "float32 of shape (height, width, 4)"),
    ("depth", np.zeros((H, W + 1), np.float32), "float32 of shape (6, 8)"),
    ("depth", np.zeros((H, W), np.float64), "float32 of shape (6, 8)"),
    ("object_id", np.zeros((H, W), np.float32), "uint32 of shape (6, 8)"),
    ("normals", np.zeros((H, W), np.float32), "float32 of shape (6, 8, 3)"),
    ("background", np.zeros((H, W, 4), np.float32), "float32 of shape (6, 8, 3)"),
    ("velocity", np.zeros((H, W), np.float32), "rgba, depth, object_id"),
])
def test_refused_arrays_name_channel_and_shape(name, value, expected):
    a = {"rgba": np.zeros((H, W, 4), np.float32), name: value}
    with pytest.raises(ValueError) as e:
        kelvo.Frame(**a)
    assert f'"{name}"' in str(e.value) and expected in str(e.value)


def test_strided_arrays_are_read_as_numpy_sees_them():
    big = np.arange(H * 2 * W * 4, dtype=np.float32).reshape(H * 2, W, 4) / 1000
    view = big[::2]  # every other row: not contiguous
    np.testing.assert_array_equal(kelvo.Frame(view).rgba, view)


def test_read_refusals(tmp_path, sample_frame):
    with pytest.raises(FileNotFoundError):
        kelvo.read_frame(str(tmp_path / "none.exr"))
    (tmp_path / "bad.exr").write_bytes(b"not an image")
    with pytest.raises(ValueError, match="bad.exr"):
        kelvo.read_frame(str(tmp_path / "bad.exr"))
    with pytest.raises(ValueError, match="no-such"):
        kelvo.read_frame(str(sample_frame), channels={"Z": "no-such"})
    with pytest.raises(KeyError):
        kelvo.Frame(np.zeros((H, W, 4), np.float32))["depth"]
