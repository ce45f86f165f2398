"""Trackers behind one interface, so that the harness treats ours and the peers alike.

A runner is seeded once with the first frame and one integer box per target, then stepped with
every later frame. `step` returns one `Report` per target and the time, in nanoseconds, spent in
the trackers' own per-frame update calls (nothing else is inside the clock). A single-target
tracker follows several targets as one independent instance per target; its time is the sum.
"""

from __future__ import annotations

import os
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Protocol, Sequence

import numpy as np

Box = tuple[int, int, int, int]

# The profile groups evaluated by default; one the installed module does not know is left out
# of the run with a note (see `orvane_profile_refused`).
ORVANE_PROFILES = ("default", "correlation", "adaptive", "birds", "missile", "fast-sky", "sky")
PEERS = ("csrt", "nanotrack", "kcf", "mosse", "medianflow", "mil")

# NanoTrack's network weights are read in place, never copied into the repository;
# ORVANE_NANOTRACK_DIR points elsewhere.
NANOTRACK_FILES = ("nanotrack_backbone_sim.onnx", "nanotrack_head_sim.onnx")


def nanotrack_folder() -> Path:
    default = Path(__file__).resolve().parents[3] / "shared" / "models" / "nanotrack"
    return Path(os.environ.get("ORVANE_NANOTRACK_DIR", default))


def nanotrack_missing() -> str | None:
    """None when NanoTrack can run; else why not (its weights or OpenCV's TrackerNano absent)."""
    folder = nanotrack_folder()
    absent = [f for f in NANOTRACK_FILES if not (folder / f).is_file()]
    if absent:
        return f"no NanoTrack weights ({', '.join(absent)}) in {folder}"
    try:
        import cv2
    except ImportError:
        return "OpenCV's Python wheel is missing"
    if not hasattr(cv2, "TrackerNano_create"):
        return f"OpenCV {cv2.__version__} has no TrackerNano"
    return None


@dataclass(frozen=True)
class Report:
    """One target in one frame: the box, or None when the tracker gave none or said lost."""

    box: tuple[float, float, float, float] | None
    lost: bool


class Runner(Protocol):
    name: str
    multi_target: bool  # follows several targets jointly rather than one instance each

    def start(self, frame: np.ndarray, boxes: Sequence[Box], fps: float) -> None: ...

    def step(self, frame: np.ndarray) -> tuple[list[Report], int]: ...


_LOST = Report(None, True)


def _usable(box: Sequence[float]) -> tuple[float, float, float, float] | None:
    x, y, w, h = (float(v) for v in box)
    if not all(np.isfinite((x, y, w, h))) or w <= 0 or h <= 0:
        return None
    return (x, y, w, h)


# --------------------------------------------------------------------------------------------
# orvane


def orvane_available() -> str | None:
    """None when the orvane module can track; else why not."""
    try:
        import orvane
    except ImportError as error:
        return f"import orvane failed: {error}"
    if not hasattr(orvane, "Tracker"):
        return "orvane has no Tracker"
    return None


def orvane_profile_refused(profile: str) -> str | None:
    """None when the installed module makes a tracker with this profile; else its refusal."""
    import orvane

    try:
        orvane.Tracker(profile)
    except ValueError as error:
        return str(error)
    return None


def orvane_multi_available() -> bool:
    try:
        import orvane
    except ImportError:
        return False
    return hasattr(orvane, "MultiTracker")


class OrvaneRunner:
    """orvane.Tracker with one profile, one tracker per target, dt = 1/fps."""

    multi_target = False

    def __init__(self, profile: str):
        self.profile = profile
        self.name = f"orvane-{profile}"
        self._trackers: list = []
        self._dt = 1.0 / 30.0

    def start(self, frame: np.ndarray, boxes: Sequence[Box], fps: float) -> None:
        import orvane

        # One thread per tracker, as the peers get: the comparison is of work, not of cores.
        orvane.set_num_threads(1)
        self._dt = 1.0 / fps
        self._trackers = []
        for box in boxes:
            tracker = orvane.Tracker(self.profile)
            tracker.lock(frame, tuple(int(v) for v in box))
            self._trackers.append(tracker)

    def step(self, frame: np.ndarray) -> tuple[list[Report], int]:
        reports, spent = [], 0
        clock = time.perf_counter_ns
        for tracker in self._trackers:
            t0 = clock()
            result = tracker.update(frame, self._dt)
            spent += clock() - t0
            reports.append(_orvane_report(result))
        return reports, spent


