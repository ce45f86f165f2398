"""The trackers of the multi-target comparison, by name, behind the `runners.Runner` interface.

orvane's joint trackers and its independent per-target trackers come from `runners`; the peers
are one OpenCV tracker per selected target: CSRT, and NanoTrack (a learned Siamese tracker whose
network weights are read in place from the shared models folder).
"""

from __future__ import annotations

import os
from pathlib import Path

from . import runners

REPO = Path(__file__).resolve().parents[2]
NANOTRACK_DIR = REPO.parent / "shared" / "models" / "nanotrack"
NANOTRACK_FILES = ("nanotrack_backbone_sim.onnx", "nanotrack_head_sim.onnx")

# The comparison, in report order: runner name and the name a reader knows it by.
TRACKERS = (
    ("orvane-multi-sky", 'MultiTracker("sky")'),
    ("orvane-multi", 'MultiTracker("default")'),
    ("orvane-sky", 'Tracker("sky") a target'),
    ("csrt", "CSRT a target"),
    ("nanotrack", "NanoTrack a target"),
)
PEER_NAMES = ("csrt", "nanotrack")
TITLES = dict(TRACKERS)


def nanotrack_dir() -> Path:
    return Path(os.environ.get("ORVANE_NANOTRACK_DIR", NANOTRACK_DIR))


def nanotrack_missing() -> str | None:
    """None when NanoTrack can run; else why not, as one line."""
    folder = nanotrack_dir()
    absent = [f for f in NANOTRACK_FILES if not (folder / f).is_file()]
    if absent:
        return f"NanoTrack skipped: {', '.join(absent)} not found in {folder}"
    try:
        import cv2
    except ImportError:
        return "NanoTrack skipped: OpenCV's Python wheel is missing"
    if not hasattr(cv2, "TrackerNano_create"):
        return f"NanoTrack skipped: cv2 {cv2.__version__} has no TrackerNano"
    return None


def _nanotrack_factory():
    import cv2

    folder = nanotrack_dir()

    def make():
        params = cv2.TrackerNano_Params()
        params.backbone = str(folder / NANOTRACK_FILES[0])
        params.neckhead = str(folder / NANOTRACK_FILES[1])
        return cv2.TrackerNano_create(params)

    return make


class NanoTrackRunner(runners.OpenCVRunner):
    """NanoTrack, one instance a target; it never says lost by itself."""

    def __init__(self) -> None:
        self.kind = "nanotrack"
        self.name = "nanotrack"
        self._make = _nanotrack_factory()
        self._trackers = []
        self.errors = []


def make_runner(name: str) -> runners.Runner:
    if name == "nanotrack" and "nanotrack" not in runners.PEERS:
        return NanoTrackRunner()
    return runners.make_runner(name)
