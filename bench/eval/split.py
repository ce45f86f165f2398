"""The one fixed split of the recorded sky clips into a part to tune on and a part to check on.

Within each set and sensor x class group the clips are ordered by a digest of their name and
dealt alternately, tuning first, so that both parts hold every kind of clip in the same mix and a
clip's part never depends on the order the set lists it in. A rule tuned on one part is judged on
the other, which nobody looks at while tuning.
"""

from __future__ import annotations

import hashlib
from typing import Iterable

TUNE = "tune"
CHECK = "check"
PARTS = (TUNE, CHECK)
# The sets the split covers; other sets have no part.
SPLIT_SETS = ("sky", "sky-extra")


def _digest(name: str) -> str:
    return hashlib.sha256(f"orvane-split-1:{name}".encode()).hexdigest()


def parts(clips: Iterable[tuple[str, str, str, str]]) -> dict[tuple[str, str], str]:
    """(set, clip) -> part, for (set, clip, sensor, class) records."""
    groups: dict[tuple[str, str, str], list[str]] = {}
    for suite, clip, sensor, category in clips:
        if suite in SPLIT_SETS:
            groups.setdefault((suite, sensor.upper(), category.lower()), []).append(clip)
    out: dict[tuple[str, str], str] = {}
    for (suite, _, _), names in groups.items():
        for rank, clip in enumerate(sorted(names, key=_digest)):
            out[(suite, clip)] = PARTS[rank % 2]
    return out
