"""The annotated frame the page shows: every target's HUD on one copy of the frame.

The same pixels as `outputs.compose_hud`, made with OpenCV calls that let go of the interpreter
lock, so that drawing a frame for the browser does not hold up the tracking loop.
"""

from __future__ import annotations

from typing import Sequence

import numpy as np


def compose(frame: np.ndarray, results: Sequence) -> np.ndarray:
    import cv2  # noqa: PLC0415

    if not results:
        return frame
    canvas = results[0].annotate()
    for result in results[1:]:
        drawn = result.annotate()
        changed = cv2.compare(drawn, frame, cv2.CMP_NE)  # 255 in each channel that differs
        if changed.ndim == 3 and changed.shape[2] == 3:
            # any channel: grey of 255 in one channel alone is still above zero
            changed = cv2.cvtColor(changed, cv2.COLOR_BGR2GRAY)
        elif changed.ndim == 3:
            changed = changed.max(axis=2)
        cv2.copyTo(drawn, changed, canvas)
    return canvas
