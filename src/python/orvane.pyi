"""Orvane Python SDK - selected-target lock and track (pybind11)"""

import collections.abc
from typing import overload

import numpy
import numpy.typing

__version__: str

class TrackerConfig:
    def __init__(self) -> None: ...
    @property
    def profile(self) -> str:
        """Tracking profile: default, correlation, or adaptive"""
    @profile.setter
    def profile(self, value: str) -> None: ...
    @staticmethod
    def profiles() -> list[tuple[str, tuple[str, ...], str]]:
        """Every profile as (name, aliases, purpose), one per group of names that select the same tuning, in a fixed order. These names (in any case) are all that TrackerConfig.profile, Tracker and MultiTracker accept."""

class TrackResult:
    """Result from Tracker.update()"""

    # The field names in order, without target_id, bbox and center, which repeat them.
    _fields: tuple[str, ...]

    @property
    def frame(self) -> int: ...
    @property
    def lost(self) -> bool:
        """True when tracker has lost the target"""
    @property
    def id(self) -> int: ...
    @property
    def target_id(self) -> int:
        """Stable selected target id"""
    @property
    def state(self) -> str:
        """Tracker state: confirmed, tentative, or lost"""
    @property
    def cx(self) -> float: ...
    @property
    def cy(self) -> float: ...
    @property
    def bbox_x(self) -> float: ...
    @property
    def bbox_y(self) -> float: ...
    @property
    def bbox_w(self) -> float: ...
    @property
    def bbox_h(self) -> float: ...
    @property
    def hits(self) -> int: ...
    @property
    def misses(self) -> int: ...
    @property
    def target_score(self) -> float: ...
    @property
    def target_candidate_score(self) -> float: ...
    @property
    def confidence(self) -> float: ...
    @property
    def speed(self) -> float:
        """Speed in pixels/second"""
    @property
    def reason(self) -> str:
        """Internal tracking reason string"""
    @property
    def suppressed(self) -> bool:
        """True when this target coasted because ownership was ambiguous or another target owned the observation"""
    @property
    def suppressed_by_id(self) -> int:
        """Stable target id that owns the observation, or 0 when ownership is ambiguous"""
    @property
    def anchor_appearance(self) -> float:
        """Similarity to this target's immutable anchor template"""
    @property
    def interacting(self) -> bool:
        """True while this target is spatially interacting with another target"""
    @property
    def model_learning_suppressed(self) -> bool:
        """True when appearance and correlation learning was frozen for identity safety"""
    @property
    def geometry_update_suppressed(self) -> bool:
        """True when bbox width and height were frozen to prevent absorbing a nearby target"""
    @property
    def geometry_ownership_constrained(self) -> bool:
        """True when bbox geometry was clipped to this target's ownership cell"""
    @property
    def geometry_confidence(self) -> float:
        """Confidence of the owned geometry measurement, or 0 when none was available"""
    @property
    def prediction_only(self) -> bool:
        """True when bbox and center are motion prediction only, without an accepted observation"""
    @property
    def bbox(self) -> tuple[float, float, float, float]:
        """Returns (x, y, w, h) bounding box"""
    @property
    def center(self) -> tuple[float, float]:
        """Returns (cx, cy) target center"""
    def annotate(
        self, out: numpy.typing.NDArray[numpy.uint8] | None = None
    ) -> numpy.typing.NDArray[numpy.uint8]:
        """Returns a copy of the frame with HUD overlay drawn; with out, an array of the frame's shape, draws into it instead and returns it"""

