"""What the tracking loop and the page share: the phase of the run, the user's commands, the
latest frame and what was measured on it.

The loop owns the frames and the trackers; the server only reads snapshots and posts commands.
One condition guards everything, held for a few field copies at a time, so the loop never waits
for the page: the page takes the newest frame when it is ready for one, and the frames it did
not take are simply replaced.
"""

from __future__ import annotations

import collections
import math
import threading
import time
from dataclasses import dataclass
from typing import Any, Optional, Sequence

import numpy as np

from orvane_tools import tracking

HISTORY = 300  # confidences kept per target for the page's plot
MAX_TARGETS = 64
SPEEDS = (0.0, 2.0, 1.0, 0.5, 0.25)  # 0 = as fast as the tracker goes
REAL_TIME = 1.0  # a file plays at its own rate until the user chooses another speed
RATE_WINDOW = 30  # frames over which the processing rate is measured
WAIT_SLICE = 0.2  # seconds; the loop wakes this often while it waits, so Ctrl-C is prompt

Box = tuple[int, int, int, int]


class Stopped(tracking.Stopped):
    """The user stopped the run from the page."""


@dataclass
class Shown:
    """The frame on display: raw while boxes are drawn, annotated while tracking."""

    version: int
    index: int
    frame: np.ndarray
    results: Sequence[Any]
    canvas: Optional[np.ndarray]


def parse_boxes(value: Any, width: int, height: int) -> list[Box]:
    """The boxes the page sent, checked; raises ValueError with the reason."""
    if not isinstance(value, list) or not value:
        raise ValueError("draw at least one box")
    if len(value) > MAX_TARGETS:
        raise ValueError(f"at most {MAX_TARGETS} boxes")
    boxes = []
    for item in value:
        if (not isinstance(item, list) or len(item) != 4
                or not all(isinstance(v, int) and not isinstance(v, bool) for v in item)):
            raise ValueError("a box is four integers x, y, w, h")
        x, y, w, h = item
        if w <= 0 or h <= 0:
            raise ValueError(f"box {x},{y},{w},{h} has no area")
        if x >= width or y >= height or x + w <= 0 or y + h <= 0:
            raise ValueError(f"box {x},{y},{w},{h} is outside the frame")
        boxes.append((x, y, w, h))
    return boxes


def _finite(value: float) -> Optional[float]:
    return float(value) if math.isfinite(value) else None


def _target_row(result) -> dict:
    x, y, w, h = result.bbox_x, result.bbox_y, result.bbox_w, result.bbox_h
    return {
        "id": result.id,
        "state": result.state,
        "reason": result.reason,
        "speed": _finite(result.speed),
        "confidence": _finite(result.confidence),
        "cx": _finite(result.cx),
        "cy": _finite(result.cy),
        "bbox": [x, y, w, h],
        "lost": bool(result.lost),
        "suppressed": bool(result.suppressed),
    }


