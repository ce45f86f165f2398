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


def test_lost_result_is_an_exact_copy(lost_result):
    frame, r = lost_result
    out = r.annotate()
    assert out.dtype == np.uint8 and out.shape == frame.shape
    assert np.array_equal(out, frame)
    assert not np.shares_memory(out, frame)


def test_two_calls_are_equal_and_share_nothing(grey_scene):
    frame, r = grey_scene
    a, b = r.annotate(), r.annotate()
    assert np.array_equal(a, b)
    assert not np.shares_memory(a, b)
    assert not np.shares_memory(a, frame) and not np.shares_memory(b, frame)
    assert a.flags.c_contiguous and a.flags.owndata and a.flags.writeable
    assert not np.array_equal(a, frame)


def test_grey_overlay_uses_only_levels_212_and_160(grey_scene):
    frame, r = grey_scene
    out = r.annotate().astype(int)
    base = frame.astype(int)
    changed = out != base
    assert changed.any()
    # Anti-aliased strokes blend the frame with one of the two levels; nothing else appears.
    between = lambda level: (out >= np.minimum(base, level)) & (out <= np.maximum(base, level))
    assert np.all(between(212) | between(160) | ~changed)
    assert (out == 212).any() and (out == 160).any()


def dimmed(out, frame, at):
    """An anti-aliased dim stroke darkens the sky towards 160 without going below it."""
    return 160 <= out[at] < frame[at]


def test_box_ticks_and_crosshair_geometry(grey_scene):
    frame, r = grey_scene
    out = r.annotate()
    x0, y0, x1, y1, cxi, cyi, tick = geometry(r)
    assert tick >= 5 and x1 - x0 > 2 * tick + 6  # the edges show box between the ticks
    # Ticks are two pixels thick, so the accent reaches one pixel past L. The box outline covers
    # x0..x1-1 and y0..y1-1, so after a tick the top and left edges show the box and the right and
    # bottom ones (on x1 and y1) show the frame.
    for row, start, direction in ((y0, x0, 1), (y0, x1, -1), (y1, x0, 1), (y1, x1, -1)):
        assert all(out[row, start + direction * k] == 212 for k in range(tick + 2)), (row, start)
        after = (row, start + direction * (tick + 2))
        assert out[after] == (160 if row == y0 else frame[after]), after
    for col, start, direction in ((x0, y0, 1), (x0, y1, -1), (x1, y0, 1), (x1, y1, -1)):
        assert all(out[start + direction * k, col] == 212 for k in range(tick + 2))
        after = (start + direction * (tick + 2), col)
        assert out[after] == (160 if col == x0 else frame[after]), after
    assert out[y1 - 1, cxi] == 160 and out[cyi, x1 - 1] == 160
    # The crosshair runs from the frame edges and stops 4 pixels short of the box.
    rows, cols = frame.shape
    for at in ((cyi, 0), (cyi, x0 - 6), (cyi, x1 + 6), (cyi, cols - 1), (0, cxi), (y1 + 6, cxi),
               (rows - 1, cxi)):
        assert dimmed(out, frame, at), at
    for c in (x0 - 3, x0 - 2, x0 - 1, x1 + 1, x1 + 2, x1 + 3):
        assert out[cyi, c] == frame[cyi, c], c
    for row in (y1 + 1, y1 + 2, y1 + 3):
        assert out[row, cxi] == frame[row, cxi], row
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
    id_rows = slice(max(y0 - 6, 10) - 9, max(y0 - 6, 10) + 1)
    label = changed[id_rows, x0 + 2 : x0 + 60].copy()
    label[:, cxi - x0 - 3 : cxi - x0] = False  # the crosshair passes through
    assert label.any()
    # On this sky the accent only brightens and the dim colour only darkens.
    assert np.all(out[id_rows, x0 + 2 : x0 + 60][label] > SKY)
    numbers = changed[y1 + 6 : y1 + 14, :]
    numbers[:, cxi - 1 : cxi + 2] = False  # the crosshair passes through
    assert numbers[:, x0 + 2 :].any() and not numbers[:, : x0 + 1].any()
    assert np.all(out[y1 + 6 : y1 + 14, :][numbers] < SKY)
    # "X:... Y:...  WxH  spd:..." is a good deal wider than "TGT-01".
    label_cols = np.flatnonzero(changed[id_rows, :].any(axis=0))
    number_cols = np.flatnonzero(numbers.any(axis=0))
    assert number_cols.max() - number_cols.min() > 1.5 * (label_cols.max() - label_cols.min())


