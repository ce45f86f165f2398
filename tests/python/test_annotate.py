import cv2
import numpy as np
import pytest

import orvane
from synthetic_frames import SKY, bgr, blob_box, sky, with_blob

DT = 1.0 / 30.0
ACCENT = (212, 182, 6)
DIM = (160, 140, 4)


def with_rect(frame, x, y, w, h, level=40):
    out = frame.copy()
    out[y : y + h, x : x + w] = level
    return out


def tracked(frame, bbox, updates=1):
    """The result of `updates` updates on a still frame after locking `bbox`."""
    tracker = orvane.Tracker()
    tracker.lock(frame, bbox)
    r = None
    for _ in range(updates):
        r = tracker.update(frame, DT)
    return r


def geometry(r):
    """The integer drawing geometry of a result."""
    f32 = np.float32
    x0, y0 = int(r.bbox_x), int(r.bbox_y)
    x1 = int(f32(r.bbox_x) + f32(r.bbox_w))
    y1 = int(f32(r.bbox_y) + f32(r.bbox_h))
    tick = min(int(f32(0.3) * f32(r.bbox_w)), int(f32(0.3) * f32(r.bbox_h)), 14)
    return x0, y0, x1, y1, int((x0 + x1) / 2), int((y0 + y1) / 2), tick


@pytest.fixture(scope="module")
def grey_scene():
    frame = with_blob(np.full((120, 160), SKY, np.uint8), 80.0, 64.0, 12)
    return frame, tracked(frame, blob_box(80.0, 64.0, 12))


@pytest.fixture(scope="module")
def lost_result():
    frame = with_blob(sky(), 80.0, 60.0, 5)
    tracker = orvane.Tracker()
    tracker.lock(frame, blob_box(80.0, 60.0, 5))
    empty = sky()
    for _ in range(60):
        r = tracker.update(empty, DT)
        if r.lost:
            return empty, r
    pytest.fail("the target was never reported lost")


def test_lost_result_is_a_dashed_box_at_its_last_place(lost_result):
    frame, r = lost_result
    out = r.annotate()
    assert out.dtype == np.uint8 and out.shape == frame.shape
    assert not np.shares_memory(out, frame)
    x0, y0, x1, y1, cxi, cyi, _ = geometry(r)
    assert r.bbox_w > 0 and r.bbox_h > 0
    changed = out != frame
    # The grey level of a lost target along the top edge, in dashes with the sky between them.
    top = out[y0, x0 : x1 + 1]
    assert top[0] == 235 and (top == 235).sum() < len(top) and (top == frame[y0, x0 : x1 + 1]).any()
    assert out[y1, x1] == 235
    # No centre dot, no crosshair, no numbers: nothing inside the box or below it.
    assert not changed[y0 + 3 : y1 - 2, x0 + 3 : x1 - 2].any()
    assert not changed[y1 + 3 :, :].any()
    # Its label ("TGT-01 LOST") above the box.
    assert changed[: y0 - 1, x0:].sum() > 40


def test_two_calls_are_equal_and_share_nothing(grey_scene):
    frame, r = grey_scene
    a, b = r.annotate(), r.annotate()
    assert np.array_equal(a, b)
    assert not np.shares_memory(a, b)
    assert not np.shares_memory(a, frame) and not np.shares_memory(b, frame)
    assert a.flags.c_contiguous and a.flags.owndata and a.flags.writeable
    assert not np.array_equal(a, frame)


def test_grey_overlay_uses_levels_212_and_160_over_a_dark_edge(grey_scene):
    frame, r = grey_scene
    out = r.annotate().astype(int)
    base = frame.astype(int)
    changed = out != base
    assert changed.any()
    # Strokes and glyphs blend the frame towards black (their edge) and then one of the two
    # levels; nothing brighter than the brighter of the frame and 212 appears.
    assert np.all(out[changed] <= np.maximum(base[changed], 212))
    assert (out == 212).any() and (out == 160).any() and (out == 0).any()


