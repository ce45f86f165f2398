import csv
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time

import cv2
import pytest

from orvane_tools import batch, executor, manifest, scenes, track
from orvane_tools.readahead import ReadAhead
from orvane_tools.scenes import round_box

distributed = pytest.importorskip("distributed")


def _write_scene(folder, name, frames=14, kind="video"):
    """A short generated scene as a video file or a folder of PNGs; returns (input, boxes)."""
    scene = scenes.generate(name, frames=frames, size=(320, 240))
    boxes = [round_box(b) for b in scene.boxes[0]]
    if kind == "video":
        path = folder / f"{name}.avi"
        writer = cv2.VideoWriter(str(path), cv2.VideoWriter_fourcc(*"MJPG"), scene.fps,
                                 (scene.width, scene.height))
        for frame in scene.frames():
            writer.write(frame if frame.ndim == 3 else cv2.cvtColor(frame, cv2.COLOR_GRAY2BGR))
        writer.release()
        return path.name, boxes
    path = folder / name
    path.mkdir()
    for i, frame in enumerate(scene.frames()):
        cv2.imwrite(str(path / f"{i:04d}.png"), frame)
    return f"{name}/*.png", boxes


def _box_text(boxes):
    return ";".join(",".join(str(v) for v in b) for b in boxes)


@pytest.fixture(scope="module")
def clips(tmp_path_factory):
    """Three jobs: a video, a multi-target video and an image glob, in a CSV manifest."""
    folder = tmp_path_factory.mktemp("clips")
    jobs = [_write_scene(folder, "bird-clear"),
            _write_scene(folder, "two-birds-crossing"),
            _write_scene(folder, "aircraft-dusk", kind="images")]
    with (folder / "jobs.csv").open("w", newline="") as handle:
        out = csv.writer(handle)
        out.writerow(["input", "bbox", "profile", "fps"])
        out.writerow([jobs[0][0], _box_text(jobs[0][1]), "", ""])
        out.writerow([jobs[1][0], _box_text(jobs[1][1]), "birds", ""])
        out.writerow([jobs[2][0], _box_text(jobs[2][1]), "", "25"])
    return folder, jobs


def _single_run(folder, out, input_name, boxes, extra=()):
    """What `orvane-track INPUT --bbox ... --csv --json` writes, for comparison."""
    out.mkdir(exist_ok=True)
    stem = manifest.default_name(input_name)
    args = [str(folder / input_name)] + [a for b in boxes for a in ("--bbox", _box_text([b]))]
    args += ["--csv", str(out / f"{stem}.csv"), "--json", str(out / f"{stem}.jsonl"), "--quiet",
             *extra]
    assert track.main(args) == 0
    return stem


@pytest.fixture(scope="module")
def single_runs(clips, tmp_path_factory):
    folder, jobs = clips
    out = tmp_path_factory.mktemp("single")
    _single_run(folder, out, *jobs[0])
    _single_run(folder, out, *jobs[1], extra=("--profile", "birds"))
    _single_run(folder, out, *jobs[2], extra=("--fps", "25"))
    return out


def _outputs(folder):
    return sorted(p.name for p in folder.iterdir() if p.suffix in (".csv", ".jsonl")
                  and p.name != "summary.csv")


def _summary(folder):
    with (folder / "summary.csv").open() as handle:
        return list(csv.DictReader(handle))


