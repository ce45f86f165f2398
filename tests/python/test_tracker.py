import decimal
import fractions
import math
import threading
import time

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import orvane
from synthetic_frames import blob_box, bgr, moving_sequence, sky, with_blob

DT = 1.0 / 30.0
CENTRE = (80.0, 60.0)
RADIUS = 5


@pytest.fixture
def frame():
    return with_blob(sky(noise=2.0), *CENTRE, RADIUS)


@pytest.fixture
def locked(frame):
    tracker = orvane.Tracker()
    tracker.lock(frame, blob_box(*CENTRE, RADIUS))
    return tracker


def summary(r):
    """Every public field of a result, for comparing two runs."""
    return (
        r.frame, r.lost, r.id, r.state, r.cx, r.cy, r.bbox, r.hits, r.misses,
        r.target_score, r.target_candidate_score, r.confidence, r.speed, r.reason,
    )


def run(tracker, frames, dt=DT):
    return [summary(tracker.update(f, dt)) for f in frames]


def shifted(dx, dy=0.0):
    return with_blob(sky(noise=2.0), CENTRE[0] + dx, CENTRE[1] + dy, RADIUS)


# --- construction -------------------------------------------------------------------------------


def test_doc_strings():
    assert orvane.Tracker.__doc__ == (
        "Single-target lock-and-track.\n"
        "\n"
        "Profiles: 'default', 'correlation', 'adaptive'\n"
        "\n"
        "Example::\n"
        "\n"
        "    tracker = ov.Tracker('default')\n"
        "    tracker.lock(frame, bbox=(x, y, w, h))\n"
        "    result = tracker.update(frame)\n"
        "    cv2.imshow('out', result.annotate())\n"
    )
    docs = {
        "lock": "Seed the tracker. bbox=(x, y, w, h) in pixels.",
        "initialize": "Alias for lock().",
        "update": "Process the next frame. Returns TrackResult. Pass dt in seconds for deterministic "
        "video processing; otherwise dt is measured automatically via wall clock.",
    }
    for name, doc in docs.items():
        assert getattr(orvane.Tracker, name).__doc__.endswith("\n" + doc + "\n"), name
    assert orvane.TrackerConfig.profile.__doc__ == "Tracking profile: default, correlation, or adaptive"


def test_keywords_and_defaults(frame):
    tracker = orvane.Tracker(profile="birds")
    tracker.lock(frame=frame, bbox=blob_box(*CENTRE, RADIUS))
    tracker.initialize(frame=frame, bbox=blob_box(*CENTRE, RADIUS))
    assert tracker.update(frame=frame, dt=DT).frame == 0
    assert tracker.update(frame).frame == 1
    orvane.Tracker(config=orvane.TrackerConfig())


def test_config_defaults_and_is_not_checked_until_a_tracker_is_built():
    config = orvane.TrackerConfig()
    assert config.profile == "default"
    config.profile = "no-such-profile"
    assert config.profile == "no-such-profile"
    with pytest.raises(ValueError, match="^unknown profile: no-such-profile$"):
        orvane.Tracker(config)


@pytest.mark.parametrize("name", ["nope", "", " default", "Défault"])
def test_unknown_profile_is_refused_by_both_constructors(name):
    with pytest.raises(ValueError) as e:
        orvane.Tracker(name)
    assert str(e.value) == "unknown profile: " + name
    config = orvane.TrackerConfig()
    config.profile = name
    with pytest.raises(ValueError) as e:
        orvane.Tracker(config)
    assert str(e.value) == "unknown profile: " + name


def test_tracker_from_config_behaves_like_the_named_profile(frame):
    frames = [shifted(i * 2.0, i * 1.0) for i in range(1, 8)]
    results = []
    for tracker in (orvane.Tracker(orvane.TrackerConfig()), orvane.Tracker("default")):
        tracker.lock(frame, blob_box(*CENTRE, RADIUS))
        results.append(run(tracker, frames))
    assert results[0] == results[1]

    config = orvane.TrackerConfig()
    config.profile = "close-pass"
    results = []
    for tracker in (orvane.Tracker(config), orvane.Tracker("close-pass")):
        tracker.lock(frame, blob_box(*CENTRE, RADIUS))
        results.append(run(tracker, frames))
    assert results[0] == results[1]


