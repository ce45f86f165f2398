"""What `orvane-track --out` adds per frame: the HUD of every target composed onto the frame, and
the frame encoded, against the encoder alone on the same frames.

The demo's scene (two birds and a drone, 1280 x 720, three targets) is tracked once; then, on the
same frames and results, three loops are timed, each several times; the fastest run counts, as
the least disturbed by other work on a shared machine:

- encoder: `VideoWriter.write` of the plain frame (mp4v, as --out writes .mp4);
- hud: `compose_hud` alone;
- out: `compose_hud` and the write of the composed frame, which is what --out does per frame.

For reference the whole-frame composition that compose_hud replaced is timed too. Then the
command itself runs on the demo clip with and without --out.

    .venv/bin/python bench/out_bench.py
    .venv/bin/python bench/out_bench.py --frames 300 --repeats 7

Goal: out - encoder <= 1 ms per target per frame at 1280 x 720.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

import orvane
from orvane_tools import scenes
from orvane_tools.outputs import VideoWriter, compose_hud
from orvane_tools.track import keep_freed_memory


def whole_frame_compose(frame, results):
    """The composition before: every result's drawing compared with the frame over all pixels."""
    canvas = frame.copy()
    for result in results:
        drawn = result.annotate()
        changed = drawn != frame
        if changed.ndim == 3:
            changed = changed.any(axis=2)
        canvas[changed] = drawn[changed]
    return canvas


def track(scene):
    frames = [np.ascontiguousarray(f) for f in scene]
    boxes = scene.initial_boxes()
    tracker = orvane.MultiTracker()
    tracker.lock(frames[0], boxes)
    dt = 1.0 / scene.fps
    return frames[1:], [tracker.update(f, dt) for f in frames[1:]]


def per_frame_ms(step, frames, results, repeats):
    times = []
    for _ in range(repeats):
        started = time.perf_counter()
        for frame, result in zip(frames, results):
            step(frame, result)
        times.append((time.perf_counter() - started) / len(frames) * 1e3)
    return min(times)


def timed_writer(folder, fps):
    path = os.path.join(folder, "bench.mp4")
    if os.path.exists(path):
        os.remove(path)
    return VideoWriter(path, fps)


def command_seconds(args, repeats):
    times = []
    for _ in range(repeats):
        started = time.perf_counter()
        subprocess.run([sys.executable, "-m", "orvane_tools.track", *args, "--quiet", "--force"],
                       check=True, capture_output=True)
        times.append(time.perf_counter() - started)
    return min(times)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=150)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    keep_freed_memory()  # as orvane-track does when it draws

    scene = scenes.generate(scenes.DEMO_SCENE, frames=args.frames + 1)
    frames, results = track(scene)
    targets = len(results[0])
    height, width = frames[0].shape[:2]
    print(f"{len(frames)} frames of {width} x {height}, {targets} targets, "
          f"fastest of {args.repeats} runs, ms per frame")

    with tempfile.TemporaryDirectory() as folder:
        rows = {}
        rows["hud (compose_hud)"] = per_frame_ms(lambda f, r: compose_hud(f, r), frames, results,
                                                 args.repeats)
        rows["hud, whole-frame compare (before)"] = per_frame_ms(
            lambda f, r: whole_frame_compose(f, r), frames, results, max(1, args.repeats // 2))
        encoder = []
        out = []
        for _ in range(args.repeats):
            writer = timed_writer(folder, scene.fps)
            encoder.append(per_frame_ms(lambda f, r: writer.write(f), frames, results, 1))
            writer.close()
            writer = timed_writer(folder, scene.fps)
            out.append(per_frame_ms(lambda f, r: writer.write(compose_hud(f, r)), frames, results, 1))
            writer.close()
        rows["encoder (write of the plain frame)"] = min(encoder)
        rows["out (compose_hud + write)"] = min(out)
        for name, ms in rows.items():
            print(f"  {name:<38} {ms:7.2f}")
        added = rows["out (compose_hud + write)"] - rows["encoder (write of the plain frame)"]
        print(f"  --out beyond the encoder: {added:.2f} ms per frame, "
              f"{added / targets:.2f} ms per target (goal: at most 1 ms per target)")

        clip = os.path.join(folder, "demo.mp4")
        writer = cv2.VideoWriter(clip, cv2.VideoWriter_fourcc(*"mp4v"), scene.fps, (width, height))
        for frame in scene:
            writer.write(frame)
        writer.release()
        command = [clip]
        for box in scene.initial_boxes():
            command += ["--bbox", ",".join(str(v) for v in box)]
        plain = command_seconds(command, max(1, args.repeats // 2))
        with_out = command_seconds(command + ["--out", os.path.join(folder, "t.mp4")],
                                   max(1, args.repeats // 2))
        print(f"orvane-track on the clip: {plain:.2f} s without --out, {with_out:.2f} s with it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
