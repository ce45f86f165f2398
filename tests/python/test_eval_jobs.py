import csv
import json

import cv2
import numpy as np
import pytest

from bench.eval import cli, jobs, runners, sequences, split
from orvane_tools import executor

needs_orvane = pytest.mark.skipif(
    runners.orvane_available() is not None,
    reason=f"orvane cannot track yet: {runners.orvane_available()}",
)

SCENES = (jobs.SequencePlan("synthetic", "bird-clear", frames=12, size=(320, 240)),
          jobs.SequencePlan("synthetic", "two-birds-crossing", frames=12, size=(320, 240)))


def _run(items, trackers, workers, cache=None, **where):
    work = [job for item in items for job in jobs.split(item, trackers, cache)]
    done: dict[str, list] = {}
    for outcome in executor.run_all(jobs.run_job, work, workers, **where):
        assert outcome.error is None, outcome.error
        done.setdefault(work[outcome.index].item.key, []).append(outcome.result)
    return {key: jobs.join(results, trackers) for key, results in done.items()}, done


class TestParallelRunner:
    @needs_orvane
    @pytest.mark.parametrize("where", [{}, {"local_cluster": True}],
                             ids=["processes", "local-cluster"])
    def test_worker_processes_give_the_tracks_of_one_process(self, where):
        if where:
            pytest.importorskip("distributed")
        trackers = ["orvane-default", "orvane-multi", "csrt", "mosse"]
        serial, _ = _run(SCENES, trackers, workers=1)
        parallel, _ = _run(SCENES, trackers, workers=2, **where)
        assert serial.keys() == parallel.keys() == {s.key for s in SCENES}
        for key, run in serial.items():
            other = parallel[key]
            # Trackers in the asked order, joint runners on multi-target scenes only.
            assert list(run.runs) == list(other.runs)
            assert ("orvane-multi" in run.runs) == (run.sequence.num_targets > 1)
            for name, tr in run.runs.items():
                np.testing.assert_array_equal(tr.boxes, other.runs[name].boxes)
                np.testing.assert_array_equal(tr.lost, other.runs[name].lost)
            np.testing.assert_array_equal(run.sequence.boxes, other.sequence.boxes)

    def test_slow_peers_get_jobs_of_their_own(self):
        split = jobs.split(SCENES[0], ["orvane-default", "csrt", "kcf", "mil", "orvane-birds"])
        assert [j.trackers for j in split] == [("csrt",), ("mil",),
                                               ("orvane-default", "kcf", "orvane-birds")]

    def test_kept_peer_results_are_reused_and_equal(self, tmp_path):
        first, _ = _run(SCENES[:1], ["kcf", "mosse"], workers=1, cache=str(tmp_path))
        assert len(list(tmp_path.glob("*.npz"))) == 2
        again, done = _run(SCENES[:1], ["kcf", "mosse"], workers=1, cache=str(tmp_path))
        (result,) = done[SCENES[0].key]
        assert set(result.cached) == {"kcf", "mosse"}
        for name, tr in first[SCENES[0].key].runs.items():
            kept = again[SCENES[0].key].runs[name]
            np.testing.assert_array_equal(tr.boxes, kept.boxes)
            np.testing.assert_array_equal(tr.update_ns, kept.update_ns)
        # Another clip under the same name (a different truth) is not served from the cache.
        changed = jobs.SequencePlan("synthetic", "bird-clear", frames=10, size=(320, 240))
        _, done = _run([changed], ["kcf"], workers=1, cache=str(tmp_path))
        assert done[changed.key][0].cached == ()

    def test_a_failing_job_is_handed_back_while_the_others_complete(self):
        outcomes = list(executor.run_all(_half, [2, 0, 4], workers=2))
        by_index = {o.index: o for o in outcomes}
        assert by_index[0].result == 1 and by_index[2].result == 2
        assert isinstance(by_index[1].error, ValueError)


def _half(value):
    if value == 0:
        raise ValueError("zero")
    return value // 2