# --- lock and frame numbering -------------------------------------------------------------------


def test_update_before_lock_is_refused(frame):
    tracker = orvane.Tracker()
    with pytest.raises(RuntimeError, match=r"^call lock\(\) before update\(\)$"):
        tracker.update(frame, DT)
    # A failed lock does not count as a lock either.
    with pytest.raises(ValueError, match="^target bbox is outside the frame$"):
        tracker.lock(frame, (500, 500, 10, 10))
    with pytest.raises(RuntimeError, match=r"^call lock\(\) before update\(\)$"):
        tracker.update(frame, DT)


def test_frame_numbers_start_at_zero_and_restart_on_lock(locked, frame):
    assert [locked.update(frame, DT).frame for _ in range(3)] == [0, 1, 2]
    locked.lock(frame, blob_box(*CENTRE, RADIUS))
    assert [locked.update(frame, DT).frame for _ in range(2)] == [0, 1]
    locked.initialize(frame, blob_box(*CENTRE, RADIUS))
    assert locked.update(frame, DT).frame == 0


def test_relock_moves_the_track_to_the_new_box():
    scene = with_blob(with_blob(sky(noise=2.0), 40.0, 40.0, RADIUS), 120.0, 80.0, RADIUS)
    tracker = orvane.Tracker()
    tracker.lock(scene, blob_box(40.0, 40.0, RADIUS))
    first = tracker.update(scene, DT)
    assert abs(first.cx - 40.0) < 2 and abs(first.cy - 40.0) < 2
    tracker.lock(scene, blob_box(120.0, 80.0, RADIUS))
    second = tracker.update(scene, DT)
    assert second.frame == 0
    assert abs(second.cx - 120.0) < 2 and abs(second.cy - 80.0) < 2


@pytest.mark.parametrize(
    "bbox", [(200, 10, 10, 10), (10, 130, 10, 10), (-30, -30, 20, 20), (10, 10, 0, 10), (10, 10, 10, -4)]
)
def test_failed_second_lock_keeps_the_old_track_and_numbering(locked, frame, bbox):
    before = [locked.update(shifted(i), DT) for i in (1, 2)]
    # A box without width or height adds why after the same words.
    with pytest.raises(ValueError, match="^target bbox is outside the frame"):
        locked.lock(frame, bbox)
    after = locked.update(shifted(3), DT)
    assert after.frame == before[-1].frame + 1
    assert after.hits > before[-1].hits
    assert abs(after.cx - (CENTRE[0] + 3)) < 2


# --- argument checking --------------------------------------------------------------------------


BAD_FRAMES = [
    ("rank 1", np.zeros(100, np.uint8), ValueError, "^frame must be a 2D or 3D uint8 numpy array$"),
    ("rank 4", np.zeros((120, 160, 3, 1), np.uint8), ValueError,
     "^frame must be a 2D or 3D uint8 numpy array$"),
    ("rank 0", np.zeros((), np.uint8), ValueError, "^frame must be a 2D or 3D uint8 numpy array$"),
    ("two channels", np.zeros((120, 160, 2), np.uint8), RuntimeError, "Invalid number of channels in input image"),
    ("five channels", np.zeros((120, 160, 5), np.uint8), RuntimeError, "Invalid number of channels in input image"),
    ("beyond OpenCV's channel limit", np.zeros((4, 4, 513), np.uint8), ValueError,
     "^frame has too many channels$"),
    ("float64", np.zeros((120, 160), np.float64), TypeError, "incompatible function arguments"),
    ("float32", np.zeros((120, 160), np.float32), TypeError, "incompatible function arguments"),
    ("int64", np.zeros((120, 160), np.int64), TypeError, "incompatible function arguments"),
    ("int8", np.zeros((120, 160), np.int8), TypeError, "incompatible function arguments"),
    ("uint16", np.zeros((120, 160), np.uint16), TypeError, "incompatible function arguments"),
    ("string", "not a frame", TypeError, "incompatible function arguments"),
    ("None", None, TypeError, "incompatible function arguments"),
]