def test_box_ticks_and_crosshair_geometry(grey_scene):
    frame, r = grey_scene
    out = r.annotate()
    x0, y0, x1, y1, cxi, cyi, tick = geometry(r)
    assert tick >= 5 and x1 - x0 > 2 * tick + 6  # the edges show box between the ticks
    # Ticks are two pixels thick, so the accent reaches one pixel past L. The box outline covers
    # x0..x1-1 and y0..y1-1, so after a tick the top and left edges show the box and the right and
    # bottom ones (on x1 and y1) the dark edge round the box's own line.
    for row, start, direction in ((y0, x0, 1), (y0, x1, -1), (y1, x0, 1), (y1, x1, -1)):
        assert all(out[row, start + direction * k] == 212 for k in range(tick + 2)), (row, start)
        after = (row, start + direction * (tick + 2))
        assert out[after] == (160 if row == y0 else 0), after
    for col, start, direction in ((x0, y0, 1), (x0, y1, -1), (x1, y0, 1), (x1, y1, -1)):
        assert all(out[start + direction * k, col] == 212 for k in range(tick + 2))
        after = (start + direction * (tick + 2), col)
        assert out[after] == (160 if col == x0 else 0), after
    assert out[y1 - 1, cxi] == 160 and out[cyi, x1 - 1] == 160
    # The crosshair is four short ticks just outside the box: drawn a few pixels out, and the
    # centre lines are the frame's again well before the frame's edges.
    rows, cols = frame.shape
    for at in ((cyi, x0 - 6), (cyi, x1 + 6), (y0 - 6, cxi), (y1 + 6, cxi)):
        assert out[at] != frame[at], at
    row, column = out[cyi] != frame[cyi], out[:, cxi] != frame[:, cxi]
    assert not row[: x0 - 14].any() and not row[x1 + 15 :].any()
    assert not column[y1 + 15 :].any()
    assert out[cyi, 0] == frame[cyi, 0] and out[rows - 1, cxi] == frame[rows - 1, cxi]
    # The centre dot.
    assert out[cyi, cxi] == 212


@pytest.mark.parametrize(
    "rect,pad,expected_tick",
    [((79, 30, 2, 60), 0, 0), ((58, 38, 42, 42), 2, 13), ((57, 37, 43, 43), 2, 14),
     ((48, 18, 60, 60), 2, 14)],
    ids=["thin", "46 px", "47 px", "64 px"],
)
def test_tick_length_rule(rect, pad, expected_tick):
    x, y, w, h = rect
    frame = with_rect(np.full((120, 160), SKY, np.uint8), *rect)
    r = tracked(frame, (x - pad, y - pad, w + 2 * pad, h + 2 * pad))
    x0, y0, x1, y1, _, _, tick = geometry(r)
    assert tick == expected_tick, r.bbox
    out = r.annotate()
    # Down the left edge from the top-left corner: accent for L + 1 pixels, then the box line.
    assert all(out[y0 + k, x0] == 212 for k in range(tick + 2))
    assert out[y0 + tick + 2, x0] == 160


def test_labels_sit_above_and_below_the_box(grey_scene):
    frame, r = grey_scene
    out = r.annotate().astype(int)
    x0, y0, x1, y1, cxi, _, _ = geometry(r)
    changed = out != frame.astype(int)
    # Above the box and right of the vertical crosshair tick, the id label: accent glyphs, brighter
    # than the sky, on their dark edge.
    label = out[: y0 - 3, cxi + 3 :]
    assert (label > 200).any() and (label == 0).any()
    # Below the box the numbers line, kept inside this narrow frame; no accent in it.
    numbers = changed[y1 + 9 :, :]
    assert numbers.sum() > 100
    assert not (out[y1 + 9 :, :] > 200).any()
    # "X:... Y:...  WxH  spd:..." is a good deal wider than "TGT-01".
    label_cols = np.flatnonzero(changed[: y0 - 3, cxi + 3 :].any(axis=0))
    number_cols = np.flatnonzero(numbers.any(axis=0))
    assert number_cols.max() - number_cols.min() > 1.5 * (label_cols.max() - label_cols.min())
    assert number_cols.min() >= 1 and number_cols.max() <= frame.shape[1] - 2


