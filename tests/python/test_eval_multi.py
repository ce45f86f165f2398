"""The multi-target evaluation's clip selection and scoring, on label files and tracks made here."""

import json

import numpy as np
import pytest

pytest.importorskip("motmetrics")

from bench.eval import multi_score, multi_sets  # noqa: E402

NAN = [np.nan] * 4


def _write_clip(root, name, lines):
    folder = root / name
    folder.mkdir()
    (folder / "source.mp4").write_bytes(b"")
    (folder / "tracks.txt").write_text("\n".join(lines) + "\n")
    return folder


def test_plans_start_where_two_tracks_meet_and_leave_out_short_clips(tmp_path):
    # "A" gets its second track at frame 5 for 40 frames; "B" has two together for 10 frames
    # only; "V_AIRPLANE_012" is always left out; "C" has one track.
    a = [f"{f},1,10,10,8,8" for f in range(60)] + [f"{f},2,50,50,8,8" for f in range(5, 45)]
    b = [f"{f},1,10,10,8,8" for f in range(60)] + [f"{f},2,50,50,8,8" for f in range(10)]
    c = [f"{f},1,10,10,8,8" for f in range(60)]
    for name, lines in (("A", a), ("B", b), ("C", c), ("V_AIRPLANE_012", a)):
        _write_clip(tmp_path, name, lines)
    (tmp_path / "clips.json").write_text(json.dumps(
        [{"clip": n, "sensor": "IR", "class": "BIRD"} for n in ("C", "B", "A", "V_AIRPLANE_012")]))
    notes = []
    plans = multi_sets.plans(tmp_path, None, None, notes)
    assert [p.name for p in plans] == ["A"]
    assert plans[0].category == "BIRD" and plans[0].kind == "sky-multi"
    joined = " ".join(notes)
    assert "B left out" in joined and "10 frames" in joined
    assert "C left out" in joined and "V_AIRPLANE_012 left out" in joined


def test_selection_takes_every_track_of_the_start_frame():
    ids, boxes = multi_sets.read_tracks_from_lines(
        ["0,7,1,1,4,4", "2,7,1,1,4,4", "2,3,9,9,4,4", "2,5,20,20,4,4", "3,9,30,30,4,4"], 4)
    assert ids == [3, 5, 7, 9]
    first, kept = multi_sets.selection(boxes)
    assert first == 2
    assert [ids[k] for k in kept] == [3, 5, 7]
    # Frames are counted from the number the file starts at.
    _, from_one = multi_sets.read_tracks_from_lines(["1,1,1,1,4,4"], 2, first_frame=1)
    assert np.isfinite(from_one[0, 0]).all() and np.isnan(from_one[1, 0]).all()


def test_part_depends_on_the_name_alone():
    names = [f"IR_BIRD_{i:03d}" for i in range(40)]
    parts = [multi_sets.part_of(n) for n in names]
    assert parts == [multi_sets.part_of(n) for n in names]
    assert set(parts) == {"tune", "check"}


def test_a_match_is_a_centre_inside_the_box_edges_included():
    truth = np.array([[10.0, 10.0, 10.0, 10.0]])
    cases = [  # reported box, matches
        ((12, 12, 4, 4), True),  # centre (14, 14)
        ((18, 18, 4, 4), True),  # centre (20, 20): on the corner
        ((19, 12, 4, 4), False),  # centre (21, 14)
        ((0, 0, 60, 60), False),  # covers the box, centre (30, 30) outside
        (tuple(NAN), False),
    ]
    for box, matches in cases:
        d = multi_score.match_distances(np.array([box], float), truth)
        assert np.isfinite(d[0, 0]) == matches, box


def _two_targets(frames, swap_at=None):
    """Two still targets far apart, and reports that follow them (swapped from swap_at on)."""
    truth = np.zeros((frames, 2, 4))
    truth[:, 0] = (10, 10, 10, 10)
    truth[:, 1] = (100, 10, 10, 10)
    pred = truth.copy()
    if swap_at is not None:
        pred[swap_at:] = truth[swap_at:, ::-1]
    return pred, truth, np.ones((frames, 2), bool)


def test_identity_measures_see_a_swap_and_not_a_faithful_track():
    pred, truth, present = _two_targets(21)
    clean = multi_score.summarise([multi_score.accumulate(pred, truth, present)], ["c"])["c"]
    assert clean["idf1"] == pytest.approx(1.0)
    assert clean["mota"] == pytest.approx(1.0)
    assert clean["num_switches"] == 0
    pred, truth, present = _two_targets(21, swap_at=11)
    swapped = multi_score.summarise([multi_score.accumulate(pred, truth, present)], ["s"])["s"]
    assert swapped["num_switches"] == 2
    assert swapped["idf1"] == pytest.approx(0.5)
    # The seeding frame is not scored: a swap there is not seen.
    pred, truth, present = _two_targets(21, swap_at=0)
    pred[1:] = truth[1:]
    seeded = multi_score.summarise([multi_score.accumulate(pred, truth, present)], ["z"])["z"]
    assert seeded["num_switches"] == 0


def test_a_report_on_a_track_nobody_selected_is_not_held_against_the_tracker():
    pred, truth, present = _two_targets(11)
    # Target 2's object goes on under a new id from frame 6: its selected track ends there.
    truth[6:, 1] = np.nan
    present[6:, 1] = False
    others = np.full((11, 1, 4), np.nan)
    others[6:, 0] = (100, 10, 10, 10)
    plain = multi_score.summarise([multi_score.accumulate(pred, truth, present)], ["p"])["p"]
    kept = multi_score.summarise([multi_score.accumulate(pred, truth, present, others)],
                                 ["k"])["k"]
    assert plain["mota"] < 1.0
    assert kept["mota"] == pytest.approx(1.0) and kept["idf1"] == pytest.approx(1.0)
    # A report elsewhere is still a false positive.
    pred[6:, 1] = (200, 100, 10, 10)
    stray = multi_score.summarise([multi_score.accumulate(pred, truth, present, others)],
                                  ["s"])["s"]
    assert stray["mota"] < 1.0


def test_target_csa_counts_only_each_targets_labelled_frames():
    pred, truth, present = _two_targets(11)
    pred[1:6, 0] = (60, 60, 10, 10)  # target 1 off its object on 5 of 10 scored frames
    truth[6:, 1] = np.nan  # target 2 unlabelled from frame 6; its reports there do not count
    present[6:, 1] = False
    pred[6:, 1] = np.nan
    csa = multi_score.target_csa(pred, truth, present)
    assert csa == pytest.approx([0.5, 1.0])
    never = multi_score.target_csa(pred, np.full_like(truth, np.nan), np.zeros_like(present))
    assert np.isnan(never).all()