EMPTY_FRAMES = [
    ("no rows", np.zeros((0, 160), np.uint8)),
    ("no columns", np.zeros((120, 0), np.uint8)),
    ("no colour rows", np.zeros((0, 160, 3), np.uint8)),
    ("no channels", np.zeros((120, 160, 0), np.uint8)),
    ("huge empty", np.zeros((2**40, 0), np.uint8)),
]


@pytest.mark.parametrize("bad,error,message", [c[1:] for c in BAD_FRAMES], ids=[c[0] for c in BAD_FRAMES])
def test_bad_frame_is_refused_by_update_and_leaves_the_track(locked, frame, bad, error, message):
    first = locked.update(frame, DT)
    with pytest.raises(error, match=message):
        locked.update(bad, DT)
    again = locked.update(frame, DT)
    assert again.frame == first.frame + 1
    assert again.hits == first.hits + 1


@pytest.mark.parametrize("bad,error,message", [c[1:] for c in BAD_FRAMES], ids=[c[0] for c in BAD_FRAMES])
def test_bad_frame_is_refused_by_lock(bad, error, message):
    tracker = orvane.Tracker()
    with pytest.raises(error, match=message):
        tracker.lock(bad, (10, 10, 10, 10))
    with pytest.raises(RuntimeError, match=r"^call lock\(\) before update\(\)$"):
        tracker.update(np.zeros((120, 160), np.uint8), DT)


@pytest.mark.parametrize("empty", [c[1] for c in EMPTY_FRAMES], ids=[c[0] for c in EMPTY_FRAMES])
def test_empty_frame_is_refused_by_update_and_leaves_the_track(locked, frame, empty):
    first = locked.update(frame, DT)
    with pytest.raises(ValueError, match="^frame must not be empty$"):
        locked.update(empty, DT)
    again = locked.update(frame, DT)
    assert (again.frame, again.hits) == (first.frame + 1, first.hits + 1)


def test_empty_frame_leaves_the_clock_alone(frame):
    tracker = orvane.Tracker()
    tracker.lock(frame, blob_box(*CENTRE, RADIUS))
    time.sleep(PAUSE)
    with pytest.raises(ValueError, match="^frame must not be empty$"):
        tracker.update(np.zeros((0, 160), np.uint8))
    measured = tracker.update(shifted(STEP)).speed
    assert measured <= reference_speed(frame, [PAUSE]) * 1.001


def huge_frame(shape):
    """Zeros from calloc: a refused frame never touches its pages."""
    try:
        return np.zeros(shape, np.uint8)
    except MemoryError:
        pytest.skip("no room for a lazily allocated 2 GiB array")


@pytest.mark.parametrize("shape", [(2**31, 1), (1, 2**31)], ids=["rows", "columns"])
def test_side_beyond_int_range_is_refused(locked, frame, shape):
    huge = huge_frame(shape)
    first = locked.update(frame, DT)
    with pytest.raises(ValueError, match="^frame is too large$"):
        locked.update(huge, DT)
    with pytest.raises(ValueError, match="^frame is too large$"):
        locked.lock(huge, (0, 0, 10, 10))
    assert locked.update(frame, DT).frame == first.frame + 1


@pytest.mark.parametrize("empty", [c[1] for c in EMPTY_FRAMES], ids=[c[0] for c in EMPTY_FRAMES])
def test_empty_frame_is_refused_by_lock(empty):
    tracker = orvane.Tracker()
    with pytest.raises((ValueError, RuntimeError)):
        tracker.lock(empty, (0, 0, 10, 10))


@pytest.mark.parametrize("cast", [np.bool_, np.uint8])
def test_safely_castable_frames_are_accepted(cast):
    tracker = orvane.Tracker()
    image = np.zeros((120, 160), cast)
    image[50:60, 70:80] = 1
    tracker.lock(image, (68, 48, 14, 14))
    assert tracker.update(image, DT).frame == 0


class IntOnly:
    def __int__(self):
        return 10