def _write_clip(folder, frames, size=(64, 48)):
    folder.mkdir(parents=True)
    writer = cv2.VideoWriter(str(folder / "source.mp4"), cv2.VideoWriter_fourcc(*"mp4v"), 30,
                             size)
    for i in range(frames):
        image = np.full((size[1], size[0], 3), 180, np.uint8)
        image[20:26, 10 + 2 * i:16 + 2 * i] = 30
        writer.write(image)
    writer.release()


class TestSets:
    def test_sky_clip_starts_on_its_first_labelled_frame(self, tmp_path):
        _write_clip(tmp_path / "IR_BIRD_001", 6)
        (tmp_path / "IR_BIRD_001" / "groundtruth.txt").write_text(
            "nan,nan,nan,nan\nnan,nan,nan,nan\n13.6,19.4,6.5,6\n16,20,6,6\nnan,nan,nan,nan\n"
            "20,20,6,6\n21,20,6,6\n")  # one truth line more than the video has frames
        (tmp_path / "clips.json").write_text(json.dumps([
            {"clip": "IR_BIRD_001", "sensor": "IR", "class": "BIRD"},
            {"clip": "IR_BIRD_002", "sensor": "IR", "class": "BIRD"},  # no folder
        ]))
        (clip,) = sequences.sky_clips(tmp_path)
        seq = sequences.sky(tmp_path / clip["clip"], clip["sensor"], clip["class"])
        assert (seq.suite, seq.sensor, seq.category) == ("sky", "IR", "bird")
        assert seq.num_frames == 4 and seq.present[:, 0].tolist() == [True, True, False, True]
        assert seq.initial_boxes() == [(14, 19, 6, 6)]  # 6.5 rounds half to even
        frames = list(seq.frames())
        assert len(frames) == 4 and frames[0].shape == (48, 64, 3)
        # The first frame handed out is video frame 2, whose target spans x = 14 .. 19 (each
        # frame moves it 2 px).
        dark = np.flatnonzero(frames[0][22, :, 1] < 100)
        assert abs(dark.mean() - 16.5) < 0.75

    def test_multi_target_sequence_from_every_labelled_track(self, tmp_path):
        folder = tmp_path / "pair"
        (folder / "frames").mkdir(parents=True)
        for i in range(4):
            cv2.imwrite(str(folder / "frames" / f"{i + 1:06d}.png"), np.full((40, 60), 200,
                                                                             np.uint8))
        (folder / "groundtruth.txt").write_text("1,1,5,5\n2,1,5,5\n3,1,5,5\n4,1,5,5\n")
        (folder / "all_boxes.txt").write_text(
            "1,3,1,1,5,5\n2,3,2,1,5,5\n2,7,30,20,6,6\n3,3,3,1,5,5\n3,7,31,20,6,6\n"
            "4,7,32,20,6,6\n4,9,50,30,4,4\n")
        assert sequences.multi_folders(tmp_path) == [folder]
        seq = sequences.real_multi(folder)
        # From frame 2, the first with two tracks; track 9 appears later and is not followed.
        assert seq.suite == "real-multi" and seq.target_names == ("track3", "track7")
        assert seq.num_frames == 3
        assert seq.present.tolist() == [[True, True], [True, True], [False, True]]
        assert seq.initial_boxes() == [(2, 1, 5, 5), (30, 20, 6, 6)]
        assert len(list(seq.frames())) == 3


