import csv

import cv2
import numpy as np
import pytest

from bench.eval import cli, harness, report, runners, sequences

needs_orvane = pytest.mark.skipif(
    runners.orvane_available() is not None,
    reason=f"orvane cannot track yet: {runners.orvane_available()}",
)


@pytest.fixture(scope="module")
def aircraft():
    # A bright 30 px aircraft on a dark sky, at a small size: easy for every tracker.
    return sequences.synthetic("aircraft-dusk", frames=30, size=(480, 320))


def _check_run(run, seq):
    n, k = seq.num_frames, seq.num_targets
    assert run.boxes.shape == (n, k, 4) and run.lost.shape == (n, k)
    np.testing.assert_array_equal(run.boxes[0], np.asarray(seq.initial_boxes(), float))
    assert np.isnan(run.update_ns[0]) and (run.update_ns[1:] > 0).all()
    # A box is kept exactly where the tracker did not say lost.
    np.testing.assert_array_equal(np.isfinite(run.boxes[..., 0]), ~run.lost)


class TestRunnerInterface:
    def test_peer_follows_an_easy_target(self, aircraft):
        result = harness.run_sequence(aircraft, ["csrt"])
        run = result.runs["csrt"]
        _check_run(run, aircraft)
        rows, seq_rows = harness.score(result)
        assert rows[0].scores.auc > 0.5 and rows[0].scores.precision5 > 0.9
        assert seq_rows[0].median_ms > 0 and seq_rows[0].id_switches is None

    def test_single_target_trackers_run_once_per_target(self):
        seq = sequences.synthetic("two-birds-crossing", frames=8, size=(640, 480))
        runner = runners.make_runner("medianflow")
        frames = list(seq.frames())
        runner.start(frames[0], seq.initial_boxes(), seq.fps)
        reports, spent = runner.step(frames[1])
        assert len(reports) == 2 and spent > 0
        assert all(isinstance(r, runners.Report) for r in reports)

    def test_a_refused_seed_box_scores_as_lost_not_as_a_crash(self):
        class Refusing:
            name, multi_target = "refusing", False

            def start(self, frame, boxes, fps):
                raise ValueError("target bbox is outside the frame")

        seq = sequences.synthetic("bird-clear", frames=6)
        result = harness.run_sequence(seq, ["refusing"], factory=lambda name: Refusing())
        run = result.runs["refusing"]
        assert run.lost[1:].all() and "outside the frame" in run.errors[0]
        rows, _ = harness.score(result)
        assert rows[0].scores.auc == 0.0

    def test_joint_runner_is_skipped_on_single_target_sequences(self, aircraft):
        result = harness.run_sequence(aircraft, ["orvane-multi", "kcf"])
        assert list(result.runs) == ["kcf"]

    @needs_orvane
    def test_orvane_follows_an_easy_target_the_same_way_every_run(self, aircraft):
        first = harness.run_sequence(aircraft, ["orvane-default"]).runs["orvane-default"]
        _check_run(first, aircraft)
        again = harness.run_sequence(aircraft, ["orvane-default"]).runs["orvane-default"]
        np.testing.assert_array_equal(first.boxes, again.boxes)
        rows, _ = harness.score(harness.SequenceRun(aircraft, {"orvane-default": first}))
        assert rows[0].scores.precision5 > 0.9

    @pytest.mark.skipif(not runners.orvane_multi_available(), reason="no orvane.MultiTracker")
    def test_orvane_multi_reports_every_target(self):
        seq = sequences.synthetic("two-birds-crossing", frames=10, size=(640, 480))
        result = harness.run_sequence(seq, ["orvane-multi"])
        _check_run(result.runs["orvane-multi"], seq)
        _, seq_rows = harness.score(result)
        assert seq_rows[0].id_switches is not None


class TestRealSequenceFolder:
    def test_reads_frames_truth_absence_and_rate(self, tmp_path):
        folder = tmp_path / "clip"
        (folder / "frames").mkdir(parents=True)
        for i in range(4):
            image = np.full((40, 60), 200, np.uint8)
            cv2.imwrite(str(folder / "frames" / f"{i + 1:06d}.png"), image)
        (folder / "groundtruth.txt").write_text(
            "nan,nan,nan,nan\n10.5,12,8,6.25\nnan,nan,nan,nan\n11,12,8,6\n")
        (folder / "README.md").write_text("| frame rate | 25 fps (mp4 container) |\n")
        (tmp_path / "not-a-sequence").mkdir()
        assert sequences.real_folders(tmp_path) == [folder]
        seq = sequences.real(folder)
        # Frames before the first labelled one are dropped.
        assert seq.num_frames == 3 and seq.fps == 25.0
        assert seq.present[:, 0].tolist() == [True, False, True]
        assert np.isnan(seq.boxes[1, 0]).all()
        assert seq.initial_boxes() == [(10, 12, 8, 6)]
        frames = list(seq.frames())
        assert len(frames) == 3 and frames[0].shape == (40, 60)


class TestReport:
    def test_writes_tables_csv_and_goals(self, tmp_path, aircraft):
        result = harness.run_sequence(aircraft, ["kcf", "mosse"])
        rows, seq_rows = harness.score(result)
        res = report.Results(trackers=["kcf", "mosse"], track_rows=rows, sequence_rows=seq_rows)
        path = report.write_report(res, tmp_path)
        text = path.read_text()
        assert "### Success AUC" in text and "### State accuracy" in text
        assert "| sequence | kcf | mosse |" in text and "| **mean** |" in text
        with (tmp_path / "metrics.csv").open() as handle:
            metrics_rows = list(csv.DictReader(handle))
        aucs = {r["tracker"]: float(r["value"]) for r in metrics_rows if r["metric"] == "auc"}
        assert aucs == {r.tracker: pytest.approx(r.scores.auc) for r in rows}

    def test_mean_row_averages_the_rows_a_tracker_ran_on(self):
        table = report.markdown_table({"a": {"x": 0.2, "y": 0.5}, "b": {"x": 0.4}}, ["x", "y"],
                                      "{:.2f}")
        assert table.splitlines()[-1] == "| **mean** | **0.30** | **0.50** |"
        assert "| b | 0.40 | - |" in table

    def test_goals_compare_default_profile_with_the_best_peer(self):
        def row(tracker, auc):
            s = harness.metrics.TrackScores(auc, 1, 1, 1, auc, 10, 10, 10, 1, 1)
            return harness.TrackRow("synthetic", "s", "s", tracker, 1280, 720, True, s,
                                    np.zeros(101), np.zeros(51))

        res = report.Results(trackers=[], track_rows=[row("orvane-default", 0.7),
                                                      row("csrt", 0.5), row("kcf", 0.68)])
        res.speed_pool = {"orvane-default": [np.full(9, 2e6)], "kcf": [np.full(9, 3e6)],
                          "csrt": [np.full(9, 3e6)]}
        lines = {g.what: g for g in report.goals(res)}
        auc = lines["synthetic: success AUC"]
        assert auc.theirs_name == "kcf" and not auc.met  # ahead, but not clearly
        assert lines["1280x720 BGR: median update ms <= KCF's"].met
        assert not lines["1280x720 BGR: median update ms <= half of CSRT's"].met


def test_command_runs_end_to_end(tmp_path):
    assert cli.main(["--scenes", "bird-clear", "--frames", "6", "--trackers", "mosse",
                     "--no-real", "--results", str(tmp_path)]) == 0
    assert (tmp_path / "report.md").exists()
    with (tmp_path / "frames.csv").open() as handle:
        assert len(list(csv.reader(handle))) == 1 + 5  # header, frames after the seed
