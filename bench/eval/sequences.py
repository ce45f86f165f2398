"""The sequences an evaluation runs on: generated scenes and recorded clips, behind one record."""

from __future__ import annotations

import json
import re
from dataclasses import dataclass, replace
from pathlib import Path
from typing import Callable, Iterator

import cv2
import numpy as np

from orvane_tools import scenes
from orvane_tools.scenes import round_box

_FRAME_SUFFIXES = (".jpg", ".jpeg", ".png", ".bmp")


@dataclass
class Sequence:
    """Frames plus truth for one or more targets.

    boxes: (frames, targets, 4) float (x, y, w, h), nan where absent; present: (frames, targets).
    `frames()` yields uint8 arrays, grey (h, w) or BGR (h, w, 3), from the first frame on.
    """

    name: str
    suite: str  # the set it belongs to: "synthetic", "real", "real-multi", "sky" or "sky-extra"
    fps: float
    width: int
    height: int
    color: bool
    target_names: tuple[str, ...]
    boxes: np.ndarray
    present: np.ndarray
    frames: Callable[[], Iterator[np.ndarray]] | None
    sensor: str = ""  # "IR" or "V" where the set says
    category: str = ""  # the target's class where the set says: airplane, bird, ...
    part: str = ""  # "tune" or "check" for a clip of a split set (see split.py)

    @property
    def num_frames(self) -> int:
        return int(self.boxes.shape[0])

    @property
    def num_targets(self) -> int:
        return int(self.boxes.shape[1])

    def initial_boxes(self) -> list[tuple[int, int, int, int]]:
        """The seeding boxes: the first frame's truth rounded to whole pixels, the same for
        every tracker."""
        return [round_box(b) for b in self.boxes[0]]

    def truth_only(self) -> "Sequence":
        """The same record without its frame source, small enough to send between processes."""
        return replace(self, frames=None)

    def truncated(self, count: int) -> "Sequence":
        return replace(self, boxes=self.boxes[:count], present=self.present[:count])


def synthetic(name: str, frames: int | None = None,
              size: tuple[int, int] | None = None) -> Sequence:
    scene = scenes.generate(name, frames=frames, size=size)
    return Sequence(
        name=scene.name,
        suite="synthetic",
        fps=scene.fps,
        width=scene.width,
        height=scene.height,
        color=scene.color,
        target_names=scene.target_names,
        boxes=scene.boxes,
        present=scene.present,
        frames=scene.frames,
    )


def read_groundtruth(path: Path) -> np.ndarray:
    """`x,y,w,h` per line; `nan` fields mark an absent target."""
    rows = []
    for line in path.read_text().splitlines():
        line = line.strip()
        if not line:
            continue
        fields = [f for f in re.split(r"[,\s]+", line) if f]
        rows.append([float(f) for f in fields[:4]])
    return np.asarray(rows, float).reshape(-1, 4)


def _frame_rate(folder: Path) -> float:
    readme = folder / "README.md"
    if readme.exists():
        match = re.search(r"frame rate\s*\|\s*([0-9.]+)\s*fps", readme.read_text(), re.I)
        if match:
            return float(match.group(1))
    return 30.0  # unstated rates are taken as ordinary video


def real(folder: Path) -> Sequence:
    """A recorded clip: `frames/` in name order and `groundtruth.txt` with one box per frame.

    Frames before the first labelled one are dropped, so that every tracker starts on the
    target. Grey images stay grey.
    """
    folder = Path(folder)
    files = sorted(p for p in (folder / "frames").iterdir() if p.suffix.lower() in _FRAME_SUFFIXES)
    truth = read_groundtruth(folder / "groundtruth.txt")
    count = min(len(files), len(truth))
    files, truth = files[:count], truth[:count]
    present = np.all(np.isfinite(truth), axis=1) & (truth[:, 2] > 0) & (truth[:, 3] > 0)
    if not present.any():
        raise ValueError(f"{folder.name}: no labelled frame")
    first = int(np.flatnonzero(present)[0])
    files, truth, present = files[first:], truth[first:], present[first:]
    truth = np.where(present[:, None], truth, np.nan)
    probe = cv2.imread(str(files[0]), cv2.IMREAD_UNCHANGED)
    if probe is None:
        raise ValueError(f"{folder.name}: cannot read {files[0].name}")

    return Sequence(
        name=folder.name,
        suite="real",
        fps=_frame_rate(folder),
        width=int(probe.shape[1]),
        height=int(probe.shape[0]),
        color=probe.ndim == 3,
        target_names=("target",),
        boxes=truth[:, None, :],
        present=present[:, None],
        frames=_image_frames(files, folder.name),
    )


def _image_frames(files: list[Path], name: str) -> Callable[[], Iterator[np.ndarray]]:
    def frames() -> Iterator[np.ndarray]:
        for path in files:
            image = cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
            if image is None:
                raise ValueError(f"{name}: cannot read {path.name}")
            if image.ndim == 3 and image.shape[2] == 4:
                image = cv2.cvtColor(image, cv2.COLOR_BGRA2BGR)
            yield np.ascontiguousarray(image)

    return frames


def real_folders(root: Path) -> list[Path]:
    """Every sequence folder (one holding frames/ and groundtruth.txt) under root, by name."""
    root = Path(root)
    if not root.is_dir():
        return []
    return sorted(
        p for p in root.iterdir()
        if p.is_dir() and (p / "frames").is_dir() and (p / "groundtruth.txt").is_file()
    )


def present_boxes(truth: np.ndarray) -> np.ndarray:
    """Which boxes are labelled: finite, with a positive width and height."""
    with np.errstate(invalid="ignore"):
        return np.all(np.isfinite(truth), axis=-1) & (truth[..., 2] > 0) & (truth[..., 3] > 0)