BAD_BOXES = [
    ("floats", (10.0, 10, 20, 20)),
    ("float width", (10, 10, 20.5, 20)),
    ("numpy float", (np.float64(10), 10, 20, 20)),
    ("three items", (10, 10, 20)),
    ("five items", (10, 10, 20, 20, 1)),
    ("empty", ()),
    ("string", "abcd"),
    ("None", None),
    ("nested", ((10, 10), (20, 20))),
    ("beyond int32", (2**31, 10, 20, 20)),
    ("below int32", (10, -(2**31) - 1, 20, 20)),
    ("huge", (10, 10, 2**64, 20)),
    ("item not a number", (10, 10, "20", 20)),
    # Only integers and objects with __index__ are items; nothing float-like is truncated.
    ("numpy float32", (np.float32(10.7), 10, 20, 20)),
    ("Decimal", (decimal.Decimal("10.7"), 10, 20, 20)),
    ("Fraction", (fractions.Fraction(21, 2), 10, 20, 20)),
    ("only __int__", (IntOnly(), 10, 20, 20)),
    # Only sequences: a set would hand over its items in hash order.
    ("set", {60, 40, 20, 21}),
    ("generator", (v for v in (10, 10, 20, 20))),
    ("dict keys", dict.fromkeys((10, 11, 20, 21)).keys()),
]


@pytest.mark.parametrize("bbox", [c[1] for c in BAD_BOXES], ids=[c[0] for c in BAD_BOXES])
def test_bad_bbox_is_a_type_error_and_changes_nothing(locked, frame, bbox):
    first = locked.update(frame, DT)
    for call in (locked.lock, locked.initialize):
        with pytest.raises(TypeError) as info:
            call(frame, bbox)
        # One short line that names the argument; the frame is not printed.
        message = str(info.value)
        assert message.startswith("bbox must be four integers (x, y, w, h), got "), message
        assert "\n" not in message and "array(" not in message and len(message) < 120, message
    assert locked.update(frame, DT).frame == first.frame + 1


@pytest.mark.parametrize(
    "bbox",
    [
        [68, 48, 14, 14],
        (np.int64(68), np.int32(48), np.uint8(14), 14),
        np.array([68, 48, 14, 14]),
        (True, 48, 80, 14),
    ],
    ids=["list", "numpy ints", "numpy array", "bool"],
)
def test_integer_like_bbox_items_are_accepted(frame, bbox):
    tracker = orvane.Tracker()
    tracker.lock(frame, bbox)
    assert tracker.update(frame, DT).frame == 0


@pytest.mark.parametrize(
    "bbox",
    [
        (-40, -40, 170, 130),
        (0, 0, 2**31 - 1, 2**31 - 1),
        (2**31 - 20, 2**31 - 20, 2**31 - 1, 2**31 - 1),
        (-(2**31), -(2**31), 2**31 - 1, 2**31 - 1),
        (150, 110, 2**31 - 1, 2**31 - 1),
    ],
)
def test_extreme_boxes_are_clipped_or_refused(frame, bbox):
    tracker = orvane.Tracker()
    try:
        tracker.lock(frame, bbox)
    except ValueError as e:
        assert str(e) == "target bbox is outside the frame"
        return
    r = tracker.update(frame, DT)
    assert 0 <= r.bbox_x and r.bbox_x + r.bbox_w <= frame.shape[1] + 1
    assert 0 <= r.bbox_y and r.bbox_y + r.bbox_h <= frame.shape[0] + 1


@pytest.mark.parametrize("dt", ["fast", None, [DT], complex(1, 1)])
def test_bad_dt_type_is_a_type_error(locked, frame, dt):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        locked.update(frame, dt)
    assert locked.update(frame, DT).frame == 0


# --- dt -----------------------------------------------------------------------------------------


def test_infinite_dt_is_refused_and_leaves_numbering(locked, frame):
    assert locked.update(frame, DT).frame == 0
    with pytest.raises(ValueError, match="^dtSeconds must be finite$"):
        locked.update(frame, math.inf)
    assert locked.update(frame, DT).frame == 1


def test_supplied_dt_is_deterministic(frame):
    frames = [shifted(3.0 * i, 1.5 * i) for i in range(1, 10)]
    runs = []
    for _ in range(2):
        tracker = orvane.Tracker()
        tracker.lock(frame, blob_box(*CENTRE, RADIUS))
        runs.append(run(tracker, frames))
    assert runs[0] == runs[1]


