"""What orvane-track writes: rows of results (CSV, JSON Lines), the annotated video, the summary."""

from __future__ import annotations

import csv
import json
import math
import os
from dataclasses import dataclass, field
from typing import IO, Optional, Sequence

import numpy as np

import orvane

# Every field of a TrackResult, in the record's order (as the module lists them), after the index
# of the frame in the input.
RESULT_FIELDS = orvane.TrackResult._fields
ROW_FIELDS = ("input_frame",) + RESULT_FIELDS

VIDEO_CODECS = {".mp4": "mp4v", ".m4v": "mp4v", ".mov": "mp4v", ".avi": "MJPG", ".mkv": "MJPG"}


class OutputError(Exception):
    """An output that cannot be written; the message is shown to the user as it stands."""


def _file_in_the_way(folder: str) -> str | None:
    """The regular file that stands where `folder` or one of its parents should be, if any."""
    while True:
        if os.path.exists(folder):
            return None if os.path.isdir(folder) else folder
        parent = os.path.dirname(folder)
        if parent == folder:
            return None
        folder = parent


def check_folder_writable(folder: str, what: str) -> None:
    """Refuses a folder, or the existing folder it would be made in, that cannot be written.
    `what` names it in the message."""
    existing = os.path.abspath(folder)
    while not os.path.exists(existing):
        existing = os.path.dirname(existing)
    if not os.path.isdir(existing):
        raise OutputError(f"cannot write {what}: {existing} is a file, not a folder")
    if not os.access(existing, os.W_OK | os.X_OK):
        raise OutputError(f"cannot write {what}: no permission to write in {existing}")


def check_output_path(path: str, force: bool) -> None:
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        in_the_way = _file_in_the_way(folder)
        if in_the_way is not None:
            raise OutputError(f"cannot write {path}: {in_the_way} is a file, not a folder")
        raise OutputError(f"output folder does not exist: {folder}")
    if os.path.isdir(path):
        raise OutputError(f"output is a folder: {path}")
    if os.path.exists(path) and not force:
        raise OutputError(f"refusing to overwrite {path} (use --force)")
    # The rows are written in place and the video renamed into place: the folder must take both.
    check_folder_writable(folder, path)
    if os.path.exists(path) and not os.access(path, os.W_OK):
        raise OutputError(f"cannot write {path}: the file is read-only")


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


DECIMALS = 4  # of every number with a fraction in the rows: a ten-thousandth of a pixel


def _value(value):
    """A field as the rows hold it; numbers with a fraction to DECIMALS places, and one that is
    not finite as missing (null in JSON, empty in CSV)."""
    if isinstance(value, float):
        return round(value, DECIMALS) + 0.0 if math.isfinite(value) else None  # no -0.0
    return value


def result_row(input_frame: int, result) -> dict:
    row = {"input_frame": input_frame}
    for name in RESULT_FIELDS:
        row[name] = _value(getattr(result, name))
    return row


def _csv_value(value):
    # Booleans as JSON spells them, which spreadsheets and pandas read as booleans too.
    if isinstance(value, bool):
        return "true" if value else "false"
    return "" if value is None else value


def _open_for_writing(path: str, newline: Optional[str] = None) -> IO[str]:
    try:
        return open(path, "w", newline=newline, encoding="utf-8")
    except OSError as exc:
        raise OutputError(f"cannot write {path}: {exc.strerror or exc}") from None


def _remove(path: str) -> None:
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


class RowWriter:
    """One row per frame and target, to CSV and/or JSON Lines, flushed as it goes."""

    def __init__(self, csv_path: Optional[str], json_path: Optional[str]):
        """Opens both files or neither: one that cannot be opened is an OutputError, and the
        other is not left behind."""
        self._csv_file: Optional[IO[str]] = None
        self._csv = None
        self._json_file: Optional[IO[str]] = None
        opened: list[str] = []
        try:
            if csv_path:
                self._csv_file = _open_for_writing(csv_path, newline="")
                opened.append(csv_path)
                self._csv = csv.DictWriter(self._csv_file, fieldnames=ROW_FIELDS)
                self._csv.writeheader()
            if json_path:
                self._json_file = _open_for_writing(json_path)
                opened.append(json_path)
        except BaseException:
            self.close()
            for path in opened:
                _remove(path)
            raise

    def write(self, input_frame: int, results: Sequence) -> None:
        for result in results:
            row = result_row(input_frame, result)
            if self._csv is not None:
                self._csv.writerow({k: _csv_value(v) for k, v in row.items()})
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
    """Every target's HUD drawn onto one copy of the frame: tracked targets on top, a lost one a
    dashed box at its last place, a suppressed duplicate a small ring under the target that owns
    the object; labels placed apart."""
    return orvane.annotate_all(frame, list(results))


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