def test_id_label_stays_inside_the_frame_at_the_top():
    frame = with_rect(np.full((120, 160), SKY, np.uint8), 70, 0, 20, 14)
    r = tracked(frame, (68, 0, 24, 16))
    x0, y0, *_ = geometry(r)
    assert y0 - 6 < 10
    out = r.annotate().astype(int)
    changed = out != frame.astype(int)
    # The label's baseline is at row 10: glyphs occupy rows 1..10 right of the box corner.
    assert changed[1:11, x0 + 8 : x0 + 40].any()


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
    if channels == 4:
        assert out[y0, x0, 3] == 0 and out[y0, (x0 + x1) // 2, 3] == 0
        assert out[cyi, 0, 3] < 255  # blended towards 0 by the anti-aliased crosshair
        quiet = out[: y0 - 20, :, 3].copy()
        quiet[:, cxi - 2 : cxi + 3] = 255  # the crosshair column
        assert np.all(quiet == 255)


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


def reference_hud(frame, r):
    """The overlay drawn call by call with OpenCV's own Python drawing functions."""
    f32 = np.float32
    canvas = frame.copy()
    if canvas.ndim == 3 and canvas.shape[2] == 1:
        canvas = canvas[:, :, 0].copy()
    if r.lost:
        return canvas
    rows, cols = canvas.shape[:2]
    accent, dim = (212, 182, 6, 0), (160, 140, 4, 0)
    bx, by, bw, bh = (f32(v) for v in r.bbox)
    x0, y0, x1, y1 = int(bx), int(by), int(f32(bx + bw)), int(f32(by + bh))
    cxi, cyi = int((x0 + x1) / 2), int((y0 + y1) / 2)
    tick = min(int(f32(0.3) * bw), int(f32(0.3) * bh), 14)
    cv2.rectangle(canvas, (x0, y0, int(bw), int(bh)), dim, 1, cv2.LINE_8)
    for start, end in [((x0, y0), (x0 + tick, y0)), ((x0, y0), (x0, y0 + tick)),
                       ((x1, y0), (x1 - tick, y0)), ((x1, y0), (x1, y0 + tick)),
                       ((x0, y1), (x0 + tick, y1)), ((x0, y1), (x0, y1 - tick)),
                       ((x1, y1), (x1 - tick, y1)), ((x1, y1), (x1, y1 - tick))]:
        cv2.line(canvas, start, end, accent, 2, cv2.LINE_8)
    cv2.circle(canvas, (cxi, cyi), 2, accent, cv2.FILLED, cv2.LINE_AA)
    for start, end in [((0, cyi), (x0 - 4, cyi)), ((x1 + 4, cyi), (cols, cyi)),
                       ((cxi, 0), (cxi, y0 - 4)), ((cxi, y1 + 4), (cxi, rows))]:
        cv2.line(canvas, start, end, dim, 1, cv2.LINE_AA)
    font = cv2.FONT_HERSHEY_SIMPLEX
    cv2.putText(canvas, "TGT-%02d" % r.id, (x0 + 2, max(y0 - 6, 10)), font, 0.38, accent, 1,
                cv2.LINE_AA, False)
    numbers = "X:%.0f Y:%.0f  %.0fx%.0f  spd:%.0f" % (bx, by, bw, bh, f32(r.speed))
    cv2.putText(canvas, numbers[:63], (x0 + 2, y1 + 13), font, 0.3, dim, 1, cv2.LINE_AA, False)
    return canvas


LAYOUTS = {
    "grey": lambda g: g,
    "grey (h, w, 1)": lambda g: g[:, :, None],
    "bgr": bgr,
    "bgra": lambda g: np.concatenate([bgr(g), np.full(g.shape + (1,), 255, np.uint8)], axis=2),
}


@pytest.mark.parametrize("layout", list(LAYOUTS))
def test_overlay_matches_a_drawing_made_call_by_call(layout):
    convert = LAYOUTS[layout]
    # A small bird climbing into the top edge, then a large one (full ticks), then three at once.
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
    assert {r.id for _, r in pairs} == {1, 2, 3}
    assert any(r.bbox_y < 16 for _, r in pairs) and any(r.bbox_w >= 47 for _, r in pairs)
    for frame, r in pairs:
        out = r.annotate()
        assert np.array_equal(out, reference_hud(frame, r)), (r.frame, r.id, r.bbox)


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