def test_nan_dt_runs_with_the_smallest_step(frame):
    frames = [shifted(1.0 * i) for i in range(1, 5)]
    runs = []
    for dt in (math.nan, 1e-4):
        tracker = orvane.Tracker()
        tracker.lock(frame, blob_box(*CENTRE, RADIUS))
        runs.append(run(tracker, frames, dt))
    assert runs[0] == runs[1]


PAUSE = 0.3
STEP = 6.0


def speed_after_pause(frame, dt_calls):
    """Locks, waits PAUSE seconds, runs `dt_calls` (a list of dt values, None = omitted) on frames
    where the target moves STEP pixels per call, and returns the speed of the last result."""
    tracker = orvane.Tracker()
    tracker.lock(frame, blob_box(*CENTRE, RADIUS))
    time.sleep(PAUSE)
    r = None
    for i, dt in enumerate(dt_calls, start=1):
        f = shifted(STEP * i)
        r = tracker.update(f) if dt is None else tracker.update(f, dt)
    return r.speed


def reference_speed(frame, dt_values):
    tracker = orvane.Tracker()
    tracker.lock(frame, blob_box(*CENTRE, RADIUS))
    r = None
    for i, dt in enumerate(dt_values, start=1):
        r = tracker.update(shifted(STEP * i), dt)
    return r.speed


@pytest.mark.parametrize("dt", [None, 0.0, -1.0, -0.5, -math.inf], ids=["omitted", "0", "-1", "-0.5", "-inf"])
def test_non_positive_dt_is_measured_from_the_lock(frame, dt):
    # The measured step spans at least the pause, so the speed is at most what a step of exactly
    # the pause gives, and far below what a fast frame rate gives.
    measured = speed_after_pause(frame, [dt])
    assert measured <= reference_speed(frame, [PAUSE]) * 1.001
    assert measured < 0.25 * reference_speed(frame, [DT])


def test_supplied_and_nan_dt_leave_the_clock_alone(frame):
    # The measured update after a supplied one spans back to the lock, not to the supplied update.
    for supplied in (DT, math.nan):
        measured = speed_after_pause(frame, [supplied, None])
        spanning_the_pause = reference_speed(frame, [supplied, PAUSE])
        assert spanning_the_pause < reference_speed(frame, [supplied, DT])
        assert measured <= spanning_the_pause * 1.001


def test_measured_dt_of_back_to_back_updates_is_small(frame):
    tracker = orvane.Tracker()
    tracker.lock(frame, blob_box(*CENTRE, RADIUS))
    time.sleep(PAUSE)
    tracker.update(frame)  # restarts the clock
    fast = tracker.update(shifted(STEP))
    # Spanning back to the lock would give at most the reference; a real gap here is milliseconds.
    assert fast.speed > 1.5 * reference_speed(frame, [PAUSE, PAUSE])


# --- frame layouts ------------------------------------------------------------------------------


def test_single_channel_colour_layout_is_grey(frame):
    frames = [shifted(2.0 * i, 1.0 * i) for i in range(1, 8)]
    runs = []
    for expand in (False, True):
        tracker = orvane.Tracker()
        first = frame[:, :, None] if expand else frame
        tracker.lock(first, blob_box(*CENTRE, RADIUS))
        runs.append(run(tracker, [f[:, :, None] if expand else f for f in frames]))
    assert runs[0] == runs[1]


def test_four_channels_read_as_bgra(frame):
    # Distinct channel levels, so that reading the channels in another order changes the grey
    # frame; noise in the fourth channel must change nothing at all.
    def colour(g):
        return np.stack([g, (g * 0.9).astype(np.uint8), (g * 0.7 + 20).astype(np.uint8)], axis=2)

    alpha = np.random.default_rng(1).integers(0, 256, frame.shape + (1,), dtype=np.uint8)
    frames = [frame] + [shifted(2.0 * i, 1.0 * i) for i in range(1, 8)]
    layouts = {
        "bgr": [colour(f) for f in frames],
        "bgra": [np.concatenate([colour(f), alpha], axis=2) for f in frames],
        "rgb": [np.ascontiguousarray(colour(f)[:, :, ::-1]) for f in frames],
    }
    runs = {}
    for name, images in layouts.items():
        tracker = orvane.Tracker()
        tracker.lock(images[0], blob_box(*CENTRE, RADIUS))
        runs[name] = run(tracker, images[1:])
    assert runs["bgra"] == runs["bgr"]
    assert runs["rgb"] != runs["bgr"]  # the comparison can tell channel orders apart