class TestBatchRun:
    @pytest.mark.parametrize("where", [["--workers", "2"], ["--local-cluster", "--workers", "2"]],
                             ids=["processes", "local-cluster"])
    def test_outputs_are_those_of_single_runs(self, clips, single_runs, tmp_path, where):
        folder, _ = clips
        out = tmp_path / "out"
        code = track.main(["batch", str(folder / "jobs.csv"), "--out-dir", str(out),
                           "--format", "csv,json", "--quiet", *where])
        assert code == 0
        assert _outputs(out) == _outputs(single_runs)
        for name in _outputs(out):
            assert (out / name).read_bytes() == (single_runs / name).read_bytes(), name
        rows = _summary(out)
        assert [(r["name"], r["target"], r["status"]) for r in rows] == [
            ("bird-clear", "1", "ok"), ("two-birds-crossing", "1", "ok"),
            ("two-birds-crossing", "2", "ok"), ("aircraft-dusk", "1", "ok")]
        assert all(int(r["frames"]) == 13 for r in rows)
        # The summary's counts are those of the rows written.
        with (out / "bird-clear.csv").open() as handle:
            states = [r["state"] for r in csv.DictReader(handle)]
        assert int(rows[0]["confirmed"]) == states.count("confirmed")
        assert not list(out.glob(".*part"))

    def test_a_failing_job_is_reported_while_the_others_complete(self, clips, tmp_path):
        folder, jobs = clips
        listing = tmp_path / "jobs.jsonl"
        listing.write_text("\n".join(json.dumps(j) for j in [
            {"input": str(folder / jobs[0][0]), "bbox": list(jobs[0][1][0])},
            {"input": str(folder / "missing.mp4"), "bbox": [1, 2, 3, 4]},
            {"input": str(folder / jobs[0][0]), "bbox": [900, 900, 10, 10], "name": "outside"},
            {"input": str(folder / jobs[2][0]), "bbox": [list(b) for b in jobs[2][1]]},
        ]) + "\n")
        out = tmp_path / "out"
        assert batch.main([str(listing), "--out-dir", str(out), "--workers", "2",
                           "--quiet"]) == 1
        rows = {r["name"]: r for r in _summary(out)}
        assert rows["bird-clear"]["status"] == rows["aircraft-dusk"]["status"] == "ok"
        assert rows["missing"]["status"] == "failed"
        assert "not found" in rows["missing"]["error"]
        assert rows["outside"]["status"] == "failed" and "lock" in rows["outside"]["error"]
        assert _outputs(out) == ["aircraft-dusk.csv", "bird-clear.csv"]

    def test_resume_reruns_only_what_is_incomplete(self, clips, tmp_path):
        folder, _ = clips
        out = tmp_path / "out"
        command = [str(folder / "jobs.csv"), "--out-dir", str(out), "--workers", "1", "--quiet"]
        assert batch.main(command) == 0
        before = {name: (out / name).stat().st_mtime_ns for name in _outputs(out)}
        (out / "bird-clear.csv").unlink()  # as if that job had never finished
        # Without --resume nothing is overwritten, and nothing runs.
        assert batch.main(command) == 2
        assert batch.main(command + ["--resume"]) == 0
        after = {name: (out / name).stat().st_mtime_ns for name in _outputs(out)}
        assert after.keys() == before.keys()
        assert after["two-birds-crossing.csv"] == before["two-birds-crossing.csv"]
        assert after["aircraft-dusk.csv"] == before["aircraft-dusk.csv"]
        statuses = {r["name"]: r["status"] for r in _summary(out)}
        assert statuses == {"bird-clear": "ok", "two-birds-crossing": "skipped",
                            "aircraft-dusk": "skipped"}
        # A changed job is not complete, even with its file there: it would be overwritten.
        changed = folder / "jobs-changed.csv"
        changed.write_text((folder / "jobs.csv").read_text().replace(",birds,", ",default,"))
        command = [str(changed)] + command[1:] + ["--resume"]
        assert batch.main(command) == 2
        assert batch.main(command + ["--force"]) == 0
        statuses = {r["name"]: r["status"] for r in _summary(out)}
        assert statuses == {"bird-clear": "skipped", "two-birds-crossing": "ok",
                            "aircraft-dusk": "skipped"}

    @staticmethod
    def _start_eight_jobs(tmp_path, options, **popen):
        # Eight copies of one clip, started as a batch run and returned once a job is writing.
        folder = tmp_path / "clips"
        folder.mkdir()
        name, boxes = _write_scene(folder, "bird-clear", frames=240, kind="images")
        listing = tmp_path / "jobs.csv"
        lines = ["input,bbox,name"] + [f'clips/{name},"{_box_text(boxes)}",job{i}'
                                       for i in range(8)]
        listing.write_text("\n".join(lines) + "\n")
        out = tmp_path / "out"
        process = subprocess.Popen(
            [sys.executable, "-m", "orvane_tools.track", "batch", str(listing), "--out-dir",
             str(out), "--quiet", *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **popen)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and not (
                out.is_dir() and any(p.name.endswith(".part") for p in out.iterdir())):
            time.sleep(0.01)
        return process, out, lambda: _single_run(folder, tmp_path / "reference", name, boxes)

    @staticmethod
    def _only_complete_outputs(out, single_run):
        # No partial file is left, every finished job equals a single run, and the summary
        # says which jobs finished; returns the jobs' statuses.
        assert not [p.name for p in out.rglob("*") if p.name.endswith(".part")]
        expected = (out.parent / "reference" / f"{single_run()}.csv").read_bytes()
        done = _outputs(out)
        assert len(done) < 8
        for finished in done:
            assert (out / finished).read_bytes() == expected
        statuses = {r["name"]: r["status"] for r in _summary(out)}
        assert {n for n, s in statuses.items() if s == "ok"} == {n[:-4] for n in done}
        return statuses

    def test_an_interrupted_run_leaves_only_complete_outputs(self, tmp_path):
        process, out, single_run = self._start_eight_jobs(tmp_path, ["--workers", "2"])
        process.send_signal(signal.SIGINT)
        _, err = process.communicate(timeout=120)
        assert process.returncode == 130, err
        statuses = self._only_complete_outputs(out, single_run)
        assert "cancelled" in statuses.values()

    @pytest.mark.parametrize("where, signum, code, words", [
        (["--workers", "2"], signal.SIGTERM, 143, "stopped by SIGTERM"),
        (["--workers", "2"], signal.SIGHUP, 129, "stopped by SIGHUP"),
        (["--local-cluster", "--workers", "2"], signal.SIGTERM, 143, "stopped by SIGTERM"),
        (["--local-cluster", "--workers", "2"], signal.SIGINT, 130, "interrupted"),
    ], ids=["processes-SIGTERM", "processes-SIGHUP", "local-cluster-SIGTERM",
            "local-cluster-SIGINT"])
    def test_a_signal_to_the_whole_group_stops_as_ctrl_c_does(self, tmp_path, where, signum,
                                                              code, words):
        # As `timeout`, a service manager, a closed terminal or Ctrl-C at it stop a run: every
        # process of it gets the signal.
        process, out, single_run = self._start_eight_jobs(tmp_path, where,
                                                          start_new_session=True)
        os.killpg(process.pid, signum)
        _, err = process.communicate(timeout=120)
        assert process.returncode == code, err
        assert "Traceback" not in err and "Warning" not in err, err
        assert err.strip().splitlines()[-1] == f"orvane-track batch: {words}; pending jobs cancelled"
        statuses = self._only_complete_outputs(out, single_run)
        assert set(statuses.values()) <= {"ok", "cancelled"} and "cancelled" in statuses.values()


    @pytest.mark.parametrize("workers", ["1", "2"])
    def test_a_worker_that_dies_fails_its_job_and_the_others_complete(self, tmp_path, workers):
        process, out, single_run = self._start_eight_jobs(tmp_path, ["--workers", workers])
        # The worker's pid is in the name of the partial file its job is writing.
        writing = next(p.name for p in out.iterdir() if p.name.endswith(".part"))
        victim = writing.split(".")[1]
        os.kill(int(writing.split(".")[-3]), signal.SIGKILL)
        _, err = process.communicate(timeout=120)
        assert process.returncode == 1, err
        assert "Traceback" not in err, err
        assert not [p.name for p in out.rglob("*") if p.name.endswith(".part")]
        rows = {r["name"]: r for r in _summary(out)}
        assert rows[victim]["status"] == "failed"
        assert rows[victim]["error"] == ("the worker process died while running the job "
                                         "(killed by SIGKILL)")
        expected = (out.parent / "reference" / f"{single_run()}.csv").read_bytes()
        others = [name for name in rows if name != victim]
        assert len(others) == 7 and all(rows[n]["status"] == "ok" for n in others)
        for name in others:
            assert (out / f"{name}.csv").read_bytes() == expected
        assert not (out / f"{victim}.csv").exists()


class TestManifest:
    def _read(self, tmp_path, text, suffix=".csv"):
        path = tmp_path / f"jobs{suffix}"
        path.write_text(text)
        return manifest.read(str(path))

    def test_csv_and_json_lines_rows(self, tmp_path):
        jobs = self._read(tmp_path, 'input,bbox,start_frame,profile,fps,name\n'
                          'a.mp4,"1,2,3,4",5,birds,25,\n'
                          'frames/run1/*.jpg,"1,2,3,4;5,6,7,8",,,,\n')
        assert jobs[0].boxes == ((1, 2, 3, 4),) and jobs[0].start_frame == 5
        assert (jobs[0].profile, jobs[0].fps, jobs[0].name) == ("birds", 25.0, "a")
        assert jobs[1].boxes == ((1, 2, 3, 4), (5, 6, 7, 8)) and jobs[1].name == "run1"
        assert jobs[1].input == str(tmp_path / "frames" / "run1" / "*.jpg")
        lines = self._read(tmp_path, '{"input": "/data/b.mp4", "bbox": [[1, 2, 3, 4]]}\n\n'
                           '{"input": "c", "bbox": "1,2,3,4", "name": "c2"}\n', ".jsonl")
        assert lines[0].input == "/data/b.mp4" and lines[0].line == 1
        assert (lines[1].name, lines[1].line) == ("c2", 3)

    @pytest.mark.parametrize("text, message", [
        ('input,bbox\na.mp4,"1,2,3"\n', "malformed box"),
        ('input,bbox\na.mp4,"1,2,3,4.5"\n', "malformed box"),
        ('input,bbox\na.mp4,\n', "no bbox"),
        ('input,bbox,start_frame\na.mp4,"1,2,3,4",-1\n', "start_frame"),
        ('input,bbox,fps\na.mp4,"1,2,3,4",0\n', "fps"),
        ('input,bbox,colour\na.mp4,"1,2,3,4",red\n', "unknown field 'colour'"),
        ('input,bbx\na.mp4,"1,2,3,4"\n', r"jobs.csv:1: unknown field 'bbx' in the header"),
        ('input,bbox,profile\na.mp4,"1,2,3,4",birds\nb.mp4,"1,2,3,4",birdz\n',
         r"jobs.csv:3: unknown profile: birdz"),
        ('input,bbox\na.mp4,"1,2,0,4"\n', "width and height must be positive"),
        ('input,bbox\na.mp4,"1,2,3,4"\nother/a.avi,"1,2,3,4"\n', "like those of line 2"),
        ('input,bbox\nsummary.mp4,"1,2,3,4"\n', "run's own summary"),
        ('input,bbox,name\na.mp4,"1,2,3,4",../x\n', "may hold only"),
        ('bbox\n"1,2,3,4"\n', "header"),
        ('input,bbox\n', "no job"),
    ])
    def test_refusals_name_the_row(self, tmp_path, text, message):
        with pytest.raises(manifest.ManifestError, match=message):
            self._read(tmp_path, text)

    @pytest.mark.parametrize("rows, message", [
        (['"5,6,7,8",', '"5,6,7,8",'], "like those of line 2"),
        (['"5,6,7,8",,a', '"5,6,7,8",sky-fats,b'], "jobs.csv:3: unknown profile: sky-fats"),
    ], ids=["same outputs", "unknown profile in a later row"])
    def test_refusal_comes_before_any_work(self, clips, tmp_path, capsys, rows, message):
        folder, jobs = clips
        listing = tmp_path / "jobs.csv"
        listing.write_text("input,bbox,profile,name\n"
                           + "".join(f"{folder / jobs[0][0]},{row}\n" for row in rows))
        out = tmp_path / "out"
        assert batch.main([str(listing), "--out-dir", str(out)]) == 2
        assert message in capsys.readouterr().err
        assert not out.exists()

    def test_the_manifests_of_the_help_are_read_as_they_stand(self, tmp_path):
        text = batch.build_parser().format_help()
        for example, suffix in ((batch.MANIFEST_CSV, ".csv"), (batch.MANIFEST_JSONL, ".jsonl")):
            assert "".join(f"  {line}\n" for line in example.splitlines()) in text
            jobs = self._read(tmp_path, example, suffix)
            assert jobs[0].boxes == ((412, 230, 18, 12),) and jobs[0].profile == "birds"
            assert jobs[1].boxes == ((412, 230, 18, 12), (640, 200, 20, 14))
        assert [j.name for j in self._read(tmp_path, batch.MANIFEST_CSV)] == ["gull", "pair",
                                                                              "run1"]


@pytest.mark.parametrize("out_dir, message", [
    ("ro/tracks", "cannot write --out-dir {tmp}/ro/tracks: no permission to write in {tmp}/ro"),
    ("ro", "cannot write --out-dir {tmp}/ro: no permission to write in {tmp}/ro"),
    ("afile/tracks", "cannot write --out-dir {tmp}/afile/tracks: {tmp}/afile is a file, not a "
     "folder"),
], ids=["to be made", "existing", "under a file"])
def test_an_out_dir_that_cannot_be_written_is_refused_before_any_work(
        clips, tmp_path, monkeypatch, capsys, out_dir, message):
    folder, _ = clips
    (tmp_path / "ro").mkdir()
    (tmp_path / "afile").write_text("a file")
    real = os.access
    monkeypatch.setattr(os, "access", lambda path, mode, *a, **k: False if (
        mode & os.W_OK and os.path.abspath(path) == str(tmp_path / "ro")) else real(path, mode))
    assert batch.main([str(folder / "jobs.csv"), "--out-dir", str(tmp_path / out_dir),
                       "--workers", "1"]) == 2
    assert capsys.readouterr().err == (f"orvane-track batch: error: "
                                       f"{message.format(tmp=tmp_path)}\n")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["afile", "ro"]
    assert not list((tmp_path / "ro").iterdir())


def test_an_input_that_ends_early_is_noted_in_the_summary(clips, tmp_path, capsys):
    folder, jobs = clips
    whole = folder / jobs[0][0]
    data = whole.read_bytes()
    cut = tmp_path / "cut.avi"
    cut.write_bytes(data[: len(data) // 2])  # the header still lists every frame
    listing = tmp_path / "jobs.jsonl"
    box = list(jobs[0][1][0])
    listing.write_text(json.dumps({"input": str(whole), "bbox": box}) + "\n"
                       + json.dumps({"input": str(cut), "bbox": box}) + "\n")
    out = tmp_path / "out"
    assert batch.main([str(listing), "--out-dir", str(out), "--workers", "1"]) == 0
    rows = {r["name"]: r for r in _summary(out)}
    assert (rows["bird-clear"]["input_frames"], rows["bird-clear"]["expected_frames"]) == (
        "14", "14")
    read = int(rows["cut"]["input_frames"])
    assert rows["cut"]["status"] == "ok" and rows["cut"]["expected_frames"] == "14" and read < 14
    printed = capsys.readouterr()
    assert (f"cut: ok (the input ended early: read {read} of the 14 frames its container lists)"
            in printed.err)
    assert "1 input ended early" in printed.out


class TestWhereTheJobsRun:
    def test_a_local_cluster_run_prints_nothing_of_dask_s_own(self, clips, tmp_path):
        # Dask's default web port taken, as by a second run on the machine: no warning either.
        folder, _ = clips
        with socket.socket() as taken:
            taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                taken.bind(("0.0.0.0", 8787))
                taken.listen(1)
            except OSError:
                pass  # something else holds it already
            done = subprocess.run(
                [sys.executable, "-m", "orvane_tools.track", "batch", str(folder / "jobs.csv"),
                 "--out-dir", str(tmp_path / "out"), "--local-cluster", "--workers", "2",
                 "--quiet"], capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stderr
        for noise in ("Traceback", "Warning", "distributed"):
            assert noise not in done.stderr, done.stderr

    def test_a_scheduler_and_a_local_cluster_together_are_refused(self, tmp_path, capsys):
        with pytest.raises(SystemExit) as stopped:
            batch.main(["jobs.csv", "--out-dir", str(tmp_path / "out"), "--local-cluster",
                        "--scheduler", "tcp://127.0.0.1:1"])
        assert stopped.value.code == 2
        assert "give it or --scheduler, not both" in capsys.readouterr().err

    def test_an_unreachable_scheduler_says_what_was_tried_and_leaves_nothing(self, clips,
                                                                             tmp_path):
        folder, _ = clips
        with socket.socket() as probe:  # a port nothing listens on
            probe.bind(("127.0.0.1", 0))
            address = f"tcp://127.0.0.1:{probe.getsockname()[1]}"
        out = tmp_path / "out"
        done = subprocess.run(
            [sys.executable, "-m", "orvane_tools.track", "batch", str(folder / "jobs.csv"),
             "--out-dir", str(out), "--scheduler", address, "--scheduler-timeout", "1"],
            capture_output=True, text=True, timeout=120)
        assert done.returncode == 2, done.stderr
        lines = done.stderr.strip().splitlines()
        assert lines[0] == (f"orvane-track batch: connecting to the Dask scheduler at {address} "
                            "(waiting up to 1 s, --scheduler-timeout)")
        assert lines[-1].startswith(f"orvane-track batch: error: no Dask scheduler answered at "
                                    f"{address} within 1 s")
        assert "Traceback" not in done.stderr
        assert not out.exists()


def _worker_state(_):
    """What a job finds in its worker: the threads it may use and the environment it got."""
    import orvane

    return (cv2.getNumThreads(), orvane.get_num_threads(),
            os.environ.get("MALLOC_TRIM_THRESHOLD_"), "orvane_tools.batch" in sys.modules)


def _pause(seconds):
    began = time.time()
    time.sleep(seconds)
    return began


def _die_or_pause(item):
    """A job that pauses for `item` seconds, or ends its worker process as `item` says."""
    if item == "exit":
        os._exit(3)
    if item == "kill":
        os.kill(os.getpid(), signal.SIGKILL)
    if item == "crash":
        import ctypes

        ctypes.string_at(0)  # reads address 0: SIGSEGV
    return _pause(item)



def _result_of(item):
    """The item, or for "lambda" a result that does not pickle."""
    return (lambda: None) if item == "lambda" else item

def _cost_or_die(item):
    if item == "kill":
        os.kill(os.getpid(), signal.SIGKILL)
    return item


class TestWorkers:
    @pytest.mark.parametrize("where", [{"workers": 1}, {"workers": 2},
                                       {"workers": 2, "local_cluster": True}],
                             ids=["this-process", "processes", "local-cluster"])
    def test_every_job_runs_on_one_thread_in_a_prepared_worker(self, where):
        before = (cv2.getNumThreads(), __import__("orvane").get_num_threads())
        states = [o.result for o in executor.run_all(_worker_state, range(4), **where)]
        assert len(states) == 4
        for threads, engine_threads, trim, warm in states:
            assert (threads, engine_threads) == (1, 1)
            # No heap trimming forced on the workers: it makes every freed frame a page fault.
            assert trim is None
            # The job's module was imported before the first job, on no job's time.
            assert warm or where["workers"] == 1
        # Run in this process, the jobs leave its threads as they found them.
        assert (cv2.getNumThreads(), __import__("orvane").get_num_threads()) == before

    @pytest.mark.parametrize("costs, order", [
        ([3, 9, 1], [1, 0, 2]),
        ([5, None, 5, 7], [1, 3, 0, 2]),  # unknown first, ties in the order given
        ([None, None], [0, 1]),
        ([], []),
    ])
    def test_costliest_first(self, costs, order):
        assert executor.ordered(costs, lambda c: c) == order

    @pytest.mark.parametrize("where", [{}, {"local_cluster": True}],
                             ids=["processes", "local-cluster"])
    def test_workers_take_the_costliest_jobs_first(self, where):
        pauses = [0.05, 0.3, 0.05, 0.3, 0.05]
        outcomes = list(executor.run_all(_pause, pauses, workers=2, cost=float, **where))
        began = sorted((o.result, o.index) for o in outcomes)
        assert {index for _, index in began[:2]} == {1, 3}

    def test_a_cost_that_fails_only_puts_its_item_first(self):
        def cost(item):
            if item == "bad":
                raise OSError("cannot open")
            return len(item)

        assert executor.ordered(["ab", "abcd", "bad"], cost) == [2, 1, 0]
        # In local workers too: the item without a cost still runs.
        outcomes = list(executor.run_all(_pause, [0.05, 0.1, "x", 0.2], workers=2, cost=float))
        assert {o.index for o in outcomes} == {0, 1, 2, 3}
        assert isinstance(next(o for o in outcomes if o.index == 2).error, TypeError)

    def test_job_length_is_the_frames_after_the_start(self, clips, tmp_path):
        folder, jobs = clips
        def task(path, start=0):
            row = manifest.JobRow(line=2, input=str(path), boxes=((1, 2, 3, 4),),
                                  start_frame=start, profile="default", fps=None, name="x")
            return batch.Task(row, str(tmp_path), ("csv",))

        assert batch.frames_to_track(task(folder / jobs[0][0])) == 14
        assert batch.frames_to_track(task(folder / jobs[0][0], start=4)) == 10
        assert batch.frames_to_track(task(folder / "aircraft-dusk" / "*.png", start=1)) == 13
        assert batch.frames_to_track(task(folder / "missing.mp4")) is None


    @pytest.mark.parametrize("workers, line", [
        (2, "workers busy 35% of 2 x 10.0 s; first jobs began after 1.0-2.0 s"),
        (3, "workers busy 23% of 3 x 10.0 s; first jobs began after 1.0-2.0 s"),  # one idle
    ])
    def test_the_busy_share_counts_every_worker_of_the_run(self, workers, line):
        reports = [batch.Report("ok", seconds=2.0, began=101.0, worker="a"),
                   batch.Report("failed", seconds=1.0, began=103.0, worker="a"),
                   batch.Report("ok", seconds=4.0, began=102.0, worker="b")]
        assert batch.usage(reports, 100.0, 110.0, workers) == line


    @pytest.mark.parametrize("death, how", [
        ("exit", "exit code 3"),
        ("kill", "killed by SIGKILL"),
        # A sanitizer in the process turns the fault into an abort of its own.
        ("crash", "killed by SIG(SEGV|ABRT)"),
    ])
    def test_a_worker_that_dies_fails_only_its_own_job(self, death, how):
        # More jobs than workers, two of them fatal: each of those fails alone, and the jobs
        # after it run on a worker started in its place.
        items = [0.05, death, 0.05, 0.05, death, 0.05, 0.05]
        outcomes = {o.index: o for o in executor.run_all(_die_or_pause, items, workers=2)}
        assert sorted(outcomes) == list(range(len(items)))
        for index, item in enumerate(items):
            if item == death:
                assert isinstance(outcomes[index].error, executor.WorkerDied)
                assert re.fullmatch(
                    rf"the worker process died while running the job \({how}\)",
                    str(outcomes[index].error))
            else:
                assert outcomes[index].error is None and outcomes[index].result > 0

    def test_a_dask_worker_that_dies_fails_only_its_own_job(self, capfd):
        # On the run's own cluster too: the job is not tried again on other workers (each would
        # die), no other job is lost with the worker, and Dask's own reports stay quiet.
        items = [0.3, "kill", 0.3, 0.3, 0.3, 0.3]
        outcomes = {o.index: o for o in executor.run_all(_die_or_pause, items, workers=2,
                                                         local_cluster=True)}
        assert sorted(outcomes) == list(range(len(items)))
        assert isinstance(outcomes[1].error, executor.WorkerDied)
        assert str(outcomes[1].error).startswith(
            "the worker process died while running the job (on the Dask worker tcp://")
        assert all(outcomes[i].error is None for i in (0, 2, 3, 4, 5))
        assert "distributed" not in capfd.readouterr().err

    def test_a_result_that_cannot_be_handed_back_fails_its_job_only(self):
        outcomes = {o.index: o for o in executor.run_all(_result_of, ["lambda", 1, 2, 3],
                                                         workers=2)}
        assert "cannot be handed back" in str(outcomes[0].error)
        assert [outcomes[i].result for i in (1, 2, 3)] == [1, 2, 3]

    def test_a_worker_that_dies_finding_costs_leaves_its_items_unordered(self):
        items = [0.05, 0.2, "kill", 0.05, 0.3, 0.05]
        outcomes = {o.index: o for o in executor.run_all(_die_or_pause, items, workers=2,
                                                         cost=_cost_or_die)}
        assert sorted(outcomes) == list(range(len(items)))
        assert isinstance(outcomes[2].error, executor.WorkerDied)
        assert all(outcomes[i].error is None for i in (0, 1, 3, 4, 5))


class TestReadAhead:
    def _frames(self, count, log, fail_at=None):
        try:
            for i in range(count):
                if i == fail_at:
                    raise RuntimeError(f"bad frame {i}")
                log.append(i)
                yield i
        finally:
            log.append("closed")

    def test_frames_in_order_then_the_source_closed(self):
        log = []
        assert list(ReadAhead(self._frames(20, log), depth=2)) == list(range(20))
        assert log[-1] == "closed"

    def test_an_error_comes_where_its_frame_would(self):
        ahead = ReadAhead(self._frames(9, [], fail_at=5))
        assert [next(ahead) for _ in range(5)] == [0, 1, 2, 3, 4]
        with pytest.raises(RuntimeError, match="bad frame 5"):
            next(ahead)
        assert list(ahead) == []

    def test_close_stops_reading_and_releases_the_source(self):
        log = []
        ahead = ReadAhead(self._frames(1000, log), depth=3)
        assert next(ahead) == 0
        time.sleep(0.05)
        # One handed over, three queued and one more waiting for room, at most.
        assert len(log) <= 5
        ahead.close()
        assert log[-1] == "closed" and len(log) < 10  # not the 1000 frames
        assert list(ahead) == []
