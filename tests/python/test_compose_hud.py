"""The annotated video's frames: every target's HUD composed onto one copy of the frame, looked
for only where the HUD can draw, must equal composing over the whole frame."""

import numpy as np
import pytest

import orvane

cv2 = pytest.importorskip("cv2")
from orvane_tools.outputs import compose_hud  # noqa: E402

W, H = 320, 200
DT = 1.0 / 30.0
# Corners, edges, the middle and a large box, so that texts and crosshairs run into every border.
BOXES = [(0, 0, 12, 12), (W - 14, H - 14, 14, 14), (W - 16, 2, 16, 10), (2, H - 12, 10, 12),
         (150, 90, 14, 14), (40, 60, 90, 70)]


def whole_frame_compose(frame, results):
    canvas = frame.copy()
    for result in results:
        drawn = result.annotate()
        changed = drawn != frame
        if changed.ndim == 3:
            changed = changed.any(axis=2)
        canvas[changed] = drawn[changed]
    return canvas


def frames(channels, steps=36):
    """Noise, so that nearly every pixel the HUD draws differs from the frame, with dark boxes
    that drift and then vanish."""
    rng = np.random.default_rng(channels)
    shape = (H, W) if channels == 1 else (H, W, channels)
    for step in range(steps):
        if step >= 4:  # an empty sky, on which the targets are lost in a few frames
            yield np.full(shape, 200, np.uint8)
            continue
        frame = rng.integers(150, 255, shape, dtype=np.uint8)
        for x, y, w, h in BOXES:
            frame[max(y + 2, 0) : y + h - 2, max(x + 2 + step, 0) : x + w - 2 + step] = 20
        yield frame


@pytest.mark.parametrize("channels", [1, 3, 4], ids=["grey", "bgr", "bgra"])
def test_equals_composing_over_the_whole_frame(channels):
    tracker = orvane.MultiTracker()
    stream = frames(channels)
    tracker.lock(next(stream), BOXES)
    seen_lost = False
    for frame in stream:
        results = tracker.update(frame, DT)
        seen_lost |= any(r.lost for r in results)
        composed = compose_hud(frame, results)
        assert composed.shape == frame.shape and composed.dtype == np.uint8
        np.testing.assert_array_equal(composed, whole_frame_compose(frame, results))
    assert seen_lost


def test_leaves_the_frame_alone():
    frame = next(frames(3))
    tracker = orvane.Tracker()
    tracker.lock(frame, BOXES[4])
    result = tracker.update(frame, DT)
    kept = frame.copy()
    composed = compose_hud(frame, [result])
    np.testing.assert_array_equal(frame, kept)
    assert (composed != frame).any()