def test_non_contiguous_view_is_tracked_as_a_copy():
    wide = np.repeat(with_blob(sky(noise=2.0), *CENTRE, RADIUS), 2, axis=1)
    view = wide[:, ::2]
    assert not view.flags.c_contiguous
    tracker, reference = orvane.Tracker(), orvane.Tracker()
    tracker.lock(view, blob_box(*CENTRE, RADIUS))
    reference.lock(np.ascontiguousarray(view), blob_box(*CENTRE, RADIUS))
    assert summary(tracker.update(view, DT)) == summary(reference.update(np.ascontiguousarray(view), DT))


def test_read_only_frames_are_accepted(frame):
    frame.setflags(write=False)
    tracker = orvane.Tracker()
    tracker.lock(frame, blob_box(*CENTRE, RADIUS))
    assert tracker.update(frame, DT).frame == 0
    tracker.update(frame, DT).annotate()


def test_frame_is_not_modified(locked, frame):
    before = frame.copy()
    for i in range(3):
        locked.update(frame, DT).annotate()
    assert np.array_equal(frame, before)


# --- tracking -----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "step,colour",
    [((4.0, 2.0), False), ((-3.0, 1.5), True), ((0.0, -2.5), False)],
)
def test_moving_target_is_followed_with_its_speed(step, colour):
    frames = list(moving_sequence(30, (70.0 - 12 * step[0], 60.0 - 12 * step[1]), step))
    truth = math.hypot(*step) / DT
    tracker = orvane.Tracker()
    first, c0 = frames[0]
    convert = bgr if colour else (lambda f: f)
    tracker.lock(convert(first), blob_box(*c0, RADIUS))
    results = [tracker.update(convert(f), DT) for f, _ in frames[1:]]
    assert [r.frame for r in results] == list(range(len(results)))
    last, (tx, ty) = results[-1], frames[-1][1]
    assert last.state == "confirmed" and not last.lost
    assert abs(last.cx - tx) < 2.0 and abs(last.cy - ty) < 2.0
    assert last.speed == pytest.approx(truth, rel=0.15)
    assert last.hits >= 20 and last.misses == 0


def test_vanished_target_is_reported_lost_on_every_update(locked, frame):
    empty_sky = sky()
    results = [locked.update(empty_sky, DT) for _ in range(40)]
    assert results[-1].state == "lost" and results[-1].lost
    assert all(r.lost == (r.state == "lost") for r in results)
    assert [r.frame for r in results] == list(range(40))


