"""Fixtures: the module from the build (KELVO_PYTHON_PATH), the kelvo program beside it
(KELVO_BINARY) and the sample frames it writes, made once per run."""
import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.environ.get("KELVO_PYTHON_PATH", os.path.join(os.path.dirname(__file__), "../../build/python")))

import kelvo  # noqa: E402

KELVO = os.environ.get("KELVO_BINARY", os.path.join(os.path.dirname(__file__), "../../build/bin/kelvo"))
SOURCE = os.environ.get("KELVO_SOURCE", os.path.join(os.path.dirname(__file__), "../.."))


def run_kelvo(*args, cwd=None):
    done = subprocess.run([KELVO, *args], cwd=cwd, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


@pytest.fixture(scope="session")
def samples(tmp_path_factory):
    """A folder holding frames/sample.0001.exr, .0002.exr and frames/scene.json."""
    root = tmp_path_factory.mktemp("samples")
    run_kelvo("sample", "-o", str(root / "frames") + "/", "-q")
    return root / "frames"


@pytest.fixture(scope="session")
def sample_frame(samples):
    return samples / "sample.0001.exr"
