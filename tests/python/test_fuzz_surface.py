"""Property-based fuzzing of the Python surface.

Random sequences of lock / update / annotate on `Tracker` and `MultiTracker`, with frames of any
shape, rank, channel count, dtype, memory layout and content (sizes change from call to call),
boxes from the extremes of int32 down to degenerate sizes, and every kind of float for dt. Every
call either returns a well-formed result or raises ValueError, TypeError or RuntimeError with a
message; nothing crashes or hangs, and a refused call leaves the tracker's numbering alone.

The default profile is short enough for every test run. A long run by hand:

    ORVANE_FUZZ_PROFILE=long .venv/bin/python -m pytest tests/python/test_fuzz_surface.py

("long" draws thousands of random examples per property and keeps failures in .hypothesis/ so
that they replay first on the next run.)
"""

import faulthandler
import math
import os
import sys

import numpy as np
import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

import orvane

PROFILE = os.environ.get("ORVANE_FUZZ_PROFILE", "ci")
if PROFILE not in ("ci", "long"):
    raise ValueError(f"ORVANE_FUZZ_PROFILE must be 'ci' or 'long', not {PROFILE!r}")
LONG = PROFILE == "long"

STEPS = 40 if LONG else 12  # calls per example
FUZZ = settings(
    max_examples=2000 if LONG else 100,
    deadline=None,
    # The CI profile replays the same examples on every run; the long one explores.
    derandomize=not LONG,
    database=settings.default.database if LONG else None,
    suppress_health_check=list(HealthCheck),
)

# A single engine call never takes anywhere near this long; past it the run is taken as hung and
# the interpreter dumps every thread's stack and exits.
HANG_SECONDS = 300

ALLOWED = (ValueError, TypeError, RuntimeError)
STATES = {"tentative", "confirmed", "lost"}
INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1
# Every name of the module's profile table, and each of them in upper and in title case, which
# select the same profiles.
PROFILES = [variant for group in orvane.TrackerConfig.profiles() for name in (group[0], *group[1])
            for variant in (name, name.upper(), name.title())]


# --- frames -------------------------------------------------------------------------------------


class Scene:
    """A sky with one or two moving blobs whose frames make the engine actually track, lose and
    re-find; its size and channel count may change between frames."""

    def __init__(self, draw):
        self.rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
        self.resize(draw)
        self.blobs = [self.new_blob(draw) for _ in range(draw(st.integers(1, 2)))]

    def resize(self, draw):
        self.height = draw(st.integers(16, 140))
        self.width = draw(st.integers(16, 180))
        self.channels = draw(st.sampled_from([None, None, 3, 3, 4, 1]))
        self.sky = draw(st.integers(0, 255))
        self.noise = draw(st.sampled_from([0.0, 0.0, 2.0, 12.0]))

    def new_blob(self, draw):
        return {
            "x": draw(st.floats(-10, self.width + 10)),
            "y": draw(st.floats(-10, self.height + 10)),
            "r": draw(st.floats(0.5, 25)),
            "level": draw(st.integers(0, 255)),
            "vx": draw(st.floats(-12, 12)),
            "vy": draw(st.floats(-12, 12)),
            "visible": True,
        }

    def step(self, draw):
        if draw(st.integers(0, 15)) == 0:
            self.resize(draw)
        for b in self.blobs:
            b["x"] += b["vx"]
            b["y"] += b["vy"]
            if draw(st.integers(0, 9)) == 0:
                b["visible"] = not b["visible"]

    def frame(self):
        img = np.full((self.height, self.width), float(self.sky))
        yy, xx = np.mgrid[0 : self.height, 0 : self.width]
        for b in self.blobs:
            if b["visible"]:
                img[(xx + 0.5 - b["x"]) ** 2 + (yy + 0.5 - b["y"]) ** 2 <= b["r"] ** 2] = b["level"]
        if self.noise:
            img += self.rng.normal(0.0, self.noise, img.shape)
        grey = np.clip(np.rint(img), 0, 255).astype(np.uint8)
        if self.channels is None:
            return grey
        if self.channels == 1:
            return grey[:, :, None]
        planes = [grey, np.clip(grey.astype(np.int16) + 30, 0, 255).astype(np.uint8), grey[::-1]]
        if self.channels == 4:
            planes.append(np.full_like(grey, 255))
        return np.ascontiguousarray(np.stack(planes, axis=2))

    def box(self, i=0, pad=2):
        b = self.blobs[i % len(self.blobs)]
        return (int(math.floor(b["x"] - b["r"])) - pad, int(math.floor(b["y"] - b["r"])) - pad,
                int(math.ceil(2 * b["r"])) + 2 * pad, int(math.ceil(2 * b["r"])) + 2 * pad)


DTYPES = [np.uint8, np.bool_, np.int8, np.uint16, np.int32, np.int64, np.float32, np.float64]


