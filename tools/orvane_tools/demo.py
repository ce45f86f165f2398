"""The demo: a generated clip of two crossing birds and a drone, tracked by orvane-track.

Writes into the output folder (default `out/`): `demo.mp4` (the clip), `demo_truth.csv` (its
ground truth), `demo_tracked.mp4` and `demo.csv` (what orvane-track made of it), `demo.png` (each
target's tracked path over the truth) and `demo_frame.png` (one annotated frame). Ends with the
per-target summary and the mean centre error against the truth.
"""

from __future__ import annotations

import argparse
import csv
import os
import sys
from typing import Optional, Sequence

import numpy as np

DEMO_FRAMES = 150
STILL_FRAME = 40


def _write_clip(scene, path: str) -> None:
    import cv2  # noqa: PLC0415

    writer = cv2.VideoWriter(path, cv2.VideoWriter_fourcc(*"mp4v"), scene.fps,
                             (scene.width, scene.height))
    if not writer.isOpened():
        raise RuntimeError(f"cannot write {path}")
    for frame in scene:
        writer.write(frame if frame.ndim == 3 else cv2.cvtColor(frame, cv2.COLOR_GRAY2BGR))
    writer.release()


def _write_truth(scene, path: str) -> None:
    with open(path, "w", newline="", encoding="utf-8") as handle:
        out = csv.writer(handle)
        out.writerow(["input_frame", "id", "present", "x", "y", "w", "h"])
        for index in range(len(scene)):
            for target in range(len(scene.target_names)):
                x, y, w, h = scene.boxes[index, target]
                out.writerow([index, target + 1, int(scene.present[index, target]), x, y, w, h])


def _tracked_centres(path: str) -> dict[int, dict[int, tuple[float, float, bool]]]:
    tracks: dict[int, dict[int, tuple[float, float, bool]]] = {}
    with open(path, newline="", encoding="utf-8") as handle:
        for row in csv.DictReader(handle):
            lost = row["lost"] == "true"
            tracks.setdefault(int(row["id"]), {})[int(row["input_frame"])] = (
                float(row["cx"]), float(row["cy"]), lost)
    return tracks


def _centre_errors(scene, tracks) -> dict[int, float]:
    errors = {}
    for target_id, track in tracks.items():
        distances = []
        for index, (cx, cy, lost) in track.items():
            if lost or not scene.present[index, target_id - 1]:
                continue
            x, y, w, h = scene.boxes[index, target_id - 1]
            distances.append(float(np.hypot(cx - (x + 0.5 * w), cy - (y + 0.5 * h))))
        errors[target_id] = float(np.mean(distances)) if distances else float("nan")
    return errors


def _plot(scene, tracks, path: str) -> None:
    import matplotlib  # noqa: PLC0415

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt  # noqa: PLC0415

    background = scene.frame(0)
    if background.ndim == 3:
        background = background[:, :, ::-1]
    figure, axes = plt.subplots(figsize=(10, 10 * scene.height / scene.width))
    axes.imshow(background, cmap="gray")
    for target in range(len(scene.target_names)):
        centres = scene.boxes[:, target, :2] + 0.5 * scene.boxes[:, target, 2:]
        axes.plot(centres[:, 0], centres[:, 1], "--", color="black", lw=1.0,
                  label="truth" if target == 0 else None)
    for target_id, track in sorted(tracks.items()):
        points = np.array([(cx, cy) for cx, cy, lost in track.values() if not lost])
        if len(points):
            axes.plot(points[:, 0], points[:, 1], lw=1.5, label=f"TGT-{target_id:02d}")
    axes.set_xlim(0, scene.width)
    axes.set_ylim(scene.height, 0)
    axes.set_axis_off()
    axes.legend(loc="lower right")
    figure.savefig(path, dpi=100, bbox_inches="tight")
    plt.close(figure)


def _boxes_at(path: str, index: int) -> list[tuple[float, float, float, float]]:
    with open(path, newline="", encoding="utf-8") as handle:
        return [tuple(float(row[k]) for k in ("bbox_x", "bbox_y", "bbox_w", "bbox_h"))
                for row in csv.DictReader(handle) if int(row["input_frame"]) == index]


def _still(tracked_video: str, index: int, boxes, path: str) -> None:
    """One annotated frame at full resolution, cropped to 16:9 round the targets with room for
    their labels (the id above, the numbers line right of the centre below), at least 640 x 360."""
    import cv2  # noqa: PLC0415

    capture = cv2.VideoCapture(tracked_video)
    frame = None
    for _ in range(index + 1):
        ok, frame = capture.read()
        if not ok:
            return
    capture.release()
    height, width = frame.shape[:2]
    # The labels' reach from a box at this frame size: the numbers line is the widest.
    unit = height / 720.0
    left, top, right, bottom = width, height, 0, 0
    for x, y, w, h in boxes:
        left = min(left, x - 40 * unit)
        top = min(top, y - 45 * unit)
        right = max(right, x + w / 2 + 360 * unit)
        bottom = max(bottom, y + h + 60 * unit)
    if right <= left:
        left, top, right, bottom = 0, 0, width, height
    crop_w = min(width, max(640, int(right - left), int((bottom - top) * 16 / 9)))
    crop_h = min(height, max(int(crop_w * 9 / 16), int(bottom - top)))
    x0 = int(min(max((left + right - crop_w) / 2, 0), width - crop_w))
    y0 = int(min(max((top + bottom - crop_h) / 2, 0), height - crop_h))
    cv2.imwrite(path, frame[y0:y0 + crop_h, x0:x0 + crop_w])


def main(argv: Optional[Sequence[str]] = None) -> int:
    from orvane_tools import scenes, track  # noqa: PLC0415

    parser = argparse.ArgumentParser(prog="orvane-demo", description=__doc__.splitlines()[0])
    parser.add_argument("--out", default="out", help="output folder (default: out)")
    args = parser.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    clip = os.path.join(args.out, "demo.mp4")
    tracked = os.path.join(args.out, "demo_tracked.mp4")
    rows = os.path.join(args.out, "demo.csv")

    scene = scenes.generate(scenes.DEMO_SCENE, frames=DEMO_FRAMES)
    print(f"demo clip: {scene.description}, {scene.width} x {scene.height}, {len(scene)} frames")
    _write_clip(scene, clip)
    _write_truth(scene, os.path.join(args.out, "demo_truth.csv"))

    command = [clip, "--out", tracked, "--csv", rows, "--force"]
    for box in scene.initial_boxes():
        command += ["--bbox", ",".join(str(v) for v in box)]
    print("orvane-track " + " ".join(command))
    code = track.main(command)
    if code != 0:
        return code

    tracks = _tracked_centres(rows)
    _plot(scene, tracks, os.path.join(args.out, "demo.png"))
    _still(tracked, STILL_FRAME, _boxes_at(rows, STILL_FRAME),
           os.path.join(args.out, "demo_frame.png"))
    for target_id, error in sorted(_centre_errors(scene, tracks).items()):
        print(f"target {target_id}: mean centre error {error:.2f} px against the truth")
    return 0


if __name__ == "__main__":
    sys.exit(main())
