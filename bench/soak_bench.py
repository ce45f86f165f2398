"""A long run: 20 000 frames of tracking, losing and re-finding, with resident memory watched.

One `Tracker` (and, with --multi, one `MultiTracker` on two targets beside it) follows a target
that drifts across a noisy sky, vanishes for a while (long enough for the engine to go into its
lost mode and search the whole sky) and comes back elsewhere, over and over; now and then the
frame switches between BGR and grey, a result is annotated and the tracker is locked again.
Resident memory is read from /proc at the start (after a warm-up that lets the engine allocate
its scratch images) and every few thousand frames.

    .venv/bin/python bench/soak_bench.py
    .venv/bin/python bench/soak_bench.py --frames 100000 --multi

Goal: no growth beyond noise between the start and the end.
"""

from __future__ import annotations

import argparse
import collections
import os
import sys
import time

import numpy as np

import orvane

DT = 1.0 / 30.0
PAGE = os.sysconf("SC_PAGE_SIZE")


def rss_mib() -> float:
    with open("/proc/self/statm", encoding="ascii") as f:
        return int(f.read().split()[1]) * PAGE / 2**20


class Sky:
    """Frames of one or two blobs on a noisy sky, drawn from a few pre-made backgrounds."""

    def __init__(self, width: int, height: int, seed: int = 11):
        rng = np.random.default_rng(seed)
        rows = np.linspace(165, 205, height)[:, None]
        self.backgrounds = [
            np.clip(np.rint(np.repeat(rows, width, axis=1) + rng.normal(0, 2.0, (height, width))),
                    0, 255).astype(np.uint8)
            for _ in range(8)
        ]
        self.width, self.height = width, height
        self.rng = rng

    def frame(self, i: int, centers, colour: bool, radius: float = 6.0) -> np.ndarray:
        img = self.backgrounds[i % len(self.backgrounds)].copy()
        for c in centers:
            if c is None:
                continue
            x0, x1 = int(max(c[0] - radius - 1, 0)), int(min(c[0] + radius + 2, self.width))
            y0, y1 = int(max(c[1] - radius - 1, 0)), int(min(c[1] + radius + 2, self.height))
            if x1 <= x0 or y1 <= y0:
                continue
            yy, xx = np.mgrid[y0:y1, x0:x1]
            patch = img[y0:y1, x0:x1]
            patch[(xx + 0.5 - c[0]) ** 2 + (yy + 0.5 - c[1]) ** 2 <= radius**2] = 55
        return np.ascontiguousarray(np.stack([img] * 3, axis=2)) if colour else img


def box_around(c, radius: float = 6.0):
    return (int(c[0] - radius) - 2, int(c[1] - radius) - 2, int(2 * radius) + 4, int(2 * radius) + 4)


def path(i: int, width: int, height: int, phase: float = 0.0):
    """The target's centre in frame i, or None while it is hidden. Every 400 frames it hides for
    60 frames and comes back on another part of its path."""
    cycle, k = divmod(i, 400)
    if k >= 340:
        return None
    t = k + 97 * cycle + phase
    x = width * (0.5 + 0.35 * np.sin(t / 70.0))
    y = height * (0.5 + 0.3 * np.sin(t / 45.0 + 1.0))
    return (float(x), float(y))


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", type=int, default=20000)
    parser.add_argument("--warmup", type=int, default=2000,
                        help="frames before the first reading (every kind of frame and a re-lock)")
    parser.add_argument("--every", type=int, default=2000, help="frames between readings")
    parser.add_argument("--profile", default="default")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("--multi", action="store_true", help="also run a two-target MultiTracker")
    args = parser.parse_args(argv)

    sky = Sky(args.width, args.height)
    w, h = args.width, args.height
    single = orvane.Tracker(args.profile)
    multi = orvane.MultiTracker(args.profile) if args.multi else None
    states = collections.Counter()
    reasons = collections.Counter()
    refound = 0
    was_lost = False
    readings = []
    start_rss = None
    clock = time.perf_counter()

    def lock(i, colour):
        c = path(i, w, h)
        frame = sky.frame(i, [c], colour)
        single.lock(frame, box_around(c))
        if multi is not None:
            c2 = path(i, w, h, phase=150.0)
            multi.lock(sky.frame(i, [c, c2], colour), [box_around(c), box_around(c2)])

    lock(0, True)
    for i in range(1, args.frames + args.warmup + 1):
        colour = (i // 500) % 3 != 2  # a stretch of grey frames now and then
        c = path(i, w, h)
        frame = sky.frame(i, [c], colour)
        r = single.update(frame, DT)
        states[r.state] += 1
        reasons[r.reason] += 1
        if was_lost and not r.lost:
            refound += 1
        was_lost = r.lost
        if i % 97 == 0:
            r.annotate()
        if multi is not None:
            c2 = path(i, w, h, phase=150.0)
            for m in multi.update(sky.frame(i, [c, c2], colour), DT):
                states["multi " + m.state] += 1
        if i % 1700 == 0 and c is not None:
            lock(i, colour)
        if i == args.warmup:
            start_rss = rss_mib()
            readings.append((0, start_rss))
        elif i > args.warmup and (i - args.warmup) % args.every == 0:
            readings.append((i - args.warmup, rss_mib()))
    elapsed = time.perf_counter() - clock

    end_rss = readings[-1][1]
    print(f"orvane.Tracker('{args.profile}'){' + MultiTracker (2 targets)' if multi else ''}, "
          f"{w}x{h}, {args.frames} frames after {args.warmup} warm-up frames, {elapsed:.1f} s")
    print("states: " + ", ".join(f"{k} {v}" for k, v in sorted(states.items())))
    print(f"re-found after lost: {refound} times; most common reasons: "
          + ", ".join(f"{k} {v}" for k, v in reasons.most_common(6)))
    print("resident memory (MiB) by frame: "
          + ", ".join(f"{n}: {mib:.1f}" for n, mib in readings))
    growth = end_rss - start_rss
    print(f"start {start_rss:.1f} MiB, end {end_rss:.1f} MiB, growth {growth:+.2f} MiB "
          f"({growth * 1024 / max(args.frames, 1) * 1000:+.1f} KiB per 1000 frames)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
