"""The example of docs/python.md runs as written beside the sample frames."""
import os
import re

from conftest import SOURCE


def test_python_doc_example_runs(samples, tmp_path, monkeypatch):
    text = open(os.path.join(SOURCE, "docs", "python.md"), encoding="utf-8").read()
    code = re.search(r"```python\n(.*?)```", text, re.S).group(1)
    os.symlink(samples, tmp_path / "frames")
    monkeypatch.chdir(tmp_path)
    exec(compile(code, "docs/python.md", "exec"), {})
    assert (tmp_path / "review.0001.exr").stat().st_size > 0
