import numpy as np
import pytest

import orvane
from synthetic_frames import blob_box, sky, with_blob

DT = 1.0 / 30.0

PROPERTY_DOCS = {
    "lost": "True when tracker has lost the target",
    "target_id": "Stable selected target id",
    "state": "Tracker state: confirmed, tentative, or lost",
    "speed": "Speed in pixels/second",
    "reason": "Internal tracking reason string",
    "suppressed": "True when this target coasted because ownership was ambiguous or another "
    "target owned the observation",
    "suppressed_by_id": "Stable target id that owns the observation, or 0 when ownership is ambiguous",
    "anchor_appearance": "Similarity to this target's immutable anchor template",
    "interacting": "True while this target is spatially interacting with another target",
    "model_learning_suppressed": "True when appearance and correlation learning was frozen for "
    "identity safety",
    "geometry_update_suppressed": "True when bbox width and height were frozen to prevent absorbing "
    "a nearby target",
    "geometry_ownership_constrained": "True when bbox geometry was clipped to this target's ownership cell",
    "geometry_confidence": "Confidence of the owned geometry measurement, or 0 when none was available",
    "prediction_only": "True when bbox and center are motion prediction only, without an accepted "
    "observation",
    "bbox": "Returns (x, y, w, h) bounding box",
    "center": "Returns (cx, cy) target center",
}

FIELD_TYPES = {
    "frame": int, "lost": bool, "id": int, "target_id": int, "state": str,
    "cx": float, "cy": float, "bbox_x": float, "bbox_y": float, "bbox_w": float, "bbox_h": float,
    "hits": int, "misses": int, "target_score": float, "target_candidate_score": float,
    "confidence": float, "speed": float, "reason": str, "suppressed": bool, "suppressed_by_id": int,
    "anchor_appearance": float, "interacting": bool, "model_learning_suppressed": bool,
    "geometry_update_suppressed": bool, "geometry_ownership_constrained": bool,
    "geometry_confidence": float, "prediction_only": bool, "bbox": tuple, "center": tuple,
}


@pytest.fixture(scope="module")
def results():
    frame = with_blob(sky(noise=2.0), 80.0, 60.0, 6)
    tracker = orvane.Tracker()
    tracker.lock(frame, blob_box(80.0, 60.0, 6))
    found = [tracker.update(with_blob(sky(noise=2.0), 80.0 + 2 * i, 60.0, 6), DT) for i in range(1, 6)]
    gone = [tracker.update(sky(), DT) for _ in range(40)]
    return found + gone


def test_cannot_be_constructed_from_python():
    with pytest.raises(TypeError, match="No constructor defined"):
        orvane.TrackResult()
    assert orvane.TrackResult.__doc__ == "Result from Tracker.update()"


def test_public_surface_is_exactly_the_record():
    public = {n for n in dir(orvane.TrackResult) if not n.startswith("_")}
    assert public == set(FIELD_TYPES) | {"annotate"}
    assert "image" not in public


def test_repr_shows_who_where_and_why(results):
    for r in (results[3], results[-1]):
        x, y, w, h = r.bbox
        cx, cy = r.center
        assert repr(r) == (
            f"TrackResult(id={r.id}, frame={r.frame}, state={r.state!r}, reason={r.reason!r}, "
            f"bbox=({x:.1f}, {y:.1f}, {w:.1f}, {h:.1f}), center=({cx:.1f}, {cy:.1f}))"
        )
    assert "state='confirmed'" in repr(results[4]) and "state='lost'" in repr(results[-1])


def test_property_docs():
    for name, doc in PROPERTY_DOCS.items():
        assert getattr(orvane.TrackResult, name).__doc__ == doc, name
    assert orvane.TrackResult.annotate.__doc__.endswith(
        "\nReturns a copy of the frame with HUD overlay drawn; with out, an array of the frame's "
        "shape, draws into it instead and returns it\n"
    )


@pytest.mark.parametrize("name", sorted(FIELD_TYPES))
def test_fields_are_read_only(results, name):
    with pytest.raises(AttributeError):
        setattr(results[0], name, getattr(results[0], name))


def test_field_types(results):
    for r in results:
        for name, kind in FIELD_TYPES.items():
            assert type(getattr(r, name)) is kind, name
        assert all(type(v) is float for v in r.bbox + r.center)


def test_fields_agree_with_each_other(results):
    assert {r.state for r in results} >= {"lost"}
    for r in results:
        assert r.state in ("tentative", "confirmed", "lost")
        assert r.lost == (r.state == "lost")
        assert r.id == r.target_id == 1
        assert r.bbox == (r.bbox_x, r.bbox_y, r.bbox_w, r.bbox_h)
        assert r.center == (r.cx, r.cy)
        assert r.reason != ""
        assert r.hits >= 0 and r.misses >= 0
    assert [r.frame for r in results] == list(range(len(results)))


def test_values_are_single_precision(results):
    for r in results:
        for v in (r.cx, r.cy, r.bbox_x, r.bbox_w, r.speed, r.target_score, r.confidence):
            assert float(np.float32(v)) == v


def test_single_target_leaves_the_ownership_fields_clear(results):
    for r in results:
        assert not (r.suppressed or r.interacting or r.model_learning_suppressed
                    or r.geometry_update_suppressed or r.geometry_ownership_constrained
                    or r.prediction_only)
        assert r.suppressed_by_id == 0
        assert r.anchor_appearance == 0.0 and r.geometry_confidence == 0.0


def test_results_outlive_their_tracker():
    frame = with_blob(sky(), 80.0, 60.0, 6)
    tracker = orvane.Tracker()
    tracker.lock(frame, blob_box(80.0, 60.0, 6))
    r = tracker.update(frame, DT)
    del tracker, frame
    assert r.annotate().shape == (120, 160)


def test_the_field_list_is_the_record_in_order_and_the_tools_write_it():
    import inspect

    from orvane_tools.outputs import RESULT_FIELDS

    fields = orvane.TrackResult._fields
    assert fields == RESULT_FIELDS
    # Every property that is not another view of a field is a field, in the order they are bound.
    properties = [n for n in vars(orvane.TrackResult)
                  if isinstance(inspect.getattr_static(orvane.TrackResult, n), property)]
    assert [p for p in properties if p not in ("target_id", "bbox", "center")] == list(fields)
    assert set(fields) == set(FIELD_TYPES) - {"target_id", "bbox", "center"}
    assert fields[:4] == ("frame", "lost", "id", "state") and fields[-1] == "prediction_only"