class TestCommand:
    @needs_orvane
    def test_refused_profiles_are_left_out_with_a_note(self, tmp_path):
        assert cli.main(["--scenes", "bird-clear", "--frames", "6", "--no-real", "--workers", "1",
                         "--trackers", "orvane-default,orvane-no-such-profile,mosse",
                         "--results", str(tmp_path)]) == 0
        text = (tmp_path / "report.md").read_text()
        assert "orvane-no-such-profile left out" in text and "unknown profile" in text
        assert "| orvane-default | " in text

    def test_real_only_run_writes_the_per_clip_table(self, tmp_path):
        sky = tmp_path / "sky"
        for name, sensor in (("V_DRONE_001", "V"), ("IR_DRONE_002", "IR")):
            _write_clip(sky / name, 8)
            (sky / name / "groundtruth.txt").write_text(
                "".join(f"{10 + 2 * i},20,6,6\n" for i in range(8)))
        (sky / "clips.json").write_text(json.dumps(
            [{"clip": "V_DRONE_001", "sensor": "V", "class": "DRONE"},
             {"clip": "IR_DRONE_002", "sensor": "IR", "class": "DRONE"}]))
        out = tmp_path / "out"
        assert cli.main(["--real-only", "--sets", "sky", "--sky-data", str(sky), "--workers",
                         "2", "--trackers", "mosse,kcf", "--results", str(out)]) == 0
        with (out / "clips.csv").open() as handle:
            rows = list(csv.DictReader(handle))
        assert {(r["clip"], r["set"], r["sensor"], r["class"], r["tracker"]) for r in rows} == {
            (c, "sky", s, "drone", t) for c, s in (("V_DRONE_001", "V"), ("IR_DRONE_002", "IR"))
            for t in ("mosse", "kcf")}
        assert all(0.0 <= float(r["center_state_accuracy"]) <= 1.0 for r in rows)
        text = (out / "report.md").read_text()
        assert "## Sky clips" in text and "## Synthetic" not in text
        assert "| IR drone |" in text and "| V drone |" in text

    def test_the_second_sky_set_runs_one_part_of_the_split_with_its_own_tables(self, tmp_path,
                                                                                monkeypatch):
        extra = tmp_path / "extra"
        names = [f"IR_BIRD_{i:03d}" for i in range(1, 5)]
        for name in names:
            _write_clip(extra / name, 6)
            (extra / name / "groundtruth.txt").write_text(
                "".join(f"{10 + 2 * i},20,6,6\n" for i in range(6)))
        (extra / "clips.json").write_text(json.dumps(
            [{"clip": n, "sensor": "IR", "class": "BIRD"} for n in names]))
        # Without its weights NanoTrack is left out with a line saying why, not a failure.
        monkeypatch.setenv("ORVANE_NANOTRACK_DIR", str(tmp_path / "no-weights"))
        out = tmp_path / "out"
        assert cli.main(["--real-only", "--sets", "sky-extra", "--sky-extra-data", str(extra),
                         "--part", "check", "--workers", "1", "--trackers", "mosse,nanotrack",
                         "--results", str(out)]) == 0
        with (out / "clips.csv").open() as handle:
            rows = list(csv.DictReader(handle))
        expected = split.parts(("sky-extra", n, "IR", "BIRD") for n in names)
        assert sorted(r["clip"] for r in rows) == sorted(
            n for n in names if expected[("sky-extra", n)] == split.CHECK)
        assert {(r["set"], r["part"], r["tracker"]) for r in rows} == {
            ("sky-extra", "check", "mosse")}
        text = (out / "report.md").read_text()
        assert "## Further sky clips" in text and "### The check part (2 clips)" in text
        assert "nanotrack left out: no NanoTrack weights" in text
        assert "| mosse | " in text and "p99 (ms)" in text


class TestSplit:
    CLIPS = [("sky", f"{s}_{c}_{i:03d}", s, c) for s in ("IR", "V")
             for c in ("DRONE", "BIRD") for i in range(7)] + [("sky-extra", "V_BIRD_001", "V",
                                                               "bird"), ("real", "x", "", "")]

    def test_each_group_is_halved_and_every_clip_keeps_its_part_in_any_order(self):
        parts = split.parts(self.CLIPS)
        assert parts == split.parts(reversed(self.CLIPS))
        assert ("real", "x") not in parts  # sets outside the split have no part
        for sensor in ("IR", "V"):
            for category in ("DRONE", "BIRD"):
                group = [parts[("sky", n)] for t, n, s, c in self.CLIPS
                         if t == "sky" and (s, c) == (sensor, category)]
                assert sorted(group) == ["check"] * 3 + ["tune"] * 4
        # A lone clip is tuned on; the part depends on the set and group it is in, not on the
        # other sets' clips.
        assert parts[("sky-extra", "V_BIRD_001")] == "tune"
        assert split.parts(self.CLIPS[:14]) == {k: v for k, v in parts.items()
                                                if k[1] in {n for _, n, _, _ in self.CLIPS[:14]}}
