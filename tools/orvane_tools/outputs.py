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


def compose_hud(frame: np.ndarray, results: Sequence) -> np.ndarray:
    """Every target's HUD, in order, drawn straight onto one copy of the frame (a later HUD over
    an earlier one where they cross); a lost target shows as a dashed box at its last place."""
    canvas = np.array(frame, order="C", copy=True)
    for result in results:
        result.annotate(out=canvas)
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

    def mean_speed(self) -> float:
        """Pixels per second over the frames the target was not lost."""
        return float(np.mean(self.speeds)) if self.speeds else 0.0

    def line(self) -> str:
        return (
            f"target {self.target_id}: confirmed {self.confirmed}, tentative {self.tentative}, "
            f"lost {self.lost}, suppressed {self.suppressed}, mean speed "
            f"{self.mean_speed():.1f} px/s"
        )