def test_trackers_in_threads_match_sequential_runs(frame):
    frames = [shifted(2.0 * i, 1.0 * i) for i in range(1, 15)]

    def work(out, idx):
        tracker = orvane.Tracker()
        tracker.lock(frame, blob_box(*CENTRE, RADIUS))
        out[idx] = run(tracker, frames)
        try:
            tracker.update(frame, math.inf)
        except ValueError:
            out[idx].append("refused")

    sequential = [None]
    work(sequential, 0)
    parallel = [None] * 4
    threads = [threading.Thread(target=work, args=(parallel, i)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(p == sequential[0] for p in parallel)
    assert sequential[0][-1] == "refused"


# --- anything else ------------------------------------------------------------------------------

INT32 = st.integers(-(2**31), 2**31 - 1)
SMALL = st.integers(-40, 200)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(
    shape=st.sampled_from([(120, 160), (1, 1), (3, 200), (64, 64, 3), (40, 30, 4), (20, 20, 1)]),
    bbox=st.tuples(st.one_of(SMALL, INT32), st.one_of(SMALL, INT32), st.one_of(SMALL, INT32),
                   st.one_of(SMALL, INT32)),
    dt=st.one_of(st.floats(allow_nan=True, allow_infinity=True), st.just(-1.0)),
    seed=st.integers(0, 2**16),
)
def test_any_box_and_dt_either_works_or_raises_cleanly(shape, bbox, dt, seed):
    image = np.random.default_rng(seed).integers(0, 256, shape, dtype=np.uint8)
    tracker = orvane.Tracker()
    try:
        tracker.lock(image, bbox)
    except ValueError as e:
        assert str(e) == "target bbox is outside the frame" + (
            ": width and height must be positive" if bbox[2] <= 0 or bbox[3] <= 0 else "")
        return
    for _ in range(3):
        try:
            r = tracker.update(image, dt)
        except ValueError as e:
            assert str(e) == "dtSeconds must be finite" and math.isinf(dt)
            continue
        assert r.state in ("tentative", "confirmed", "lost")
        assert all(math.isfinite(v) for v in r.bbox + r.center + (r.speed,))
        r.annotate()


# --- what a refused lock and a frame of the wrong type say --------------------------------------


@pytest.mark.parametrize("bbox", [(38, 53, -1, 14), (10, 10, 0, 10), (10, 10, 10, -4), (10, 10, 0, 0),
                                  (-(2**31), 10, -5, 10), (500, 500, -1, 10)])
def test_a_box_without_width_or_height_says_so_and_changes_nothing(locked, frame, bbox):
    before = locked.update(frame, DT)
    with pytest.raises(ValueError) as refused:
        locked.lock(frame, bbox)
    assert str(refused.value) == "target bbox is outside the frame: width and height must be positive"
    assert locked.update(frame, DT).frame == before.frame + 1
    # MultiTracker checks every box before anything else, with its own message.
    with pytest.raises(ValueError, match="^bbox width and height must be positive$"):
        orvane.MultiTracker().lock(frame, [blob_box(*CENTRE, RADIUS), bbox])


@pytest.mark.parametrize("bbox", [(500, 500, 10, 10), (-30, 10, 30, 10), (160, 0, 5, 5),
                                  (2**31 - 20, 10, 2**31 - 1, 10)])
def test_a_box_beside_the_frame_keeps_the_engines_message(frame, bbox):
    with pytest.raises(ValueError, match="^target bbox is outside the frame$"):
        orvane.Tracker().lock(frame, bbox)


@pytest.mark.parametrize("bad,got", [
    (np.zeros((120, 160), np.float32), "an array of dtype float32 and shape (120, 160)"),
    (np.zeros((120, 160, 3), np.int64), "an array of dtype int64 and shape (120, 160, 3)"),
    (np.zeros((4, 4), np.uint16), "an array of dtype uint16 and shape (4, 4)"),
    ("not a frame", "an object of type str"),
    (None, "an object of type NoneType"),
])
def test_a_frame_of_another_type_says_what_is_accepted_without_printing_it(locked, frame, bad, got):
    expected = ("incompatible function arguments: frame must be a numpy.uint8 array of shape "
                "(h, w) or (h, w, channels), got " + got)
    calls = [lambda: orvane.Tracker().lock(bad, (10, 10, 10, 10)), lambda: locked.update(bad, DT),
             lambda: orvane.MultiTracker().lock(bad, [(10, 10, 10, 10)])]
    for call in calls:
        with pytest.raises(TypeError) as refused:
            call()
        assert str(refused.value) == expected
    assert locked.update(frame, DT).frame == 0


def test_help_types_the_arguments_and_names_the_errors_and_profiles():
    for lock, box, refused in (
            (orvane.Tracker.lock, "bbox: tuple[int, int, int, int]",
             '"target bbox is outside the frame: width and height must be positive"'),
            (orvane.MultiTracker.lock, "bboxes: list[tuple[int, int, int, int]]",
             '"bbox width and height must be positive"')):
        signature = lock.__doc__.splitlines()[0]
        assert "frame: numpy.ndarray[numpy.uint8]" in signature and box in signature
        assert "object" not in signature
        for word in ("ValueError", "TypeError", '"target bbox is outside the frame"', refused):
            assert word in lock.__doc__
        for name, aliases, _ in orvane.TrackerConfig.profiles():
            assert all(n in lock.__doc__ for n in (name, *aliases))
