"""The annotated frame the page shows: every target's HUD on one copy of the frame, the same
pixels as the annotated video (`outputs.compose_hud`, which draws each HUD in place)."""

from __future__ import annotations

from typing import Sequence

import numpy as np

from orvane_tools.outputs import compose_hud


def compose(frame: np.ndarray, results: Sequence) -> np.ndarray:
    if not results:
        return frame
    return compose_hud(frame, results)
