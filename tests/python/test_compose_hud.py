"""The annotated video's frames: every target's HUD drawn onto one copy of the frame. Targets
apart are each drawn as on their own; close ones keep their labels apart, and a suppressed
duplicate stays under the target that owns the object."""

import numpy as np
import pytest

import orvane

cv2 = pytest.importorskip("cv2")
from orvane_tools.outputs import compose_hud  # noqa: E402

W, H = 640, 400
DT = 1.0 / 30.0
# Corners, edges, the middle and a large box, so that texts and crosshairs run into every border.
BOXES = [(0, 0, 12, 12), (W - 14, H - 14, 14, 14), (W - 16, 2, 16, 10), (2, H - 12, 10, 12),
         (150, 120, 14, 14), (420, 220, 90, 70)]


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
def test_each_target_drawn_as_by_itself(channels):
    tracker = orvane.MultiTracker()
    stream = frames(channels)
    tracker.lock(next(stream), BOXES)
    seen_lost = False
    for frame in stream:
        results = tracker.update(frame, DT)
        seen_lost |= any(r.lost for r in results)
        composed = compose_hud(frame, results)
        assert composed.shape == frame.shape and composed.dtype == np.uint8
        # No two HUDs come near each other: each is its own drawing, wherever it is.
        near = [(r.annotate() != frame).reshape(H, W, -1).any(axis=2) for r in results]
        assert not (np.sum(near, axis=0) > 1).any()
        np.testing.assert_array_equal(composed, whole_frame_compose(frame, results))
    assert seen_lost


def _twin_scene(step):
    """A dark bird on a mottled sky, moving right, and a second one far from it."""
    rng = np.random.default_rng(step)
    frame = rng.integers(170, 200, (H, W, 3), dtype=np.uint8)
    for x, y in ((200 + 2 * step, 150), (450, 260)):
        frame[y - 5 : y + 5, x - 6 : x + 6] = 40
    return frame


def test_the_same_box_twice_leaves_the_owner_readable():
    """The same box selected twice: the lower id tracks the bird and the other is reported as
    suppressed beside it. The owner's box, ticks and labels stay on top: every pixel it draws in
    its colours on its own is there in the video frame, also while the two boxes overlap."""
    boxes = [(192, 143, 16, 14), (192, 143, 16, 14), (442, 253, 16, 14)]
    tracker = orvane.MultiTracker()
    tracker.lock(_twin_scene(0), boxes)
    for step in range(1, 12):
        frame = _twin_scene(step)
        owner, twin, other = tracker.update(frame, DT)
        assert not owner.suppressed and twin.suppressed
        composed = compose_hud(frame, [owner, twin, other])
        alone = owner.annotate()
        solid = np.zeros(frame.shape[:2], bool)
        for colour in ((212, 182, 6), (160, 140, 4)):
            solid |= (alone == colour).all(axis=2)
        solid &= (alone != frame).any(axis=2)
        np.testing.assert_array_equal(composed[solid], alone[solid], err_msg=f"frame {step}")


def test_one_target_is_its_own_drawing():
    stream = frames(3)
    first = next(stream)
    tracker = orvane.Tracker()
    tracker.lock(first, BOXES[4])
    for frame in stream:
        result = tracker.update(frame, DT)
        np.testing.assert_array_equal(compose_hud(frame, [result]), result.annotate())


def test_leaves_the_frame_alone():
    frame = next(frames(3))
    tracker = orvane.Tracker()
    tracker.lock(frame, BOXES[4])
    result = tracker.update(frame, DT)
    kept = frame.copy()
    composed = compose_hud(frame, [result])
    np.testing.assert_array_equal(frame, kept)
    assert (composed != frame).any()


def _decoded(path):
    capture = cv2.VideoCapture(str(path))
    frames = []
    while True:
        ok, frame = capture.read()
        if not ok:
            return frames
        frames.append(frame)


@pytest.mark.parametrize("start", [0, 2], ids=["first frame", "later start frame"])
def test_the_video_shows_the_lock_frame_with_its_boxes(tmp_path, start):
    """The frame the targets are locked on carries their boxes and ids; frames before it are
    plain, frames after it carry the tracking HUD."""
    from orvane_tools import track  # noqa: PLC0415

    images = tmp_path / "images"
    images.mkdir()
    boxes = [(60, 60, 16, 14), (200, 110, 20, 16)]
    plain = []
    for i in range(6):
        frame = np.full((H, W, 3), 200, np.uint8)
        for x, y, w, h in boxes:
            frame[y + 3 : y + h - 3, x + 3 + i : x + w - 3 + i] = 30
        cv2.imwrite(str(images / f"{i:04d}.png"), frame)
        plain.append(frame)
    args = [str(images), "--out", str(tmp_path / "t.avi"), "--quiet", "--start-frame", str(start)]
    for box in boxes:
        args += ["--bbox", ",".join(str(v) for v in box)]
    assert track.main(args) == 0
    video = _decoded(tmp_path / "t.avi")
    assert len(video) == len(plain)

    # MJPEG is lossy: where the lock drawing differs from the frame, the decoded frame must be
    # much nearer to the one than to the other.
    locked = orvane.annotate_lock(plain[start], boxes)
    hud = (locked != plain[start]).any(axis=2)

    def error(a, b):
        return float(np.abs(a[hud].astype(int) - b[hud].astype(int)).mean())

    assert error(video[start], locked) < 0.3 * error(video[start], plain[start])
    for i in range(start):
        assert error(video[i], plain[i]) < 0.3 * error(video[i], locked)
