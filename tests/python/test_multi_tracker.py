import numpy as np
import pytest

import orvane
from synthetic_frames import blob_box, bgr, sky, with_blob

DT = 1.0 / 30.0
RADIUS = 5
# Three birds far enough apart never to interact.
CENTRES = [(30.0, 40.0), (80.0, 80.0), (130.0, 40.0)]


def scene(centres=CENTRES, seed=0):
    frame = sky(noise=2.0, seed=seed)
    for c in centres:
        frame = with_blob(frame, *c, RADIUS)
    return frame


def boxes(centres=CENTRES):
    return [blob_box(*c, RADIUS) for c in centres]


def fields(r):
    return (
        r.frame, r.id, r.state, r.lost, r.bbox, r.center, r.hits, r.misses, r.speed,
        r.target_score, r.target_candidate_score, r.confidence, r.reason, r.suppressed,
        r.suppressed_by_id, r.anchor_appearance, r.interacting, r.model_learning_suppressed,
        r.geometry_update_suppressed, r.geometry_ownership_constrained, r.geometry_confidence,
        r.prediction_only,
    )


def test_doc_strings():
    assert orvane.MultiTracker.__doc__ == (
        "Native selected-target multi-tracker.\n"
        "\n"
        "One stable target id is assigned to each initial bbox. If two targets claim the same "
        "object in a frame, the lower-quality duplicate is returned as lost with suppressed=True "
        "instead of reporting an ID switch.\n"
    )
    docs = {
        "lock": "Seed multiple selected targets. bboxes=[(x, y, w, h), ...].",
        "initialize": "Alias for lock().",
        "update": "Process the next frame. Returns a list of TrackResult objects.",
        "size": "Number of selected target slots.",
    }
    for name, doc in docs.items():
        assert getattr(orvane.MultiTracker, name).__doc__.strip().endswith(doc)


EMPTY_GREY = np.zeros((0, 0), np.uint8)
EMPTY_BGR = np.zeros((0, 0, 3), np.uint8)


@pytest.mark.parametrize(
    "frame, bboxes, error, message",
    [
        # The box check comes first, before the frame is looked at.
        (EMPTY_GREY, [(10, 10, 0, 5)], ValueError, "bbox width and height must be positive"),
        (EMPTY_BGR, [(10, 10, 5, -1)], ValueError, "bbox width and height must be positive"),
        (scene(), [(10, 10, 8, 8), (10, 10, 0, 5)], ValueError,
         "bbox width and height must be positive"),
        # An empty frame is refused before an empty box list.
        (EMPTY_GREY, [], ValueError, "frame must not be empty"),
        (EMPTY_GREY, [(10, 10, 8, 8)], ValueError, "frame must not be empty"),
        (scene(), [], ValueError, "MultiTracker requires at least one target bbox"),
        (scene(), [(500, 500, 8, 8)], ValueError, "target bbox is outside the frame"),
        (np.zeros(10, np.uint8), [(1, 1, 2, 2)], ValueError,
         "frame must be a 2D or 3D uint8 numpy array"),
    ],
)
def test_lock_refusals(frame, bboxes, error, message):
    tracker = orvane.MultiTracker()
    with pytest.raises(error) as info:
        tracker.lock(frame, bboxes)
    assert str(info.value) == message
    assert tracker.size() == 0
    with pytest.raises(RuntimeError, match=r"^call lock\(\) before update\(\)$"):
        tracker.update(scene(), DT)


def test_empty_colour_frame_fails_in_the_conversion():
    tracker = orvane.MultiTracker()
    with pytest.raises(RuntimeError):
        tracker.lock(EMPTY_BGR, [(10, 10, 8, 8)])
    assert tracker.size() == 0


@pytest.mark.parametrize(
    "bboxes",
    [[(1.5, 2, 3, 4)], [(1, 2, 3)], [(1, 2, 3, 4, 5)], [(1, 2, 3, 2**31)], (1, 2, 3, 4), None,
     # Boxes are sequences of integers, the list a sequence of boxes: no set, generator or
     # float-like item is converted.
     [(np.float32(25.0), 35, 14, 14)], [{25, 35, 14, 15}], {boxes()[0]}, (b for b in boxes())],
)
def test_lock_rejects_malformed_boxes(bboxes):
    with pytest.raises(TypeError) as info:
        orvane.MultiTracker().lock(scene(), bboxes)
    message = str(info.value)
    assert message.startswith("bboxes"), message
    assert "\n" not in message and "array(" not in message and len(message) < 120, message