class Tracker:
    """Single-target lock-and-track.

    Profiles: 'default', 'correlation', 'adaptive'

    Example::

        tracker = ov.Tracker('default')
        tracker.lock(frame, bbox=(x, y, w, h))
        result = tracker.update(frame)
        cv2.imshow('out', result.annotate())
    """

    @overload
    def __init__(self, profile: str = "default") -> None: ...
    @overload
    def __init__(self, config: TrackerConfig) -> None: ...
    def lock(
        self, frame: numpy.typing.NDArray[numpy.uint8], bbox: tuple[int, int, int, int]
    ) -> None:
        """frame: a uint8 array of shape (h, w) (grey), (h, w, 3) (BGR) or (h, w, 4) (BGRA). bbox: four integers; the box is clipped to the frame and must keep a pixel of it. Raises ValueError "target bbox is outside the frame" for a box without a pixel in the frame ("target bbox is outside the frame: width and height must be positive" for a width or height <= 0); ValueError "frame must be a 2D or 3D uint8 numpy array"; TypeError for a frame or box of another type; RuntimeError for a frame of 2 or more than 4 channels. A refused lock changes nothing: a locked tracker goes on with its previous target.

        Profiles, chosen when the tracker is built: default (also pi4-target, raspi4-target, pi-target), correlation (also mosse), adaptive (also adaptive-target, hybrid-target, correlation-pi4, sota-target), fast-sky (also sky-fast), birds (also close-pass), missile (also scale-target), sky.

        Seed the tracker. bbox=(x, y, w, h) in pixels.
        """
    def initialize(
        self, frame: numpy.typing.NDArray[numpy.uint8], bbox: tuple[int, int, int, int]
    ) -> None:
        """Alias for lock()."""
    def update(self, frame: numpy.typing.NDArray[numpy.uint8], dt: float = -1.0) -> TrackResult:
        """Process the next frame. Returns TrackResult. Pass dt in seconds for deterministic video processing; otherwise dt is measured automatically via wall clock."""

class MultiTracker:
    """Native selected-target multi-tracker.

    One stable target id is assigned to each initial bbox. If two targets claim the same object in a frame, the lower-quality duplicate is returned as lost with suppressed=True instead of reporting an ID switch.
    """

    @overload
    def __init__(self, profile: str = "default") -> None: ...
    @overload
    def __init__(self, config: TrackerConfig) -> None: ...
    def lock(
        self,
        frame: numpy.typing.NDArray[numpy.uint8],
        bboxes: list[tuple[int, int, int, int]],
    ) -> None:
        """frame: as in Tracker.lock. bboxes: a list of boxes of four integers each, ids 1, 2, ... in this order. Raises ValueError "bbox width and height must be positive", "frame must not be empty", "MultiTracker requires at least one target bbox" and "target bbox is outside the frame"; TypeError for a frame or box of another type. A refused lock changes nothing.

        Profiles, chosen when the tracker is built: default (also pi4-target, raspi4-target, pi-target), correlation (also mosse), adaptive (also adaptive-target, hybrid-target, correlation-pi4, sota-target), fast-sky (also sky-fast), birds (also close-pass), missile (also scale-target), sky.

        Seed multiple selected targets. bboxes=[(x, y, w, h), ...].
        """
    def initialize(
        self,
        frame: numpy.typing.NDArray[numpy.uint8],
        bboxes: list[tuple[int, int, int, int]],
    ) -> None:
        """Alias for lock()."""
    def update(
        self, frame: numpy.typing.NDArray[numpy.uint8], dt: float = -1.0
    ) -> list[TrackResult]:
        """Process the next frame. Returns a list of TrackResult objects."""
    def size(self) -> int:
        """Number of selected target slots."""

def set_num_threads(n: int) -> None:
    """Use at most n threads inside every tracker of this process (1: only the calling thread). 0 restores the default: one thread for frames under 1280 x 720 pixels, up to four for larger ones, where more threads shorten a step. One thread per tracker is the better choice when several trackers run in parallel threads or processes. Results do not depend on it."""

def get_num_threads() -> int:
    """The number of threads that trackers of this process may use."""

def annotate_lock(
    frame: numpy.typing.NDArray[numpy.uint8],
    bboxes: list[tuple[int, int, int, int]],
    out: numpy.typing.NDArray[numpy.uint8] | None = None,
) -> numpy.typing.NDArray[numpy.uint8]:
    """Returns a copy of the frame with every lock box drawn, ids 1, 2, ... in box order, as the lock frame of orvane-track --out shows it; with out, an array of the frame's shape, draws into it instead and returns it"""

def annotate_all(
    frame: numpy.typing.NDArray[numpy.uint8],
    results: collections.abc.Sequence[TrackResult],
    out: numpy.typing.NDArray[numpy.uint8] | None = None,
) -> numpy.typing.NDArray[numpy.uint8]:
    """Returns a copy of the frame with the HUD of every result drawn on it, as orvane-track --out shows a frame: a suppressed duplicate is a small ring under the target that owns the object, and no label covers another; with out, an array of the frame's shape, draws into it instead and returns it"""