class Session:
    def __init__(self, kind: str, count: Optional[int], fps: float):
        self._cond = threading.Condition()
        self.kind = kind
        self.count = count
        self.fps = fps
        self._phase = "starting"  # select, tracking, paused, done
        self._message = ""
        self._error = ""
        self._size = (0, 0)
        self._proposed: list[Box] = []
        self._submitted: Optional[list[Box]] = None
        self._paused = False
        self._steps = 0
        self._stop = False
        self._reselect = False
        self._speed = 0.0 if kind == "camera" else REAL_TIME  # a camera sets its own pace
        self._saved: Optional[list[str]] = None  # the outputs, once the run has ended
        self._pace_anchor: Optional[tuple[float, int]] = None
        self._shown: Optional[Shown] = None
        self._version = 0
        self._index = -1
        self._done_frames = 0
        self._targets: list[dict] = []
        self._history: dict[int, collections.deque] = {}
        self._stamps: collections.deque = collections.deque(maxlen=RATE_WINDOW)
        self._waited = 0.0  # seconds the loop spent held by the page since the first lock
        self._locked = False
        self._page_seen = threading.Event()
        self._done_seen = threading.Event()

    # ---- the loop's side ------------------------------------------------------------------

    def select(self, index: int, frame: np.ndarray, proposed: Sequence[Box]) -> list[Box]:
        """Shows `frame` for drawing boxes and waits for the user's; raises Stopped."""
        with self._cond:
            self._phase = "select"
            self._size = (frame.shape[1], frame.shape[0])
            self._proposed = list(proposed)
            self._submitted = None
            self._reselect = False
            self._show(index, frame, (), None)
            started = time.perf_counter()
            try:
                while self._submitted is None:
                    if self._stop:
                        raise Stopped
                    self._cond.wait(WAIT_SLICE)
            finally:
                if self._locked:
                    self._waited += time.perf_counter() - started
            boxes, self._submitted = self._submitted, None
            return boxes

    def reject(self, message: str) -> None:
        """The boxes could not be locked on; the page says why and the user draws again."""
        with self._cond:
            self._error = message

    def tracking(self, boxes: Sequence[Box]) -> None:
        with self._cond:
            self._error = ""
            self._locked = True
            self._proposed = list(boxes)
            self._phase = "paused" if self._paused else "tracking"
            self._targets = []
            self._history = {}
            self._stamps.clear()
            self._pace_anchor = None

    def next_frame(self) -> str:
        """Called before each frame is read: "go", "reselect", or raises Stopped. Blocks while
        paused (a step lets exactly one frame through)."""
        with self._cond:
            started = time.perf_counter()
            try:
                while True:
                    if self._stop:
                        raise Stopped
                    if self._reselect:
                        return "reselect"
                    if not self._paused:
                        return "go"
                    if self._steps > 0:
                        self._steps -= 1
                        return "go"
                    self._cond.wait(WAIT_SLICE)
            finally:
                self._waited += time.perf_counter() - started

    def frame_done(self, index: int, frame: np.ndarray, results: Sequence[Any],
                   canvas: Optional[np.ndarray]) -> None:
        now = time.perf_counter()
        with self._cond:
            self._done_frames += 1
            if not self._paused:  # a step is no measure of the rate
                self._stamps.append(now)
            self._targets = [_target_row(r) for r in results]
            for row in self._targets:
                history = self._history.setdefault(row["id"], collections.deque(maxlen=HISTORY))
                history.append(row["confidence"])
            self._show(index, frame, results, canvas)

    def skipped(self, index: int) -> None:
        """A frame before the start frame went by."""
        with self._cond:
            self._index = index

    def pace(self, dt: float) -> None:
        """Holds the loop to the chosen playback speed (files only; a camera sets its own)."""
        with self._cond:
            speed = self._speed
            if speed <= 0 or self.kind == "camera" or self._paused:
                self._pace_anchor = None
                return
            now = time.perf_counter()
            if self._pace_anchor is None:
                self._pace_anchor = (now, self._index)
                return
            start, first = self._pace_anchor
            due = start + (self._index - first) * dt / speed
            while not self._stop and not self._reselect and self._speed == speed:
                left = due - time.perf_counter()
                if left <= 0:
                    break
                self._cond.wait(min(left, WAIT_SLICE))
            self._waited += max(0.0, time.perf_counter() - now)
            if self._speed != speed:
                self._pace_anchor = None

    def finish(self, message: str, saved: Sequence[str] = ()) -> None:
        """The run has ended; `saved` are the files it left."""
        with self._cond:
            self._phase = "done"
            self._message = message
            self._saved = list(saved)
            self._stamps.clear()
            self._cond.notify_all()

    def wait_until_seen(self, timeout: float) -> None:
        """Gives an open page a moment to learn that the run has ended."""
        if self._page_seen.is_set():
            self._done_seen.wait(timeout)

    def _show(self, index: int, frame, results, canvas) -> None:
        self._version += 1
        self._index = index
        self._shown = Shown(self._version, index, frame, tuple(results), canvas)

    # ---- the page's side ------------------------------------------------------------------

    def submit(self, raw_boxes: Any, speed: Any = None) -> None:
        """Boxes from the page's Track button; raises ValueError with the reason."""
        with self._cond:
            if self._phase != "select":
                raise ValueError("boxes are taken only while the page is selecting")
            boxes = parse_boxes(raw_boxes, *self._size)
            if speed is not None:
                self._set_speed(speed)
            self._error = ""
            self._submitted = boxes
            self._cond.notify_all()

    def command(self, action: str, speed: Any = None) -> None:
        """pause, resume, step, reselect, stop or speed; raises ValueError for anything else."""
        with self._cond:
            if action == "stop":
                self._stop = True
            elif action == "pause":
                self._paused = True
                if self._phase == "tracking":
                    self._phase = "paused"
                self._stamps.clear()
            elif action == "resume":
                self._paused = False
                self._steps = 0
                if self._phase == "paused":
                    self._phase = "tracking"
            elif action == "step":
                if not self._paused:
                    raise ValueError("step works while paused")
                self._steps += 1
            elif action == "reselect":
                if self._phase not in ("tracking", "paused"):
                    raise ValueError("re-select works while tracking")
                self._reselect = True
            elif action == "speed":
                self._set_speed(speed)
            else:
                raise ValueError(f"unknown action: {action}")
            self._cond.notify_all()

    def _set_speed(self, speed: Any) -> None:
        if isinstance(speed, bool) or not isinstance(speed, (int, float)) or speed not in SPEEDS:
            raise ValueError(f"speed must be one of {', '.join(str(s) for s in SPEEDS)}")
        self._speed = float(speed)
        self._pace_anchor = None

    def snapshot(self) -> dict:
        with self._cond:
            self._page_seen.set()
            if self._phase == "done":
                self._done_seen.set()
            rate = None
            if self._phase == "tracking" and len(self._stamps) >= 2 and self._stamps[-1] > self._stamps[0]:
                rate = (len(self._stamps) - 1) / (self._stamps[-1] - self._stamps[0])
            return {
                "phase": self._phase,
                "message": self._message,
                "error": self._error,
                "kind": self.kind,
                "index": self._index,
                "count": self.count,
                "fps": self.fps,
                "rate": rate,
                "frames": self._done_frames,
                "speed": self._speed,
                "speeds": list(SPEEDS),
                "width": self._size[0],
                "height": self._size[1],
                "boxes": [list(b) for b in self._proposed],
                "targets": list(self._targets),
                "history": {str(k): list(v) for k, v in self._history.items()},
                "version": self._version,
                "saved": self._saved,
            }

    def shown(self) -> Optional[Shown]:
        with self._cond:
            return self._shown

    def version(self) -> int:
        with self._cond:
            return self._version

    def waited(self) -> float:
        with self._cond:
            return self._waited

    def stopping(self) -> bool:
        with self._cond:
            return self._stop
