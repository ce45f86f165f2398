"""What orvane-track writes: rows of results (CSV, JSON Lines), the annotated video, the summary."""

from __future__ import annotations

import csv
import json
import os
from dataclasses import dataclass, field
from typing import IO, Optional, Sequence

import numpy as np

# Every field of a TrackResult, in the record's order, after the index of the frame in the input.
RESULT_FIELDS = (
    "frame",
    "lost",
    "id",
    "state",
    "cx",
    "cy",
    "bbox_x",
    "bbox_y",
    "bbox_w",
    "bbox_h",
    "hits",
    "misses",
    "target_score",
    "target_candidate_score",
    "confidence",
    "speed",
    "reason",
    "suppressed",
    "suppressed_by_id",
    "anchor_appearance",
    "interacting",
    "model_learning_suppressed",
    "geometry_update_suppressed",
    "geometry_ownership_constrained",
    "geometry_confidence",
    "prediction_only",
)
ROW_FIELDS = ("input_frame",) + RESULT_FIELDS

VIDEO_CODECS = {".mp4": "mp4v", ".m4v": "mp4v", ".mov": "mp4v", ".avi": "MJPG", ".mkv": "MJPG"}


class OutputError(Exception):
    """An output that cannot be written; the message is shown to the user as it stands."""


def check_output_path(path: str, force: bool) -> None:
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise OutputError(f"output folder does not exist: {folder}")
    if os.path.isdir(path):
        raise OutputError(f"output is a folder: {path}")
    if os.path.exists(path) and not force:
        raise OutputError(f"refusing to overwrite {path} (use --force)")


def _identity(path: str) -> tuple:
    """What two names of one file share: the resolved path, and the inode once the file exists."""
    resolved = os.path.realpath(path)
    try:
        stat = os.stat(resolved)
    except OSError:
        return (resolved,)
    return (stat.st_dev, stat.st_ino)


def check_output_paths(outputs: dict[str, str], inputs: Sequence[str], force: bool) -> None:
    """Refuses, before anything is opened, an output that is one of the input files or that
    another output also names; then checks each output on its own. `outputs` maps the option
    (for the message) to its path."""
    input_ids = {_identity(p) for p in inputs}
    seen: dict[tuple, str] = {}
    for option, path in outputs.items():
        identity = _identity(path)
        if identity in input_ids:
            raise OutputError(f"{option} {path} is the input; choose another file")
        if identity in seen:
            raise OutputError(f"{seen[identity]} and {option} name the same file: {path}")
        seen[identity] = option
    for path in outputs.values():
        check_output_path(path, force)


def result_row(input_frame: int, result) -> dict:
    row = {"input_frame": input_frame}
    for name in RESULT_FIELDS:
        row[name] = getattr(result, name)
    return row


class RowWriter:
    """One row per frame and target, to CSV and/or JSON Lines, flushed as it goes."""

    def __init__(self, csv_path: Optional[str], json_path: Optional[str]):
        self._csv_file: Optional[IO[str]] = None
        self._csv = None
        self._json_file: Optional[IO[str]] = None
        if csv_path:
            self._csv_file = open(csv_path, "w", newline="", encoding="utf-8")
            self._csv = csv.DictWriter(self._csv_file, fieldnames=ROW_FIELDS)
            self._csv.writeheader()
        if json_path:
            self._json_file = open(json_path, "w", encoding="utf-8")

    def write(self, input_frame: int, results: Sequence) -> None:
        for result in results:
            row = result_row(input_frame, result)
            if self._csv is not None:
                self._csv.writerow(row)
            if self._json_file is not None:
                self._json_file.write(json.dumps(row) + "\n")

    def close(self) -> None:
        for handle in (self._csv_file, self._json_file):
            if handle is not None:
                handle.close()