def test_a_bad_box_is_named_by_its_position():
    with pytest.raises(TypeError, match=r"^bboxes\[1\] must be four integers \(x, y, w, h\), got \(1\.5, 2, 3, 4\)$"):
        orvane.MultiTracker().lock(scene(), [boxes()[0], (1.5, 2, 3, 4)])


def test_update_before_lock():
    with pytest.raises(RuntimeError) as info:
        orvane.MultiTracker().update(scene())
    assert str(info.value) == "call lock() before update()"


@pytest.mark.parametrize("build", [lambda: orvane.MultiTracker("Nope"),
                                   lambda: orvane.MultiTracker(config_named("Nope"))])
def test_unknown_profile(build):
    with pytest.raises(ValueError) as info:
        build()
    assert str(info.value) == "unknown profile: Nope"


def config_named(name):
    config = orvane.TrackerConfig()
    config.profile = name
    return config


def test_ids_and_frame_numbering_over_two_locks():
    tracker = orvane.MultiTracker()
    assert tracker.size() == 0
    tracker.lock(scene(), boxes())
    assert tracker.size() == 3
    for n in range(3):
        results = tracker.update(scene(seed=n + 1), DT)
        assert isinstance(results, list)
        assert [r.id for r in results] == [1, 2, 3]
        assert [r.target_id for r in results] == [1, 2, 3]
        assert [r.frame for r in results] == [n] * 3
        for r, c in zip(results, CENTRES):
            assert r.state == "confirmed"
            assert not r.suppressed and not r.interacting and not r.prediction_only
            assert abs(r.cx - c[0]) < 1.5 and abs(r.cy - c[1]) < 1.5

    # A second lock restarts ids and numbering; `initialize` is the same call.
    tracker.initialize(scene(CENTRES[1:]), boxes(CENTRES[1:]))
    assert tracker.size() == 2
    results = tracker.update(scene(CENTRES[1:], seed=9), DT)
    assert [(r.id, r.frame) for r in results] == [(1, 0), (2, 0)]
    assert abs(results[0].cx - CENTRES[1][0]) < 1.5


def test_failed_lock_keeps_the_previous_targets():
    tracker = orvane.MultiTracker()
    tracker.lock(scene(), boxes())
    tracker.update(scene(seed=1), DT)
    with pytest.raises(ValueError, match="^target bbox is outside the frame$"):
        tracker.lock(scene(), [boxes()[0], (900, 900, 10, 10)])
    with pytest.raises(ValueError, match="^MultiTracker requires at least one target bbox$"):
        tracker.lock(scene(), [])
    assert tracker.size() == 3
    results = tracker.update(scene(seed=2), DT)
    assert [(r.id, r.frame) for r in results] == [(1, 1), (2, 1), (3, 1)]
    assert all(r.state == "confirmed" for r in results)


def test_side_beyond_int_range_is_refused():
    try:
        huge = np.zeros((1, 2**31), np.uint8)  # calloc: refusing it touches no page
    except MemoryError:
        pytest.skip("no room for a lazily allocated 2 GiB array")
    tracker = orvane.MultiTracker()
    with pytest.raises(ValueError, match="^frame is too large$"):
        tracker.lock(huge, boxes())
    tracker.lock(scene(), boxes())
    with pytest.raises(ValueError, match="^frame is too large$"):
        tracker.update(huge, DT)
    assert [r.frame for r in tracker.update(scene(seed=1), DT)] == [0, 0, 0]


def test_empty_frame_in_update_changes_nothing():
    tracker = orvane.MultiTracker()
    tracker.lock(scene(), boxes())
    with pytest.raises(ValueError, match="^frame must not be empty$"):
        tracker.update(EMPTY_GREY, DT)
    assert [r.frame for r in tracker.update(scene(seed=1), DT)] == [0, 0, 0]


def run(tracker, frames):
    tracker.lock(frames[0], boxes())
    return [[fields(r) for r in tracker.update(f, DT)] for f in frames[1:]]


def test_config_constructor_matches_the_profile_name():
    frames = [bgr(scene(seed=s)) for s in range(6)]
    assert run(orvane.MultiTracker(orvane.TrackerConfig()), frames) == run(
        orvane.MultiTracker("default"), frames)
    assert run(orvane.MultiTracker(config_named("birds")), frames) == run(
        orvane.MultiTracker("BIRDS"), frames)