def video_properties(video: Path, name: str) -> tuple[int, float, int, int]:
    """The frame count, rate (30 when the file gives none), width and height of a video file."""
    capture = cv2.VideoCapture(str(video))
    if not capture.isOpened():
        raise ValueError(f"{name}: cannot open {video.name}")
    frame_count = int(capture.get(cv2.CAP_PROP_FRAME_COUNT))
    fps = float(capture.get(cv2.CAP_PROP_FPS)) or 30.0
    width = int(capture.get(cv2.CAP_PROP_FRAME_WIDTH))
    height = int(capture.get(cv2.CAP_PROP_FRAME_HEIGHT))
    capture.release()
    return frame_count, fps, width, height


def _video_frames(path: Path, skip: int, count: int) -> Callable[[], Iterator[np.ndarray]]:
    """Frames skip .. skip+count-1 of a video file, decoded by OpenCV in order."""

    def frames() -> Iterator[np.ndarray]:
        capture = cv2.VideoCapture(str(path))
        if not capture.isOpened():
            raise ValueError(f"cannot open {path}")
        try:
            for index in range(skip + count):
                ok, image = capture.read()
                if not ok:
                    return
                if index >= skip:
                    yield np.ascontiguousarray(image)
        finally:
            capture.release()

    return frames


def sky_clips(root: Path) -> list[dict]:
    """The clip records of a sky set (`clips.json`) whose folders hold a video and its truth,
    in name order."""
    root = Path(root)
    listing = root / "clips.json"
    if not listing.is_file():
        return []
    records = json.loads(listing.read_text())
    return sorted((r for r in records
                   if (root / r["clip"] / "source.mp4").is_file()
                   and (root / r["clip"] / "groundtruth.txt").is_file()),
                  key=lambda r: r["clip"])


def sky(folder: Path, sensor: str = "", category: str = "", suite: str = "sky",
        part: str = "") -> Sequence:
    """A clip of the sky set: `source.mp4` plus `groundtruth.txt` with one line per decoded frame.

    The track starts on the first labelled frame; frames before it are not decoded into the run.
    """
    folder = Path(folder)
    video = folder / "source.mp4"
    truth = read_groundtruth(folder / "groundtruth.txt")
    frame_count, fps, width, height = video_properties(video, folder.name)
    if frame_count > 0:
        truth = truth[:frame_count]
    present = present_boxes(truth)
    if not present.any():
        raise ValueError(f"{folder.name}: no labelled frame")
    first = int(np.flatnonzero(present)[0])
    truth, present = truth[first:], present[first:]
    truth = np.where(present[:, None], truth, np.nan)
    return Sequence(
        name=folder.name,
        suite=suite,
        fps=fps,
        width=width,
        height=height,
        color=True,  # OpenCV decodes every clip, thermal ones too, to BGR
        target_names=("target",),
        boxes=truth[:, None, :],
        present=present[:, None],
        frames=_video_frames(video, first, len(truth)),
        sensor=sensor,
        category=category.lower(),
        part=part,
    )


def read_tracks_from_lines(lines: list[str], frame_count: int, first_frame: int = 0
                           ) -> tuple[list[int], np.ndarray]:
    """`frame,track,x,y,w,h` lines as (track ids, (frames, tracks, 4) with nan where unlabelled).

    `first_frame` is the number the file gives the first frame (0 or 1).
    """
    rows = []
    for line in lines:
        fields = [f for f in re.split(r"[,\s]+", line.strip()) if f]
        if len(fields) >= 6:
            rows.append([float(f) for f in fields[:6]])
    ids = sorted({int(r[1]) for r in rows})
    boxes = np.full((frame_count, len(ids), 4), np.nan)
    for frame, track, *box in rows:
        index = int(frame) - first_frame
        if 0 <= index < frame_count:
            boxes[index, ids.index(int(track))] = box
    return ids, boxes


def read_all_boxes(path: Path, frame_count: int) -> tuple[list[int], np.ndarray]:
    """`frame,track,x,y,w,h` lines (frames from 1) as (track ids, (frames, tracks, 4))."""
    return read_tracks_from_lines(Path(path).read_text().splitlines(), frame_count, first_frame=1)


def real_multi(folder: Path) -> Sequence | None:
    """Every labelled track of a recorded clip with `all_boxes.txt`, as one multi-target sequence.

    It starts on the first frame where two or more tracks are labelled and follows the tracks
    labelled there; None when no frame has two.
    """
    single = real(folder)  # for the frame files, rate and size
    folder = Path(folder)
    files = sorted(p for p in (folder / "frames").iterdir() if p.suffix.lower() in _FRAME_SUFFIXES)
    ids, boxes = read_all_boxes(folder / "all_boxes.txt", len(files))
    present = present_boxes(boxes)
    together = np.flatnonzero(present.sum(axis=1) >= 2)
    if together.size == 0:
        return None
    first = int(together[0])
    kept = np.flatnonzero(present[first])
    boxes, present = boxes[first:, kept], present[first:, kept]
    files = files[first:]
    return Sequence(
        name=folder.name,
        suite="real-multi",
        fps=single.fps,
        width=single.width,
        height=single.height,
        color=single.color,
        target_names=tuple(f"track{ids[k]}" for k in kept),
        boxes=np.where(present[..., None], boxes, np.nan),
        present=present,
        frames=_image_frames(files, folder.name),
    )


def multi_folders(root: Path) -> list[Path]:
    """The recorded sequences that label every object (`all_boxes.txt`), by name."""
    return [p for p in real_folders(root) if (p / "all_boxes.txt").is_file()]
