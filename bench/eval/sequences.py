"""The sequences an evaluation runs on: generated scenes and recorded clips, behind one record."""

from __future__ import annotations

import re
from dataclasses import dataclass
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
    suite: str  # "synthetic" or "real"
    fps: float
    width: int
    height: int
    color: bool
    target_names: tuple[str, ...]
    boxes: np.ndarray
    present: np.ndarray
    frames: Callable[[], Iterator[np.ndarray]]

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

    def frames() -> Iterator[np.ndarray]:
        for path in files:
            image = cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
            if image is None:
                raise ValueError(f"{folder.name}: cannot read {path.name}")
            if image.ndim == 3 and image.shape[2] == 4:
                image = cv2.cvtColor(image, cv2.COLOR_BGRA2BGR)
            yield np.ascontiguousarray(image)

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
        frames=frames,
    )


def real_folders(root: Path) -> list[Path]:
    """Every sequence folder (one holding frames/ and groundtruth.txt) under root, by name."""
    root = Path(root)
    if not root.is_dir():
        return []
    return sorted(
        p for p in root.iterdir()
        if p.is_dir() and (p / "frames").is_dir() and (p / "groundtruth.txt").is_file()
    )
