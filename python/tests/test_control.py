"""While a render works: the progress callback and its stop, Ctrl+C, and other Python threads
running (the GIL is released)."""
import os
import signal
import threading

import numpy as np
import pytest

import kelvo


@pytest.fixture(scope="module")
def big_frame():
    rng = np.random.default_rng(2)
    rgba = rng.random((1080, 1920, 4), dtype=np.float32)
    rgba[..., 3] = 1
    return kelvo.Frame(rgba, depth=rng.random((1080, 1920), dtype=np.float32) * 5 + 1)


def slow_queue():
    focus = kelvo.Settings("focus")
    focus["Mode"] = "Radial Blur"
    return ["glow", ("focus", focus), "hilight"]


def test_progress_reports_the_whole_queue(big_frame):
    calls = []
    kelvo.render(big_frame, slow_queue(), progress=lambda done, total: calls.append((done, total)))
    assert calls and all(total == calls[0][1] for _, total in calls)
    done = [d for d, _ in calls]
    assert done == sorted(done) and 0 < done[-1] <= calls[0][1]
    assert len(set(done)) > 3


@pytest.mark.parametrize("answer, error", [(False, InterruptedError), (ZeroDivisionError, ZeroDivisionError)])
def test_progress_stops_the_render(big_frame, answer, error):
    calls = []

    def progress(done, total):
        calls.append(done)
        if answer is False:
            return False
        raise answer()

    before = big_frame.rgba
    with pytest.raises(error):
        kelvo.render(big_frame, slow_queue(), progress=progress, inplace=False)
    assert len(calls) == 1
    np.testing.assert_array_equal(big_frame.rgba, before)


def test_ctrl_c_stops_the_render(big_frame):
    calls = []

    def progress(done, total):
        # A Ctrl+C from another thread as the render reports its start; the render goes on
        # reporting until it sees it.
        if not calls:
            threading.Thread(target=os.kill, args=(os.getpid(), signal.SIGINT)).start()
        calls.append(done)

    with pytest.raises(KeyboardInterrupt):
        kelvo.render(big_frame, slow_queue(), progress=progress)
    assert len(calls) < 500  # of the 1000 reports a whole render makes


def test_other_threads_run_during_a_render(big_frame):
    count = 0
    stop = threading.Event()

    def spin():
        nonlocal count
        while not stop.is_set():
            count += 1

    t = threading.Thread(target=spin)
    t.start()
    seen = []
    try:
        # Sampled from inside the render (the callback holds the GIL briefly): the counter moves
        # between two reports only if the render let go of the GIL.
        kelvo.render(big_frame, slow_queue(), progress=lambda d, n: seen.append(count))
    finally:
        stop.set()
        t.join()
    assert seen[-1] - seen[0] > 1000