def test_results_refer_to_the_frame():
    frame = bgr(scene(seed=1))
    tracker = orvane.MultiTracker()
    tracker.lock(bgr(scene()), boxes())
    results = tracker.update(frame, DT)
    for r in results:
        drawn = r.annotate()
        assert drawn.shape == frame.shape
        assert not np.shares_memory(drawn, frame)


@pytest.mark.parametrize("profile", ["default", "sky"])
@pytest.mark.parametrize("count", [2, 3], ids=["pair", "pair and a third target"])
def test_one_object_selected_twice_is_tracked_once(count, profile):
    """The same box given twice: the lower id tracks it, the other is reported as suppressed by
    it on every frame (from its prediction, then as lost once that runs out), and the moving
    object is followed throughout instead of both coasting."""
    moving = [(30.0, 40.0), (130.0, 40.0)]
    twin = boxes(moving)[0]
    third = boxes(moving)[1]
    tracker = orvane.MultiTracker(profile)
    tracker.lock(scene(moving), [twin, twin, third][:count])
    lost = 0
    for i in range(1, 41):
        here = [(30.0 + 2 * i, 40.0 + 0.5 * i), (130.0, 40.0)]
        first, second, *rest = tracker.update(scene(here, seed=i), DT)
        assert (first.state, first.suppressed) == ("confirmed", False), (i, first)
        assert abs(first.cx - here[0][0]) < 2 and abs(first.cy - here[0][1]) < 2, (i, first)
        assert (second.suppressed, second.suppressed_by_id) == (True, 1), (i, second)
        assert second.prediction_only or second.lost, (i, second)
        lost += second.lost
        for r in rest:
            assert r.state == "confirmed" and not r.suppressed, (i, r)
    assert lost > 5


def ellipse_blob(frame, cx, cy, rx, ry, level=40):
    yy, xx = np.mgrid[0 : frame.shape[0], 0 : frame.shape[1]]
    frame[((xx + 0.5 - cx) / rx) ** 2 + ((yy + 0.5 - cy) / ry) ** 2 <= 1] = level


def test_sky_birds_that_cross_while_touching_part_with_their_own_ids():
    """Two dark birds of one size cross at a shallow angle and touch for about two seconds.
    While they touch each target keeps to its side of the other; once they part, each id is on
    its own bird again, as its motion from before the contact says."""
    n = 80
    a = [(200.0 + 3.0 * i, 200.0) for i in range(n)]
    b = [(308.0 + 2.82 * (i - 36), 200.0 + 1.03 * (i - 36)) for i in range(n)]
    frames = []
    for i in range(n):
        f = sky(400, 640, noise=2.0, seed=i)
        ellipse_blob(f, *a[i], 8, 5.6)
        ellipse_blob(f, *b[i], 8, 5.6)
        frames.append(bgr(f))
    tracker = orvane.MultiTracker("sky")
    tracker.lock(frames[0], [(int(x - 11), int(y - 8), 22, 17) for x, y in (a[0], b[0])])
    parted = 0
    for i in range(1, n):
        results = tracker.update(frames[i], DT)
        if i < 45 or any(r.interacting for r in results):
            continue
        parted += 1
        for r, own in zip(results, (a[i], b[i])):
            assert r.state == "confirmed", (i, r)
            assert abs(r.cx - own[0]) < 4 and abs(r.cy - own[1]) < 4, (i, r, own)
    assert parted >= 5


def test_sky_keeps_every_drawn_box_as_a_lone_tracker_does():
    # Two small birds far apart, each drawn with a loose box: a second target must not change
    # how the first is measured, so each target's box is the one a lone Tracker("sky") gives.
    loose = [(12, 24, 34, 28), (112, 66, 27, 22)]
    frames = [bgr(scene([(29.0 + i, 38.0), (125.0, 77.0 - 0.5 * i)], seed=i)) for i in range(25)]
    together = orvane.MultiTracker("sky")
    together.lock(frames[0], loose)
    alone = [orvane.Tracker("sky") for _ in loose]
    for tracker, box in zip(alone, loose):
        tracker.lock(frames[0], box)
    for frame in frames[1:]:
        joint = together.update(frame, DT)
        for r, tracker, box in zip(joint, alone, loose):
            lone = tracker.update(frame, DT)
            assert r.state == "confirmed"
            assert r.bbox[2:] == pytest.approx(lone.bbox[2:], abs=1e-3)
            assert r.center == pytest.approx(lone.center, abs=0.5)
            assert r.bbox[2] >= box[2] and r.bbox[3] >= box[3]