class OrvaneMultiRunner:
    """orvane.MultiTracker: all targets in one tracker, with ownership between them."""

    multi_target = True

    def __init__(self, profile: str = "default"):
        self.profile = profile
        self.name = "orvane-multi" if profile == "default" else f"orvane-multi-{profile}"
        self._tracker: Any = None
        self._dt = 1.0 / 30.0

    def start(self, frame: np.ndarray, boxes: Sequence[Box], fps: float) -> None:
        import orvane

        self._dt = 1.0 / fps
        self._tracker = orvane.MultiTracker(self.profile)
        self._tracker.lock(frame, [tuple(int(v) for v in b) for b in boxes])

    def step(self, frame: np.ndarray) -> tuple[list[Report], int]:
        t0 = time.perf_counter_ns()
        results = self._tracker.update(frame, self._dt)
        spent = time.perf_counter_ns() - t0
        return [_orvane_report(r) for r in results], spent


def _orvane_report(result) -> Report:
    if result.lost:
        return _LOST
    box = _usable(result.bbox)
    return Report(box, box is None)


# --------------------------------------------------------------------------------------------
# OpenCV's trackers


def _nanotrack() -> Any:
    import cv2

    missing = nanotrack_missing()
    if missing is not None:
        raise RuntimeError(missing)
    params = cv2.TrackerNano_Params()
    folder = nanotrack_folder()
    params.backbone = str(folder / NANOTRACK_FILES[0])
    params.neckhead = str(folder / NANOTRACK_FILES[1])
    return cv2.TrackerNano_create(params)


def _peer_factory(kind: str) -> Callable[[], Any]:
    import cv2

    factories = {
        "nanotrack": _nanotrack,
        "csrt": lambda: cv2.TrackerCSRT_create(),
        "kcf": lambda: cv2.TrackerKCF_create(),
        "mil": lambda: cv2.TrackerMIL_create(),
        "mosse": lambda: cv2.legacy.TrackerMOSSE_create(),
        "medianflow": lambda: cv2.legacy.TrackerMedianFlow_create(),
    }
    return factories[kind]


class OpenCVRunner:
    """One of OpenCV's trackers, one instance per target.

    A tracker that raises is reported lost from then on (it is not called again), as is one that
    refused its seed box; both are counted in `errors`.
    """

    multi_target = False

    def __init__(self, kind: str):
        if kind not in PEERS:
            raise ValueError(f"unknown peer tracker: {kind}")
        self.kind = kind
        self.name = kind
        self._make = _peer_factory(kind)
        self._trackers: list[Any] = []
        self.errors: list[str] = []

    def start(self, frame: np.ndarray, boxes: Sequence[Box], fps: float) -> None:
        import cv2

        self._trackers = []
        for box in boxes:
            tracker = self._make()
            try:
                ok = tracker.init(frame, tuple(int(v) for v in box))
            except cv2.error as error:
                self.errors.append(f"init: {str(error).strip().splitlines()[-1]}")
                ok = False
            # The current API returns None from init; the legacy one returns a success flag.
            self._trackers.append(tracker if ok is None or ok else None)

    def step(self, frame: np.ndarray) -> tuple[list[Report], int]:
        import cv2

        reports, spent = [], 0
        clock = time.perf_counter_ns
        for index, tracker in enumerate(self._trackers):
            if tracker is None:
                reports.append(_LOST)
                continue
            t0 = clock()
            try:
                ok, box = tracker.update(frame)
            except cv2.error as error:
                spent += clock() - t0
                self.errors.append(f"update: {str(error).strip().splitlines()[-1]}")
                self._trackers[index] = None
                reports.append(_LOST)
                continue
            spent += clock() - t0
            usable = _usable(box) if ok else None
            reports.append(Report(usable, usable is None))
        return reports, spent


# --------------------------------------------------------------------------------------------
# Registry


def runner_names(include_orvane: bool = True, include_multi: bool = True) -> list[str]:
    names = [f"orvane-{p}" for p in ORVANE_PROFILES] if include_orvane else []
    if include_orvane and include_multi:
        names.append("orvane-multi")
    return names + list(PEERS)


def make_runner(name: str) -> Runner:
    """`orvane-PROFILE` (any profile the module knows), `orvane-multi[-PROFILE]` or a peer."""
    if name == "orvane-multi":
        return OrvaneMultiRunner("default")
    if name.startswith("orvane-multi-"):
        return OrvaneMultiRunner(name[len("orvane-multi-"):])
    if name.startswith("orvane-"):
        return OrvaneRunner(name[len("orvane-"):])
    return OpenCVRunner(name)
