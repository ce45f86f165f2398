"""Throughput of N independent trackers in N Python threads, against one tracker in one thread.

`Tracker.update` releases the interpreter lock for the grey conversion and all engine work, so
independent trackers in different threads should run in parallel. Every thread owns one tracker
and steps it through the same pre-drawn frames (shared read-only); the clock runs from a barrier
that releases all threads at once until the last one is done.

    .venv/bin/python bench/threads_bench.py              # pinned to 2 cores, N = 1, 2, 4
    .venv/bin/python bench/threads_bench.py --cores 0    # no pinning
    .venv/bin/python bench/threads_bench.py --profile adaptive --frames 400 --repeats 5

Goal: 2 threads give at least 1.7x the single-thread throughput on 2 cores.
"""

from __future__ import annotations

import argparse
import ctypes
import json
import os
import sys
import threading
import time

import numpy as np

import orvane

DT = 1.0 / 30.0


def make_frames(count: int, width: int, height: int, colour: bool, seed: int = 3):
    """A noisy sky with one dark blob that drifts across it, and the lock box of frame 0."""
    rng = np.random.default_rng(seed)
    rows = np.linspace(170, 200, height)[:, None]
    base = np.repeat(rows, width, axis=1)
    yy, xx = np.mgrid[0:height, 0:width]
    frames = []
    radius = 7.0
    for i in range(count):
        span = width * 0.6
        travel = (2.5 * i) % (2 * span)
        cx = width * 0.2 + (travel if travel <= span else 2 * span - travel)
        cy = height * 0.5 + 30.0 * np.sin(i / 25.0)
        img = base + rng.normal(0.0, 2.0, base.shape)
        img[(xx + 0.5 - cx) ** 2 + (yy + 0.5 - cy) ** 2 <= radius**2] = 60.0
        grey = np.clip(np.rint(img), 0, 255).astype(np.uint8)
        frames.append(np.ascontiguousarray(np.stack([grey] * 3, axis=2)) if colour else grey)
    cx0, cy0 = width * 0.2, height * 0.5
    box = (int(cx0 - radius) - 2, int(cy0 - radius) - 2, int(2 * radius) + 4, int(2 * radius) + 4)
    return frames, box


def set_opencv_threads(n: int) -> None:
    """cv::setNumThreads on the OpenCV that the module links (not the one of the cv2 wheel):
    0 runs every OpenCV call on the caller's thread."""
    core = ctypes.CDLL("libopencv_core.so.406")
    core._ZN2cv13setNumThreadsEi.argtypes = [ctypes.c_int]
    core._ZN2cv13setNumThreadsEi(n)


def run_threads(n: int, profile: str, frames, box, passes: int) -> float:
    """Seconds for n threads to each push `passes` rounds of all frames through their tracker."""
    trackers = []
    for _ in range(n):
        t = orvane.Tracker(profile)
        t.lock(frames[0], box)
        trackers.append(t)
    barrier = threading.Barrier(n + 1)
    errors = []

    def work(tracker):
        try:
            barrier.wait()
            for _ in range(passes):
                for f in frames:
                    tracker.update(f, DT)
        except BaseException as e:  # reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=work, args=(t,)) for t in trackers]
    for th in threads:
        th.start()
    barrier.wait()
    start = time.perf_counter()
    for th in threads:
        th.join()
    elapsed = time.perf_counter() - start
    if errors:
        raise errors[0]
    return elapsed


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--threads", default="1,2,4", help="thread counts, comma-separated")
    parser.add_argument("--cores", type=int, default=2,
                        help="pin the process to this many cores (0: no pinning)")
    parser.add_argument("--profile", default="default")
    parser.add_argument("--frames", type=int, default=240, help="frames per pass")
    parser.add_argument("--passes", type=int, default=6, help="passes over the frames per thread")
    parser.add_argument("--repeats", type=int, default=5, help="timed runs per N (best kept)")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("--grey", action="store_true", help="grey frames instead of BGR")
    parser.add_argument("--opencv-threads", type=int, default=None,
                        help="cv::setNumThreads for the module's OpenCV (0: no worker threads); "
                        "default: OpenCV's own choice")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args(argv)

    available = sorted(os.sched_getaffinity(0))
    if args.cores > 0:
        if args.cores > len(available):
            print(f"only {len(available)} cores available", file=sys.stderr)
            return 2
        os.sched_setaffinity(0, available[: args.cores])
    cores = len(os.sched_getaffinity(0))

    if args.opencv_threads is not None:
        set_opencv_threads(args.opencv_threads)
    frames, box = make_frames(args.frames, args.width, args.height, colour=not args.grey)
    counts = [int(c) for c in args.threads.split(",")]
    run_threads(1, args.profile, frames[:30], box, 1)  # warm-up: first allocations, page faults

    # Repeats are interleaved over the thread counts, and the best run of each is kept, so that a
    # burst of load from elsewhere on the machine does not land on one count only.
    best = {n: float("inf") for n in counts}
    for _ in range(args.repeats):
        for n in counts:
            best[n] = min(best[n], run_threads(n, args.profile, frames, box, args.passes))
    rows = []
    for n in counts:
        rows.append({"threads": n, "seconds": best[n],
                     "frames_per_second": n * args.passes * len(frames) / best[n]})
    base = next((r["frames_per_second"] for r in rows if r["threads"] == 1), None)
    for r in rows:
        r["speedup"] = r["frames_per_second"] / base if base else float("nan")

    kind = "grey" if args.grey else "BGR"
    workers = "default" if args.opencv_threads is None else args.opencv_threads
    print(f"orvane.Tracker('{args.profile}'), {args.width}x{args.height} {kind}, "
          f"OpenCV threads {workers}, "
          f"{args.passes}x{len(frames)} frames per thread, {cores} core(s), "
          f"best of {args.repeats}")
    print(f"{'threads':>7}  {'frames/s':>10}  {'speedup':>7}  {'per frame':>10}")
    for r in rows:
        print(f"{r['threads']:>7}  {r['frames_per_second']:>10.1f}  {r['speedup']:>6.2f}x  "
              f"{1e3 / r['frames_per_second'] * r['threads']:>8.3f}ms")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"profile": args.profile, "cores": cores, "rows": rows}, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