@st.composite
def odd_frames(draw):
    """Anything a caller might pass as a frame: any rank, side 0 included, 1 to 5 channels, any
    dtype, non-contiguous, Fortran-ordered, reversed or transposed, or no array at all."""
    kind = draw(st.integers(0, 19))
    if kind == 0:
        return draw(st.sampled_from([None, "frame", 3, 2.5, [[1, 2], [3, 4]], b"\x00" * 16]))
    if kind == 1:
        # No pixels, but a side far beyond int range.
        return np.empty(draw(st.sampled_from([(0, 2**40), (2**33, 0), (0, 2**31, 3), (2**31, 0, 1)])),
                        np.uint8)
    if kind == 2:
        # Zero strides: every pixel is the same byte of a read-only view.
        side = (draw(st.integers(1, 64)), draw(st.integers(1, 64)))
        shape = side + ((draw(st.integers(1, 4)),) if draw(st.booleans()) else ())
        return np.broadcast_to(np.uint8(draw(st.integers(0, 255))), shape)
    rank = draw(st.sampled_from([2, 2, 3, 3, 3, 0, 1, 4]))
    shape = [draw(st.integers(0, 48)) for _ in range(min(rank, 2))]
    if rank >= 3:
        shape.append(draw(st.integers(1, 5)))
    if rank == 4:
        shape.append(draw(st.integers(1, 3)))
    dtype = draw(st.sampled_from(DTYPES[:1] * 4 + DTYPES))
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    base = rng.integers(0, 256, size=[s * 2 for s in shape] if shape else []).astype(dtype)
    layout = draw(st.sampled_from(["c", "strided", "fortran", "reversed", "transposed"]))
    if layout == "strided" and shape:
        return base[tuple(slice(None, None, 2) for _ in shape)]
    frame = base[tuple(slice(0, s) for s in shape)]
    if layout == "fortran":
        return np.asfortranarray(frame)
    if layout == "reversed" and shape:
        return frame[::-1]
    if layout == "transposed" and rank >= 2:
        return frame.swapaxes(0, 1)
    return np.ascontiguousarray(frame)


def draw_frame(draw, scene):
    if draw(st.integers(0, 4)) == 0:
        return draw(odd_frames())
    scene.step(draw)
    return scene.frame()


# --- boxes and dt -------------------------------------------------------------------------------

EDGES = st.sampled_from([INT32_MIN, INT32_MAX, 0, -1, 1, 2, 2**30, -(2**30), INT32_MAX - 1])
COORD = st.one_of(st.integers(-40, 220), st.integers(-40, 220), EDGES,
                  st.integers(INT32_MIN, INT32_MAX))
BOX = st.tuples(COORD, COORD, COORD, COORD)
BAD_BOX = st.one_of(
    st.tuples(COORD, COORD, COORD),
    st.tuples(COORD, COORD, COORD, COORD, COORD),
    st.tuples(COORD, COORD, st.floats(allow_nan=True), COORD),
    st.tuples(st.sampled_from([2**31, -(2**31) - 1, 2**64]), COORD, COORD, COORD),
    st.sampled_from([None, "1234", 7]),
    BOX.map(list),
    BOX.map(lambda b: tuple(np.int32(v) for v in b)),
)


def draw_box(draw, scene):
    kind = draw(st.integers(0, 9))
    if kind < 5:
        return scene.box(draw(st.integers(0, 1)), pad=draw(st.integers(-2, 6)))
    if kind < 9:
        return draw(BOX)
    return draw(BAD_BOX)


DT = st.one_of(
    st.none(),
    st.sampled_from([1 / 30, 1 / 60, 1 / 30, 1 / 240, 0.0, -0.0, -1.0, math.nan, math.inf,
                     -math.inf, 5e-324, 1e-300, 1e300, sys.float_info.max, 1e6, 0.5]),
    st.floats(allow_nan=True, allow_infinity=True),
    st.integers(-3, 3),
    st.sampled_from(["0.1", None]),
)


# --- checks -------------------------------------------------------------------------------------


def attempt(call, *args):
    """(result, None) or (None, error) for an allowed error; anything else fails the test."""
    try:
        return call(*args), None
    except ALLOWED as error:
        assert str(error), f"{type(error).__name__} raised without a message"
        return None, error


def is_utf8(raw):
    try:
        raw.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return True


def frame_shape(frame):
    shape = np.asarray(frame).shape
    return shape[:2] if len(shape) == 2 or shape[2] == 1 else shape


def check_result(r, expected_id, expected_frame):
    event(f"state {r.state}")
    assert r.state in STATES, r.state
    assert r.lost == (r.state == "lost")
    assert isinstance(r.reason, str) and r.reason, "empty reason"
    assert r.id == expected_id and r.target_id == expected_id
    assert r.frame == expected_frame
    x, y, w, h = r.bbox
    assert all(math.isfinite(v) for v in (x, y, w, h)), r.bbox
    assert w >= 0 and h >= 0, r.bbox
    assert (r.cx, r.cy) == r.center and all(math.isfinite(v) for v in r.center), r.center
    assert math.isfinite(r.speed) and r.speed >= 0, r.speed
    assert r.hits >= 0 and r.misses >= 0
    for v in (r.target_score, r.target_candidate_score, r.confidence, r.anchor_appearance,
              r.geometry_confidence):
        assert math.isfinite(v), v