def test_labels_go_below_a_box_at_the_top_of_the_frame():
    frame = with_rect(np.full((120, 160), SKY, np.uint8), 70, 0, 20, 14)
    r = tracked(frame, (68, 0, 24, 16))
    x0, y0, x1, y1, cxi, _, _ = geometry(r)
    out = r.annotate()
    # Both labels under the box, the id first: accent glyphs brighten the sky just below the box
    # (past its ticks), the dim numbers further down only darken it.
    bright = np.flatnonzero((out[y1 + 3 :] > SKY + 5).any(axis=1))
    assert len(bright) and bright.max() < 25
    below = y1 + 3 + bright.max() + 2
    assert (out[below:] != frame[below:]).sum() > 100
    assert not (out[: y0 + 1, x1 + 3 :] != frame[: y0 + 1, x1 + 3 :]).any()


@pytest.mark.parametrize("channels", [3, 4])
def test_colour_overlay(grey_scene, channels):
    grey, _ = grey_scene
    frame = bgr(grey)
    if channels == 4:
        frame = np.concatenate([frame, np.full(grey.shape + (1,), 255, np.uint8)], axis=2)
    r = tracked(frame, blob_box(80.0, 64.0, 12))
    out = r.annotate()
    assert out.shape == frame.shape
    x0, y0, x1, _, cxi, cyi, _ = geometry(r)
    assert tuple(out[y0, x0, :3]) == ACCENT  # tick
    assert tuple(out[y0, (x0 + x1) // 2, :3]) == DIM  # box edge
    assert tuple(out[cyi, cxi, :3]) == ACCENT  # centre dot
    # Blends of the grey frame, black, accent and dim keep blue >= green >= red: no other colour.
    drawn = (out[:, :, :3] != frame[:, :, :3]).any(axis=2)
    b, g, red = (out[:, :, c][drawn].astype(int) for c in range(3))
    assert np.all(b >= g) and np.all(g >= red)
    if channels == 4:
        # The fourth channel goes towards 0 wherever something is drawn, and only there.
        assert out[y0, x0, 3] == 0 and out[y0, (x0 + x1) // 2, 3] == 0
        assert np.array_equal(out[:, :, 3] < 255, drawn)


def test_single_channel_layout_gives_a_flat_array(grey_scene):
    grey, _ = grey_scene
    frame = grey[:, :, None]
    r = tracked(frame, blob_box(80.0, 64.0, 12))
    out = r.annotate()
    assert out.shape == grey.shape
    assert np.array_equal(out, tracked(grey, blob_box(80.0, 64.0, 12)).annotate())


def test_drawing_follows_the_callers_array():
    frame = with_blob(np.full((120, 160), SKY, np.uint8), 80.0, 64.0, 12)
    r = tracked(frame, blob_box(80.0, 64.0, 12))
    before = r.annotate()
    frame[:5, :5] = 7  # away from every stroke
    after = r.annotate()
    assert np.all(after[:5, :5] == 7) and np.array_equal(after[5:], before[5:])


def test_non_contiguous_frame_is_drawn_from_its_copy():
    wide = np.repeat(with_blob(np.full((120, 160), SKY, np.uint8), 80.0, 64.0, 12), 2, axis=1)
    view = wide[:, ::2]
    r = tracked(view, blob_box(80.0, 64.0, 12))
    before = r.annotate()
    wide[:5, :10] = 7
    assert np.array_equal(r.annotate(), before)


def test_annotate_leaves_the_frame_alone(grey_scene):
    frame, r = grey_scene
    copy = frame.copy()
    r.annotate()
    assert np.array_equal(frame, copy)


LAYOUTS = {
    "grey": lambda g: g,
    "grey (h, w, 1)": lambda g: g[:, :, None],
    "bgr": bgr,
    "bgra": lambda g: np.concatenate([bgr(g), np.full(g.shape + (1,), 255, np.uint8)], axis=2),
}


def results_in(convert):
    """(frame, result) pairs of one layout: a small bird climbing into the top edge, then a large
    one (full ticks), then three at once; the trackers see the same grey image in every layout."""
    frames = [convert(with_blob(sky(noise=2.0), 60 + 3 * i, max(30 - 2.5 * i, 4), 5))
              for i in range(14)]
    tracker = orvane.Tracker()
    tracker.lock(frames[0], blob_box(60, 30, 5))
    pairs = [(f, tracker.update(f, DT)) for f in frames[1:]]
    big = convert(with_blob(sky(noise=2.0), 80.0, 64.0, 26))
    tracker.lock(big, blob_box(80.0, 64.0, 26))
    pairs += [(big, tracker.update(big, DT)) for _ in range(2)]
    centres = [(30.0, 40.0), (80.0, 90.0), (130.0, 40.0)]
    several = sky(noise=2.0)
    for c in centres:
        several = with_blob(several, *c, 6)
    several = convert(several)
    multi = orvane.MultiTracker()
    multi.lock(several, [blob_box(*c, 6) for c in centres])
    pairs += [(several, r) for r in multi.update(several, DT)]
    return pairs


def test_every_layout_gets_the_same_drawing():
    """A grey frame gets the first component of every colour, so a tracked target's grey drawing
    is the blue plane of its colour drawing; a fourth channel leaves the colours alone."""
    drawn = {name: [(r.bbox, r.lost, r.annotate()) for _, r in results_in(convert)]
             for name, convert in LAYOUTS.items()}
    grey = drawn["grey"]
    assert {len(v) for v in drawn.values()} == {len(grey)}
    assert any(box[1] < 16 for box, _, _ in grey) and any(box[2] >= 47 for box, _, _ in grey)
    for i, (box, lost, out) in enumerate(grey):
        for name in ("grey (h, w, 1)", "bgr", "bgra"):
            assert drawn[name][i][:2] == (box, lost), name
        assert np.array_equal(drawn["grey (h, w, 1)"][i][2], out)
        colour = drawn["bgr"][i][2]
        assert np.array_equal(drawn["bgra"][i][2][:, :, :3], colour)
        if not lost:
            assert np.array_equal(colour[:, :, 0], out), box


def test_out_is_drawn_in_place_like_a_copy(grey_scene):
    frame, r = grey_scene
    for layout in (frame, bgr(frame), np.dstack([bgr(frame), np.full(frame.shape, 9, np.uint8)])):
        tracker = orvane.Tracker()
        tracker.lock(layout, blob_box(80.0, 64.0, 12))
        result = tracker.update(layout, DT)
        canvas = layout.copy()
        assert result.annotate(out=canvas) is canvas
        np.testing.assert_array_equal(canvas, result.annotate())
        # Drawn over what is there already: away from the HUD the pixels stay the caller's (the
        # HUD's faint anti-aliased fringe, invisible on the sky, shows on a dark canvas).
        marked = np.full_like(layout, 7)
        result.annotate(out=marked)
        drawn = (result.annotate() != layout).reshape(layout.shape[0], layout.shape[1], -1)
        near = cv2.dilate(drawn.any(axis=2).astype(np.uint8), np.ones((3, 3), np.uint8)) > 0
        assert (marked[~near] == 7).all()
        assert (marked[near] != 7).any()


@pytest.mark.parametrize(
    "out, error, message",
    [
        (np.zeros((120, 160), np.float32), TypeError, "out must be a writable C-contiguous uint8 array"),
        (np.zeros((160, 120), np.uint8).T, TypeError, "out must be a writable C-contiguous uint8 array"),
        ([[0] * 160] * 120, TypeError, "out must be a writable C-contiguous uint8 array"),
        (np.zeros((120, 161), np.uint8), ValueError, "out must have the frame's shape"),
        (np.zeros((120, 160, 3), np.uint8), ValueError, "out must have the frame's shape"),
    ],
    ids=["float", "not contiguous", "list", "other size", "other layout"],
)
def test_out_must_fit_the_frame(grey_scene, out, error, message):
    _, r = grey_scene
    with pytest.raises(error, match=f"^{message}$"):
        r.annotate(out=out)
    read_only = np.zeros((120, 160), np.uint8)
    read_only.flags.writeable = False
    with pytest.raises(TypeError, match="writable"):
        r.annotate(out=read_only)


def test_lock_boxes_are_drawn_in_order_on_a_copy():
    frame = bgr(sky(240, 320))
    kept = frame.copy()
    boxes = [(40, 60, 20, 16), (200, 120, 24, 20)]
    out = orvane.annotate_lock(frame, boxes)
    assert out.shape == frame.shape and out.dtype == np.uint8
    assert not np.shares_memory(out, frame) and np.array_equal(frame, kept)
    for x, y, w, h in boxes:
        assert tuple(out[y, x]) == ACCENT  # the top-left corner tick
        assert tuple(out[y + h // 2, x + w // 2]) == ACCENT  # the centre dot
    # Ids follow the box order: the other order swaps the labels' digits, and nothing else.
    swapped = orvane.annotate_lock(frame, boxes[::-1])
    differs = (swapped != out).any(axis=2)
    assert differs.any()
    for x, y, w, h in boxes:
        assert not differs[y - 1 : y + h + 2, x - 1 : x + w + 2].any()
    canvas = frame.copy()
    assert orvane.annotate_lock(frame, boxes, out=canvas) is canvas
    np.testing.assert_array_equal(canvas, out)
    assert np.array_equal(orvane.annotate_lock(frame, []), frame)
    grey = orvane.annotate_lock(frame[:, :, 0], boxes)
    assert np.array_equal(grey, out[:, :, 0])


@pytest.mark.parametrize(
    "bboxes, out, error, message",
    [
        ([(1.5, 2, 3, 4)], None, TypeError,
         r"bboxes\[0\] must be four integers \(x, y, w, h\), got \(1\.5, 2, 3, 4\)"),
        ("abc", None, TypeError, r"bboxes must be a list of boxes \(x, y, w, h\), got 'abc'"),
        ([], np.zeros((120, 160), np.uint8), ValueError, "out must have the frame's shape"),
        ([], np.zeros((120, 160, 3), np.float32), TypeError,
         "out must be a writable C-contiguous uint8 array"),
    ],
    ids=["float box", "not a list", "out of another shape", "float out"],
)
def test_lock_drawing_refuses_bad_arguments(bboxes, out, error, message):
    with pytest.raises(error, match=f"^{message}$"):
        orvane.annotate_lock(np.zeros((120, 160, 3), np.uint8), bboxes, out=out)


def test_every_target_drawn_together_on_a_copy_or_into_out(grey_scene):
    frame, r = grey_scene
    kept = frame.copy()
    together = orvane.annotate_all(frame, [r])
    assert not np.shares_memory(together, frame) and np.array_equal(frame, kept)
    np.testing.assert_array_equal(together, r.annotate())  # a target alone looks as on its own
    canvas = frame.copy()
    assert orvane.annotate_all(frame, (r,), out=canvas) is canvas
    np.testing.assert_array_equal(canvas, together)
    assert np.array_equal(orvane.annotate_all(frame, []), frame)
    with pytest.raises(TypeError, match="^results must be a list of TrackResult$"):
        orvane.annotate_all(frame, [r, (1, 2, 3, 4)])
    with pytest.raises(ValueError, match="^out must have the frame's shape$"):
        orvane.annotate_all(frame, [r], out=np.zeros((4, 4), np.uint8))
