"""The trackers of the multi-target comparison, by runner name, in report order.

orvane's joint trackers and its independent per-target trackers, and one OpenCV tracker per
selected target as the peers: CSRT, and NanoTrack (its network weights read in place, see
`runners.nanotrack_folder`). All of them are made by `runners.make_runner`.
"""

from __future__ import annotations

from . import runners

# Runner name and the name a reader knows it by.
TRACKERS = (
    ("orvane-multi-sky", 'MultiTracker("sky")'),
    ("orvane-multi", 'MultiTracker("default")'),
    ("orvane-sky", 'Tracker("sky") a target'),
    ("csrt", "CSRT a target"),
    ("nanotrack", "NanoTrack a target"),
)
PEER_NAMES = ("csrt", "nanotrack")
TITLES = dict(TRACKERS)


def nanotrack_missing() -> str | None:
    """None when NanoTrack can run; else one line saying why it is skipped."""
    why = runners.nanotrack_missing()
    return None if why is None else f"NanoTrack skipped: {why}"


make_runner = runners.make_runner
