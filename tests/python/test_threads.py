"""Independent trackers in parallel threads.

`lock` and `update` release the interpreter lock, so trackers in different threads run at the
same time. Nothing may be shared between them behind the caller's back (a static scratch buffer,
a shared random generator for the correlation filter's training jitter): each tracker must give
exactly the results it gives when it runs alone.
"""

import os
import threading

import numpy as np
import pytest

import orvane
from synthetic_frames import sky, with_blob

DT = 1.0 / 30.0
PROFILES = ["default", "adaptive", "correlation", "missile"]


def frames(n=45, seed=0):
    base = sky(120, 160, noise=2.0, seed=seed)
    out = []
    for i in range(n):
        grey = with_blob(base, 40.0 + 1.5 * i, 50.0 + 0.8 * i, 5)
        out.append(np.ascontiguousarray(np.stack([grey, grey, np.flipud(grey)], axis=2)))
    return out, (33, 43, 14, 14)


def summary(r):
    return (r.frame, r.state, r.reason, r.bbox, r.center, r.speed, r.hits, r.misses,
            r.target_score, r.target_candidate_score, r.confidence, r.suppressed,
            r.anchor_appearance, r.geometry_confidence, r.prediction_only)


def run_single(profile, seq, box):
    t = orvane.Tracker(profile)
    t.lock(seq[0], box)
    return [summary(t.update(f, DT)) for f in seq[1:]]


def run_multi(profile, seq, box):
    t = orvane.MultiTracker(profile)
    x, y, w, h = box
    t.lock(seq[0], [box, (x + 60, y + 30, w, h)])
    return [[summary(r) for r in t.update(f, DT)] for f in seq[1:]]


def in_threads(jobs):
    """Runs every job in its own thread, all released together; returns their results in order."""
    barrier = threading.Barrier(len(jobs))
    results = [None] * len(jobs)
    errors = []

    def work(i, job):
        try:
            barrier.wait()
            results[i] = job()
        except BaseException as e:  # re-raised below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i, j)) for i, j in enumerate(jobs)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    if errors:
        raise errors[0]
    return results


@pytest.mark.parametrize("copies", [2, 4])
def test_parallel_trackers_match_their_lone_runs(copies):
    seq, box = frames()
    alone = {p: run_single(p, seq, box) for p in PROFILES}
    jobs = [lambda p=p: run_single(p, seq, box) for p in PROFILES for _ in range(copies)]
    together = in_threads(jobs)
    for (p, _), got in zip([(p, c) for p in PROFILES for c in range(copies)], together):
        assert got == alone[p], p


def test_parallel_multi_trackers_match_their_lone_runs():
    seq, box = frames()
    alone = {p: run_multi(p, seq, box) for p in ("default", "adaptive")}
    jobs = [lambda p=p: run_multi(p, seq, box) for p in ("default", "adaptive") for _ in range(2)]
    jobs.append(lambda: run_single("correlation", seq, box))
    together = in_threads(jobs)
    assert together[0] == together[1] == alone["default"]
    assert together[2] == together[3] == alone["adaptive"]


@pytest.fixture
def restore_threads():
    yield
    orvane.set_num_threads(0)


def test_thread_count_is_set_read_back_and_refused_below_zero(restore_threads):
    orvane.set_num_threads(0)
    default = orvane.get_num_threads()
    assert default >= 1
    for n in (1, 3, 2):
        orvane.set_num_threads(n)
        assert orvane.get_num_threads() == n
    with pytest.raises(ValueError, match="^n must be >= 0$"):
        orvane.set_num_threads(-1)
    assert orvane.get_num_threads() == 2  # a refused call changes nothing
    orvane.set_num_threads(0)
    assert orvane.get_num_threads() == default


@pytest.mark.parametrize("profile", PROFILES)
def test_results_do_not_depend_on_the_thread_count(profile, restore_threads):
    seq, box = frames()
    # Every core, which the default gives only to large frames.
    orvane.set_num_threads(max(2, os.cpu_count() or 2))
    everywhere = run_single(profile, seq, box)
    orvane.set_num_threads(1)
    assert run_single(profile, seq, box) == everywhere


def test_default_thread_count_follows_the_frame_size(restore_threads):
    # One thread for frames under 1280 x 720, more for larger ones (when the machine has them),
    # unless the program fixed the count.
    orvane.set_num_threads(0)
    assert orvane.get_num_threads() == 1
    small = np.full((256, 320, 3), 180, np.uint8)
    large = np.full((720, 1280, 3), 180, np.uint8)
    t = orvane.Tracker("default")
    t.lock(small, (100, 100, 12, 12))
    t.update(small, DT)
    assert orvane.get_num_threads() == 1
    t.lock(large, (100, 100, 12, 12))
    t.update(large, DT)
    assert 1 < orvane.get_num_threads() <= 4 or os.cpu_count() == 1
    t.lock(small, (100, 100, 12, 12))
    assert orvane.get_num_threads() == 1
    orvane.set_num_threads(3)
    t.lock(large, (100, 100, 12, 12))
    t.update(small, DT)
    assert orvane.get_num_threads() == 3