class VideoWriter:
    """The annotated video; the codec follows the file's extension. Frames go to a hidden file
    next to the target, which `close(keep=True)` renames into place and `close(keep=False)`
    removes, so a run that fails early leaves nothing behind and overwrites nothing."""

    def __init__(self, path: str, fps: float):
        import cv2  # noqa: PLC0415

        extension = os.path.splitext(path)[1].lower()
        if extension not in VIDEO_CODECS:
            known = ", ".join(sorted(VIDEO_CODECS))
            raise OutputError(f"unsupported video extension {extension or '(none)'}: use {known}")
        self._cv2 = cv2
        self._path = path
        folder, name = os.path.split(path)
        # The extension stays last: OpenCV picks the container by it.
        self._partial = os.path.join(folder, f".{name}.partial{os.path.splitext(name)[1]}")
        self._fourcc = cv2.VideoWriter_fourcc(*VIDEO_CODECS[extension])
        self._fps = fps
        self._writer = None

    def write(self, frame: np.ndarray) -> None:
        if frame.ndim == 2:
            frame = self._cv2.cvtColor(frame, self._cv2.COLOR_GRAY2BGR)
        elif frame.shape[2] == 4:
            frame = self._cv2.cvtColor(frame, self._cv2.COLOR_BGRA2BGR)
        if self._writer is None:
            height, width = frame.shape[:2]
            self._writer = self._cv2.VideoWriter(
                self._partial, self._fourcc, self._fps, (width, height))
            if not self._writer.isOpened():
                self._writer = None
                self._remove_partial()
                raise OutputError(f"cannot write video: {self._path}")
        self._writer.write(np.ascontiguousarray(frame))

    def close(self, keep: bool = True) -> None:
        if self._writer is None:
            return
        self._writer.release()
        self._writer = None
        if keep:
            os.replace(self._partial, self._path)
        else:
            self._remove_partial()

    def _remove_partial(self) -> None:
        try:
            os.remove(self._partial)
        except FileNotFoundError:
            pass


# What TrackResult.annotate() draws, as far as its extent goes: the box with corner ticks 2 px thick,
# a centre dot, crosshair lines from the box out to the frame's edges, the label "TGT-<id>" above
# the box (scale 0.38) and one line of numbers below it (scale 0.3, at most 63 characters). The
# regions below cover all of it with a margin, so that the pixels changed are looked for there
# only, not in the whole frame.
_HUD_MARGIN = 3
_HUD_LABEL_CHARS = "TG-0123456789"
_HUD_NUMBER_CHARS = "XY:0123456789x spd-inaf"
_HUD_NUMBERS_MAX = 63
_TRUNC_LIMIT = float(1 << 29)


def _trunc(value: float) -> int:
    """The overlay's float-to-pixel rule: toward zero, NaN as 0, clamped far outside any frame."""
    if value != value:
        return 0
    return int(min(max(value, -_TRUNC_LIMIT), _TRUNC_LIMIT))


def _text_extent(chars: str, scale: float, length: int) -> tuple[int, int, int]:
    """An upper bound on the width, the height above the baseline and the depth below it of
    `length` characters from `chars` in the overlay's font."""
    import cv2  # noqa: PLC0415

    widest = height = depth = 0
    for ch in chars:
        (w, h), baseline = cv2.getTextSize(ch, cv2.FONT_HERSHEY_SIMPLEX, scale, 1)
        widest, height, depth = max(widest, w), max(height, h), max(depth, baseline)
    return widest * length, height, depth


_text_extents: dict[str, tuple[tuple[int, int, int], tuple[int, int, int]]] = {}


Rect = tuple[int, int, int, int]  # rows r0:r1, columns c0:c1