def check_annotate(r, frame):
    """annotate draws on a copy of the result's frame, of the frame's shape."""
    before = np.array(frame, copy=True)
    out = r.annotate()
    assert out.dtype == np.uint8
    assert out.shape == frame_shape(frame)
    assert np.array_equal(frame, before)
    assert not np.shares_memory(out, frame)


@pytest.fixture(autouse=True)
def hang_guard():
    faulthandler.dump_traceback_later(HANG_SECONDS, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


def rearm():
    faulthandler.dump_traceback_later(HANG_SECONDS, exit=True)


# --- properties ---------------------------------------------------------------------------------


@FUZZ
@given(name=st.one_of(st.sampled_from(PROFILES), st.text(max_size=12), st.binary(max_size=8)))
def test_constructors_accept_profiles_and_refuse_the_rest(name):
    for cls in (orvane.Tracker, orvane.MultiTracker) if hasattr(orvane, "MultiTracker") else (
            orvane.Tracker,):
        obj, error = attempt(cls, name)
        if isinstance(name, str) and name in PROFILES:
            assert error is None, error
        if error is not None:
            assert isinstance(error, ValueError), error
            # The message repeats the name, which bytes that are not UTF-8 cannot be shown in.
            if isinstance(name, str) or is_utf8(name):
                assert str(error).startswith("unknown profile: "), error
        config = orvane.TrackerConfig()
        _, error = attempt(setattr, config, "profile", name)
        if error is None:
            attempt(cls, config)


@FUZZ
@given(data=st.data())
def test_tracker_survives_any_call_sequence(data):
    draw = data.draw
    rearm()
    tracker = orvane.Tracker(draw(st.sampled_from(PROFILES)))
    scene = Scene(draw)
    locked = False
    counter = 0
    results = []
    for _ in range(draw(st.integers(1, STEPS))):
        op = draw(st.sampled_from(["lock", "update", "update", "update", "update", "annotate"]))
        if op == "lock" or (not locked and draw(st.booleans())):
            _, error = attempt(tracker.lock, draw_frame(draw, scene), draw_box(draw, scene))
            if error is None:
                locked, counter = True, 0
        elif op == "update":
            dt = draw(DT)
            frame = draw_frame(draw, scene)
            args = (frame,) if dt is None else (frame, dt)
            r, error = attempt(tracker.update, *args)
            if not locked:
                assert error is not None, "update before a successful lock returned a result"
                assert isinstance(error, (RuntimeError, TypeError)), error
            if r is not None:
                check_result(r, 1, counter)
                counter += 1
                results.append((r, frame))
        elif results:
            check_annotate(*results[draw(st.integers(0, len(results) - 1))])


@pytest.mark.skipif(not hasattr(orvane, "MultiTracker"), reason="MultiTracker not built")
@FUZZ
@given(data=st.data())
def test_multi_tracker_survives_any_call_sequence(data):
    draw = data.draw
    rearm()
    tracker = orvane.MultiTracker(draw(st.sampled_from(PROFILES)))
    scene = Scene(draw)
    locked = False
    counter = 0
    size = 0
    results = []
    for _ in range(draw(st.integers(1, STEPS))):
        op = draw(st.sampled_from(["lock", "update", "update", "update", "update", "annotate"]))
        if op == "lock" or (not locked and draw(st.booleans())):
            if draw(st.integers(0, 7)) == 0:
                boxes = draw(st.sampled_from([None, (), "boxes", [(1, 2, 3)], [[1, 2, 3, 4]]]))
            else:
                boxes = [draw_box(draw, scene) for _ in range(draw(st.integers(0, 4)))]
            before = tracker.size()
            _, error = attempt(tracker.lock, draw_frame(draw, scene), boxes)
            if error is None:
                locked, counter = True, 0
                assert tracker.size() == len(boxes)
            else:
                # A refused lock changes nothing: the targets of the last good lock stay.
                assert tracker.size() == before, error
            size = tracker.size()
        elif op == "update":
            dt = draw(DT)
            frame = draw_frame(draw, scene)
            args = (frame,) if dt is None else (frame, dt)
            rs, error = attempt(tracker.update, *args)
            if not locked:
                assert error is not None, "update before a successful lock returned results"
                assert isinstance(error, (RuntimeError, TypeError)), error
            if rs is not None:
                assert len(rs) == tracker.size() == size
                for i, r in enumerate(rs):
                    check_result(r, i + 1, counter)
                counter += 1
                results.extend((r, frame) for r in rs)
        elif results:
            check_annotate(*results[draw(st.integers(0, len(results) - 1))])