def hud_regions(result, height: int, width: int) -> list[Rect]:
    """Rectangles (r0, r1, c0, c1), inside a frame of the given size, that hold every pixel
    result.annotate() may change. A lost result draws nothing."""
    if result.lost:
        return []
    if not _text_extents:
        _text_extents["label"] = _text_extent(_HUD_LABEL_CHARS, 0.38, len("TGT-") + 11)
        _text_extents["numbers"] = _text_extent(_HUD_NUMBER_CHARS, 0.3, _HUD_NUMBERS_MAX)
    label_w, label_h, _ = _text_extents["label"]
    numbers_w, _, numbers_depth = _text_extents["numbers"]
    m = _HUD_MARGIN
    x0, y0 = _trunc(result.bbox_x), _trunc(result.bbox_y)
    x1, y1 = _trunc(result.bbox_x + result.bbox_w), _trunc(result.bbox_y + result.bbox_h)
    cx, cy = int((x0 + x1) / 2), int((y0 + y1) / 2)
    label_baseline = max(y0 - 6, 10)
    top = min(y0, label_baseline - label_h) - m
    bottom = max(y1, y1 + 13 + numbers_depth) + m
    right = max(x1, x0 + 2 + max(label_w, numbers_w)) + m
    rects = (
        (top, bottom, x0 - m, right),  # box, ticks, dot and both texts
        (cy - m, cy + m, 0, width),  # horizontal crosshair
        (0, height, cx - m, cx + m),  # vertical crosshair
    )
    regions = []
    for r0, r1, c0, c1 in rects:
        r0, r1 = max(r0, 0), min(r1 + 1, height)
        c0, c1 = max(c0, 0), min(c1 + 1, width)
        if r0 < r1 and c0 < c1:
            regions.append((r0, r1, c0, c1))
    return regions


def _overlap(a: Rect, b: Rect) -> Optional[Rect]:
    r0, r1, c0, c1 = max(a[0], b[0]), min(a[1], b[1]), max(a[2], b[2]), min(a[3], b[3])
    return (r0, r1, c0, c1) if r0 < r1 and c0 < c1 else None


def _changed(src: np.ndarray, ref: np.ndarray) -> np.ndarray:
    """Where two images differ in any channel, as a mask that broadcasts over the channels.
    (Or-ing the channel planes is several times faster than any() over a last axis of 3.)"""
    differ = src != ref
    if differ.ndim == 2:
        return differ
    mask = differ[:, :, 0].copy()
    for c in range(1, differ.shape[2]):
        mask |= differ[:, :, c]
    return mask[:, :, None]


def compose_hud(frame: np.ndarray, results: Sequence) -> np.ndarray:
    """Every target's HUD on one copy of the frame: each result draws on its own copy, and the
    pixels it changed are carried over, later results over earlier ones.

    Only the regions a HUD can reach are looked at. A region is copied from the drawing as it
    stands, which is exact wherever no earlier target's region lies (what the drawing left alone
    equals the frame, and so the canvas, there); where one does, the canvas is put back and only
    the pixels this drawing changed are taken. One drawing is alive at a time: holding several
    frame-sized arrays makes the allocator hand memory back and fault it in again every frame."""
    canvas = np.array(frame, copy=True)
    height, width = frame.shape[:2]
    earlier: list[Rect] = []
    for result in results:
        regions = hud_regions(result, height, width)
        if not regions:
            continue
        drawn = result.annotate()
        for region in regions:
            shared = [o for e in earlier if (o := _overlap(region, e)) is not None]
            kept = [canvas[r0:r1, c0:c1].copy() for r0, r1, c0, c1 in shared]
            r0, r1, c0, c1 = region
            canvas[r0:r1, c0:c1] = drawn[r0:r1, c0:c1]
            for (r0, r1, c0, c1), patch in zip(shared, kept):
                canvas[r0:r1, c0:c1] = patch
            for r0, r1, c0, c1 in shared:
                src = drawn[r0:r1, c0:c1]
                np.copyto(canvas[r0:r1, c0:c1], src, where=_changed(src, frame[r0:r1, c0:c1]))
        earlier.extend(regions)
        del drawn
    return canvas


@dataclass
class TargetSummary:
    target_id: int
    confirmed: int = 0
    tentative: int = 0
    lost: int = 0
    suppressed: int = 0
    speeds: list = field(default_factory=list)

    def add(self, result) -> None:
        if result.suppressed:
            self.suppressed += 1
        if result.state == "confirmed":
            self.confirmed += 1
        elif result.state == "tentative":
            self.tentative += 1
        else:
            self.lost += 1
        if not result.lost:
            self.speeds.append(result.speed)

    def line(self) -> str:
        mean_speed = float(np.mean(self.speeds)) if self.speeds else 0.0
        return (
            f"target {self.target_id}: confirmed {self.confirmed}, tentative {self.tentative}, "
            f"lost {self.lost}, suppressed {self.suppressed}, mean speed {mean_speed:.1f} px/s"
        )
