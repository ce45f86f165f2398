"""End to end: orvane-track on short clips written here, against the Python API."""

import csv
import json
import os
import re
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

cv2 = pytest.importorskip("cv2")
orvane = pytest.importorskip("orvane")

from orvane_tools import track, tracking  # noqa: E402
from orvane_tools.outputs import ROW_FIELDS  # noqa: E402
from orvane_tools.profiles import DEFAULT_PROFILE  # noqa: E402

W, H, N = 200, 150, 24
FPS = 25.0


def _scene(i):
    frame = np.full((H, W, 3), 200, np.uint8)
    cv2.circle(frame, (30 + 4 * i, 50), 5, (40, 40, 40), -1)
    cv2.circle(frame, (170 - 3 * i, 110), 6, (60, 60, 60), -1)
    return frame


BOX_A = (24, 44, 13, 13)
BOX_B = (163, 103, 15, 15)


@pytest.fixture(scope="module")
def clip(tmp_path_factory):
    folder = tmp_path_factory.mktemp("clip")
    path = str(folder / "clip.avi")
    writer = cv2.VideoWriter(path, cv2.VideoWriter_fourcc(*"MJPG"), FPS, (W, H))
    for i in range(N):
        writer.write(_scene(i))
    writer.release()
    images = folder / "images"
    images.mkdir()
    frames = _decoded(path)
    for i, frame in enumerate(frames):
        cv2.imwrite(str(images / f"{i:04d}.png"), frame)
    return path, str(images), frames


def _decoded(path):
    capture = cv2.VideoCapture(path)
    frames = []
    while True:
        ok, frame = capture.read()
        if not ok:
            break
        frames.append(frame)
    return frames


def _api_rows(frames, boxes, dt):
    profile = DEFAULT_PROFILE  # what orvane-track uses without --profile
    tracker = orvane.MultiTracker(profile) if len(boxes) > 1 else orvane.Tracker(profile)
    tracker.lock(frames[0], boxes if len(boxes) > 1 else boxes[0])
    rows = []
    for index, frame in enumerate(frames[1:], start=1):
        out = tracker.update(frame, dt)
        for result in out if len(boxes) > 1 else [out]:
            rows.append({"input_frame": index, **{f: getattr(result, f) for f in ROW_FIELDS[1:]}})
    return rows


def _read_csv(path):
    with open(path, newline="") as handle:
        return list(csv.DictReader(handle))


def _same(csv_value, api_value):
    if isinstance(api_value, bool):
        return csv_value == ("true" if api_value else "false")
    if isinstance(api_value, float):
        return float(csv_value) == pytest.approx(api_value, abs=1e-4)
    return csv_value == str(api_value)


def _bbox_args(boxes):
    args = []
    for box in boxes:
        args += ["--bbox", ",".join(str(v) for v in box)]
    return args


@pytest.mark.parametrize("boxes", [[BOX_A], [BOX_A, BOX_B]], ids=["one", "two"])
def test_rows_match_the_api_and_video_keeps_frames(clip, tmp_path, capsys, boxes):
    path, _, frames = clip
    out_csv, out_json, out_video = tmp_path / "t.csv", tmp_path / "t.jsonl", tmp_path / "t.avi"
    code = track.main(
        [path, *_bbox_args(boxes), "--csv", str(out_csv), "--json", str(out_json),
         "--out", str(out_video), "--quiet"]
    )
    assert code == 0
    expected = _api_rows(frames, boxes, 1.0 / FPS)
    rows = _read_csv(out_csv)
    assert len(rows) == (len(frames) - 1) * len(boxes)
    for row, want in zip(rows, expected):
        assert all(_same(row[k], v) for k, v in want.items()), (row, want)
    lines = [json.loads(line) for line in open(out_json)]
    assert len(lines) == len(expected)
    for line, want in zip(lines, expected):
        assert line == pytest.approx(want, abs=1e-4)
    ids = {int(r["id"]) for r in rows if r["input_frame"] == "5"}
    assert ids == set(range(1, len(boxes) + 1))
    annotated = _decoded(str(out_video))
    assert len(annotated) == len(frames)
    assert annotated[0].shape == frames[0].shape
    summary = capsys.readouterr().out
    assert "target 1: confirmed" in summary and "processed 23 frames" in summary


def test_image_folder_works_like_the_video(clip, tmp_path):
    path, images, _ = clip
    from_video, from_images = tmp_path / "v.csv", tmp_path / "i.csv"
    assert track.main([path, *_bbox_args([BOX_A]), "--csv", str(from_video), "--quiet"]) == 0
    assert track.main(
        [images, *_bbox_args([BOX_A]), "--csv", str(from_images), "--fps", str(FPS), "--quiet"]
    ) == 0
    assert _read_csv(from_video) == _read_csv(from_images)


def test_one_thread_gives_the_same_rows(clip, tmp_path):
    path, _, _ = clip
    everywhere, single = tmp_path / "all.csv", tmp_path / "one.csv"
    assert track.main([path, *_bbox_args([BOX_A]), "--csv", str(everywhere), "--quiet"]) == 0
    try:
        assert track.main(
            [path, *_bbox_args([BOX_A]), "--csv", str(single), "--threads", "1", "--quiet"]
        ) == 0
        assert orvane.get_num_threads() == 1
    finally:
        orvane.set_num_threads(0)
    assert _read_csv(everywhere) == _read_csv(single)


def test_start_frame_locks_later(clip, tmp_path):
    path, _, frames = clip
    out = tmp_path / "late.csv"
    box = (24 + 4 * 10, 44, 13, 13)
    assert track.main([path, "--start-frame", "10", *_bbox_args([box]), "--csv", str(out), "--quiet"]) == 0
    rows = _read_csv(out)
    assert rows[0]["input_frame"] == "11" and rows[0]["frame"] == "0"
    assert len(rows) == len(frames) - 11


def _run_cli(*args, cwd=None):
    return subprocess.run(
        [sys.executable, "-m", "orvane_tools.track", *args],
        capture_output=True, text=True, cwd=cwd, timeout=120,
    )


@pytest.mark.parametrize(
    "args, message",
    [
        (["missing.avi", "--bbox", "1,2,3,4"], "input not found: missing.avi"),
        (["CLIP", "--bbox", "1,2,3"], "malformed --bbox '1,2,3'"),
        (["CLIP", "--bbox", "1,2,a,4"], "malformed --bbox '1,2,a,4'"),
        (["CLIP", "--bbox", "500,500,10,10"], "target bbox is outside the frame"),
        (["CLIP", "--bbox", "1,2,3,4", "--profile", "Foo"], "unknown profile: Foo"),
        (["CLIP", "--bbox", "1,2,3,4", "--csv", "nowhere/x.csv"], "output folder does not exist"),
        (["CLIP", "--bbox", "1,2,3,4", "--csv", "EXISTING"], "refusing to overwrite"),
        (["CLIP"], "give at least one --bbox"),
        (["CLIP", "--bbox", "1,2,3,4", "--start-frame", "999"], "has no frame 999"),
        (["NOTVIDEO", "--bbox", "1,2,3,4"], "cannot read video"),
        (["CLIP", "--bbox", "1,2,3,4", "--threads", "0"], "--threads must be at least 1"),
    ],
)
def test_errors_are_one_line_without_traceback(clip, tmp_path, args, message):
    path, _, _ = clip
    existing = tmp_path / "existing.csv"
    existing.write_text("keep me")
    not_video = tmp_path / "notes.avi"
    not_video.write_text("not a video")
    args = [
        {"CLIP": path, "EXISTING": str(existing), "NOTVIDEO": str(not_video)}.get(a, a) for a in args
    ]
    done = _run_cli(*args, cwd=tmp_path)
    assert done.returncode != 0
    assert message in done.stderr
    assert "Traceback" not in done.stderr
    assert len(done.stderr.strip().splitlines()) == 1
    assert existing.read_text() == "keep me"


def test_help_has_examples():
    done = _run_cli("--help")
    assert done.returncode == 0 and "examples:" in done.stdout and "--bbox" in done.stdout


def test_help_lists_profiles_fields_and_exit_codes():
    from orvane_tools.profiles import PROFILE_GROUPS

    done = _run_cli("--help")
    text = " ".join(done.stdout.split())  # the wrapping aside
    # The main names with what they are for, then the other names that select them.
    main, others = text.split("other names of the same profiles, kept for older scripts:")
    for group in PROFILE_GROUPS:
        assert f"{group.name}: {group.purpose}" in main
        assert not any(alias in main.split() for alias in group.aliases)
        if group.aliases:
            assert f"{group.name}: {', '.join(group.aliases)}".replace(
                "mosse", "mosse (the correlation profile of this tracker, not OpenCV's MOSSE "
                "tracker)") in others
    assert "default: sky, the best measured on recorded sky footage" in text
    assert ", ".join(ROW_FIELDS) in text
    for code in ("0 done", "1 an unexpected failure", "2 bad usage", "130 interrupted"):
        assert code in text
    assert "--max-frames N" in text and "--version" in text
    assert "--select pick the targets by hand" in text


def test_every_profile_in_the_help_is_accepted():
    from orvane_tools.profiles import profile_names

    for name in profile_names():
        orvane.Tracker(name)


def test_version_is_the_package_version():
    from importlib.metadata import version

    done = _run_cli("--version")
    assert done.returncode == 0 and done.stdout == f"orvane-track {version('orvane')}\n"


def test_max_frames_stops_early(clip, tmp_path):
    path, _, _ = clip
    out_csv, out_video = tmp_path / "few.csv", tmp_path / "few.avi"
    args = [path, "--start-frame", "2", *_bbox_args([(24 + 8, 44, 13, 13)]), "--max-frames", "5"]
    assert track.main([*args, "--csv", str(out_csv), "--out", str(out_video), "--quiet"]) == 0
    assert [r["input_frame"] for r in _read_csv(out_csv)] == ["3", "4", "5", "6", "7"]
    assert len(_decoded(str(out_video))) == 8  # two before the lock, the lock frame, five more
    assert _run_cli(path, "--bbox", "1,2,3,4", "--max-frames", "0").returncode == 2


def test_summary_reports_tracker_and_wall_clock_rates(clip, capsys):
    path, _, _ = clip
    assert track.main([path, *_bbox_args([BOX_A]), "--quiet"]) == 0
    last = capsys.readouterr().out.splitlines()[-1]
    assert re.fullmatch(
        r"processed 23 frames: [0-9.]+ fps in the tracker, [0-9.]+ fps wall clock with reading "
        r"and writing", last), last


@pytest.mark.parametrize("box", ["-4,40,18,20", "-10,-10,18,20"])
def test_box_starting_with_a_minus_sign(clip, tmp_path, box):
    path, _, frames = clip
    spaced, joined = tmp_path / "spaced.csv", tmp_path / "joined.csv"
    done = _run_cli(path, "--bbox", box, "--csv", str(spaced), "--quiet")
    assert done.returncode == 0, done.stderr
    assert _run_cli(path, f"--bbox={box}", "--csv", str(joined), "--quiet").returncode == 0
    rows = _read_csv(spaced)
    assert len(rows) == len(frames) - 1 and rows == _read_csv(joined)


LOCK_FAILURES = [
    (["--bbox", "67,92,0,0"], "invalid size in --bbox '67,92,0,0': width and height must be positive"),
    (["--bbox", "67,92,10,-3"], "invalid size in --bbox '67,92,10,-3'"),
    (["--bbox", "500,500,10,10"], "cannot lock on frame 0: target bbox is outside the frame"),
    (["--bbox", "24,44,13,13", "--start-frame", "5000"], "the input has no frame 5000 to lock on"),
    (["--bbox", "24,44,13,13", "--bbox", "900,44,13,13"], "cannot lock on frame 0"),
]


@pytest.mark.parametrize("force", [False, True], ids=["new files", "forced over old files"])
@pytest.mark.parametrize("args, message", LOCK_FAILURES, ids=[" ".join(c[0]) for c in LOCK_FAILURES])
def test_a_run_that_cannot_lock_leaves_no_file(clip, tmp_path, args, message, force):
    path, _, _ = clip
    outputs = ["a.csv", "a.jsonl", "a.mp4"]
    if force:
        for name in outputs:
            (tmp_path / name).write_text("keep me")
    before = sorted(p.name for p in tmp_path.iterdir())
    done = _run_cli(path, *args, "--csv", "a.csv", "--json", "a.jsonl", "--out", "a.mp4",
                    *(["--force"] if force else []), cwd=tmp_path)
    assert done.returncode == 2
    assert len(done.stderr.strip().splitlines()) == 1 and message in done.stderr, done.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == before
    if force:
        assert all((tmp_path / name).read_text() == "keep me" for name in outputs)


@pytest.mark.parametrize(
    "outputs, message",
    [
        (["--csv", "a.csv", "--json", "a.csv"], "--csv and --json name the same file: a.csv"),
        (["--csv", "a.csv", "--json", "sub/../a.csv"], "--csv and --json name the same file"),
        (["--csv", "LINK", "--json", "a.csv"], "--csv and --json name the same file: a.csv"),
        (["--csv", "INPUT", "--force"], "is the input; choose another file"),
        (["--out", "INPUT", "--force"], "is the input; choose another file"),
        (["--json", "IMAGE", "--force"], "is the input; choose another file"),
    ],
    ids=["same name", "same path", "symlink", "csv is the input", "video is the input",
         "one of the images"],
)
def test_colliding_paths_are_refused_before_any_work(clip, tmp_path, outputs, message):
    path, images, _ = clip
    (tmp_path / "sub").mkdir()
    (tmp_path / "a.csv").write_text("keep me")
    os.symlink(tmp_path / "a.csv", tmp_path / "link.csv")
    uses_images = "IMAGE" in outputs
    source = images if uses_images else path
    image = os.path.join(images, "0003.png")
    replace = {"LINK": "link.csv", "INPUT": path, "IMAGE": image}
    outputs = [replace.get(a, a) for a in outputs]
    guarded = image if uses_images else path
    with open(guarded, "rb") as handle:
        original = handle.read()
    before = sorted(p.name for p in tmp_path.iterdir())
    done = _run_cli(source, "--bbox", ",".join(map(str, BOX_A)), *outputs, "--force", cwd=tmp_path)
    assert done.returncode == 2, done.stderr
    assert len(done.stderr.strip().splitlines()) == 1 and message in done.stderr, done.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == before
    assert (tmp_path / "a.csv").read_text() == "keep me"
    with open(guarded, "rb") as handle:
        assert handle.read() == original


def test_duplicate_boxes_track_one_target_and_suppress_the_other(clip, tmp_path, capsys):
    path, _, frames = clip
    out = tmp_path / "twins.csv"
    assert track.main([path, *_bbox_args([BOX_A, BOX_A]), "--csv", str(out), "--quiet"]) == 0
    updates = len(frames) - 1
    first = capsys.readouterr().out.splitlines()[0]
    assert first.startswith(f"target 1: confirmed {updates}, tentative 0, lost 0, suppressed 0")
    rows = _read_csv(out)
    ones, twos = rows[0::2], rows[1::2]
    assert {r["id"] for r in ones} == {"1"} and {r["id"] for r in twos} == {"2"}
    # The second target never reports the first one's object as its own: it is kept off it, or
    # lost (reporting no object); once lost it may find the other bird of the clip.
    for one, two in zip(ones, twos):
        apart = np.hypot(float(one["cx"]) - float(two["cx"]), float(one["cy"]) - float(two["cy"]))
        assert two["suppressed"] == "true" or two["lost"] == "true" or apart > 20, (one, two)
    assert twos[0]["suppressed"] == "true"


def _broken_mp4(folder):
    whole = os.path.join(folder, "whole.mp4")
    writer = cv2.VideoWriter(whole, cv2.VideoWriter_fourcc(*"mp4v"), FPS, (W, H))
    for i in range(10):
        writer.write(_scene(i))
    writer.release()
    data = open(whole, "rb").read()
    broken = os.path.join(folder, "broken.mp4")
    with open(broken, "wb") as handle:
        handle.write(data[: len(data) // 2])  # the index (moov) is written last
    return broken


def test_native_logs_are_quiet_unless_verbose(tmp_path):
    broken = _broken_mp4(str(tmp_path))
    quiet = _run_cli(broken, "--bbox", "1,2,3,4")
    assert quiet.returncode == 2
    assert quiet.stderr == f"orvane-track: error: cannot read video: {broken}\n"
    camera = _run_cli("--camera", "97", "--bbox", "1,2,3,4")
    assert camera.returncode == 2
    assert camera.stderr == "orvane-track: error: cannot open camera 97\n"
    verbose = _run_cli(broken, "--bbox", "1,2,3,4", "--verbose")
    assert verbose.returncode == 2
    assert len(verbose.stderr.strip().splitlines()) > 1 and verbose.stderr.endswith(quiet.stderr)


class _CountingHooks(tracking.Hooks):
    """Stops after `stop_after` tracked frames; re-selects once after `reselect_after`."""

    def __init__(self, stop_after=None, reselect_after=None):
        self.read, self.done, self.locks = [], [], []
        self.stop_after, self.reselect_after = stop_after, reselect_after

    def frame_read(self, index):
        self.read.append(index)

    def locked(self, index, boxes):
        self.locks.append((index, list(boxes)))

    def frame_done(self, index, frame, results, canvas):
        self.done.append(index)
        if self.stop_after is not None and len(self.done) >= self.stop_after:
            raise tracking.Stopped

    def wants_reselect(self):
        if self.reselect_after is not None and len(self.done) == self.reselect_after:
            self.reselect_after = None
            return True
        return False


def test_the_loop_stops_and_reselects_through_its_hooks_with_every_output_in_agreement(
        clip, tmp_path):
    path, _, frames = clip
    job = tracking.Job(input=path, boxes=(BOX_A,), start_frame=2, csv=str(tmp_path / "a.csv"),
                       json=str(tmp_path / "a.jsonl"), video=str(tmp_path / "a.avi"))
    hooks = _CountingHooks(stop_after=6)
    report = tracking.run(job, hooks)
    assert (report.end, report.frames, report.locked) == ("stopped", 6, True)
    assert hooks.read == list(range(9)) and hooks.done == list(range(3, 9))
    assert [int(r["input_frame"]) for r in _read_csv(tmp_path / "a.csv")] == hooks.done
    assert len(open(tmp_path / "a.jsonl").readlines()) == 6
    assert len(_decoded(str(tmp_path / "a.avi"))) == 9  # two skipped, the lock frame, six more
    assert report.targets[1].confirmed + report.targets[1].tentative == 6

    # A re-select locks again on the frame last tracked: no frame is tracked twice or skipped.
    hooks = _CountingHooks(reselect_after=4)
    report = tracking.run(tracking.Job(input=path, boxes=(BOX_A,)), hooks)
    assert [index for index, _ in hooks.locks] == [0, 4]
    assert hooks.done == list(range(1, len(frames))) and report.frames == len(frames) - 1


def test_the_tools_import_each_other_without_a_cycle():
    import ast
    import pathlib

    import orvane_tools

    root = pathlib.Path(orvane_tools.__file__).parent
    graph = {}
    for file in root.rglob("*.py"):
        name = ".".join(("orvane_tools", *file.relative_to(root).with_suffix("").parts))
        name = name.removesuffix(".__init__")
        imported = set()
        for node in ast.walk(ast.parse(file.read_text())):
            if isinstance(node, ast.ImportFrom) and node.module:
                imported |= {node.module} | {f"{node.module}.{a.name}" for a in node.names}
            elif isinstance(node, ast.Import):
                imported |= {a.name for a in node.names}
        graph[name] = imported
    graph = {m: {i for i in imports if i in graph and i != m} for m, imports in graph.items()}

    def cycle_from(module, path):
        for other in graph[module]:
            if other in path:
                return path[path.index(other):] + [other]
            found = cycle_from(other, path + [other])
            if found:
                return found
        return None

    for module in graph:
        assert cycle_from(module, [module]) is None


@pytest.mark.parametrize("command", [[], ["batch"]], ids=["orvane-track", "batch"])
def test_help_fits_in_80_columns_on_a_wide_terminal(command):
    done = subprocess.run([sys.executable, "-m", "orvane_tools.track", *command, "--help"],
                          capture_output=True, text=True, timeout=60,
                          env={**os.environ, "COLUMNS": "200"})
    assert done.returncode == 0
    assert [line for line in done.stdout.splitlines() if len(line) > 80] == []


@pytest.fixture(scope="module")
def long_clip(tmp_path_factory):
    """A dot going back and forth for 1560 frames: long enough to be stopped half-way."""
    path = str(tmp_path_factory.mktemp("long") / "long.avi")
    frames = []
    for i in range(40):
        frame = np.full((240, 320, 3), 200, np.uint8)
        cv2.circle(frame, (40 + 4 * i, 80), 5, (40, 40, 40), -1)
        frames.append(frame)
    order = (list(range(40)) + list(range(38, 0, -1))) * 20
    writer = cv2.VideoWriter(path, cv2.VideoWriter_fourcc(*"MJPG"), FPS, (320, 240))
    for i in order:
        writer.write(frames[i])
    writer.release()
    return path, len(order), (34, 74, 13, 13)


@pytest.mark.parametrize("signum, code, words", [
    (signal.SIGINT, 130, "interrupted"),
    (signal.SIGTERM, 143, "stopped by SIGTERM"),
    (signal.SIGHUP, 129, "stopped by SIGHUP"),
], ids=["SIGINT", "SIGTERM", "SIGHUP"])
def test_a_signal_stops_the_run_with_every_output_complete_up_to_the_same_frame(
        long_clip, tmp_path, signum, code, words):
    path, total, box = long_clip
    out_csv, out_json, out_video = tmp_path / "s.csv", tmp_path / "s.jsonl", tmp_path / "s.mp4"
    process = subprocess.Popen(
        [sys.executable, "-m", "orvane_tools.track", path, "--bbox", ",".join(map(str, box)),
         "--csv", str(out_csv), "--json", str(out_json), "--out", str(out_video)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=tmp_path)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not (
            out_csv.exists() and out_csv.stat().st_size > 20000):
        time.sleep(0.005)
    process.send_signal(signum)
    out, err = process.communicate(timeout=60)
    assert process.returncode == code, err
    rows = _read_csv(out_csv)
    assert 0 < len(rows) < total - 1, "the run ended before the signal"
    assert len(open(out_json).readlines()) == len(rows)
    assert len(_decoded(str(out_video))) == len(rows) + 1  # and the lock frame
    assert f"processed {len(rows)} frames" in out
    assert err.strip().splitlines()[-1] == f"orvane-track: {words} after {len(rows)} frames"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["s.csv", "s.jsonl", "s.mp4"]


def _unwritable(folder):
    """os.access as for a user who may not write in `folder` (root may write anywhere)."""
    real = os.access
    folder = os.path.abspath(folder)

    def access(path, mode, *args, **kwargs):
        if mode & os.W_OK and os.path.abspath(path) == folder:
            return False
        return real(path, mode, *args, **kwargs)

    return access


@pytest.mark.parametrize("outputs, message", [
    (["--csv", "ro/b.csv"], "cannot write ro/b.csv: no permission to write in {ro}"),
    (["--json", "ro/b.jsonl"], "cannot write ro/b.jsonl: no permission to write in {ro}"),
    (["--csv", "w/ok.csv", "--out", "ro/b.mp4"],
     "cannot write ro/b.mp4: no permission to write in {ro}"),
    (["--csv", "afile/a.csv"], "cannot write afile/a.csv: {afile} is a file, not a folder"),
    (["--json", "w/ok.jsonl", "--out", "afile/deeper/b.mp4"],
     "cannot write afile/deeper/b.mp4: {afile} is a file, not a folder"),
], ids=["csv", "json", "video after a good csv", "under a file", "deeper under a file"])
def test_an_output_that_cannot_be_written_is_refused_before_any_frame(
        clip, tmp_path, monkeypatch, capsys, outputs, message, ):
    path, _, _ = clip
    monkeypatch.chdir(tmp_path)
    for folder in ("ro", "w"):
        (tmp_path / folder).mkdir()
    (tmp_path / "afile").write_text("a file")
    monkeypatch.setattr(os, "access", _unwritable(tmp_path / "ro"))
    code = track.main([path, "--bbox", ",".join(map(str, BOX_A)), *outputs, "--quiet"])
    err = capsys.readouterr().err
    assert code == 2
    expected = message.format(ro=tmp_path / "ro", afile=tmp_path / "afile")
    assert err == f"orvane-track: error: {expected}\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["afile", "ro", "w"]
    assert not list((tmp_path / "w").iterdir()) and not list((tmp_path / "ro").iterdir())


@pytest.mark.skipif(os.geteuid() == 0, reason="root may write in a read-only folder")
def test_a_read_only_folder_is_refused_for_a_user(clip, tmp_path):
    path, _, _ = clip
    (tmp_path / "ro").mkdir(mode=0o555)
    done = _run_cli(path, "--bbox", "1,2,3,4", "--csv", "ro/b.csv", cwd=tmp_path)
    assert done.returncode == 2
    assert done.stderr == f"orvane-track: error: cannot write ro/b.csv: no permission to write " \
                          f"in {tmp_path / 'ro'}\n"


def test_rows_open_both_files_or_neither(tmp_path):
    from orvane_tools.outputs import OutputError, RowWriter

    with pytest.raises(OutputError, match="cannot write .*missing/b.jsonl: No such file"):
        RowWriter(str(tmp_path / "a.csv"), str(tmp_path / "missing" / "b.jsonl"))
    assert list(tmp_path.iterdir()) == []


def _cut_avi(folder, frames=40):
    """An AVI cut in half: its header still lists every frame."""
    whole = os.path.join(folder, "whole.avi")
    writer = cv2.VideoWriter(whole, cv2.VideoWriter_fourcc(*"MJPG"), FPS, (W, H))
    for i in range(frames):
        writer.write(_scene(i % N))
    writer.release()
    data = open(whole, "rb").read()
    cut = os.path.join(folder, "cut.avi")
    with open(cut, "wb") as handle:
        handle.write(data[: len(data) // 2])
    return whole, cut


def test_an_input_that_ends_early_says_so_with_the_frames_expected_and_read(tmp_path):
    whole, cut = _cut_avi(str(tmp_path))
    read = len(_decoded(cut))
    assert 1 < read < 40
    done = _run_cli(cut, "--bbox", ",".join(map(str, BOX_A)), "--csv", "cut.csv", "--quiet",
                    cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    words = f"the input ended early: read {read} of the 40 frames its container lists"
    assert done.stderr == f"orvane-track: warning: {words}\n"
    assert words in done.stdout.splitlines()
    done = _run_cli(whole, "--bbox", ",".join(map(str, BOX_A)), "--csv", "whole.csv", "--quiet",
                    cwd=tmp_path)
    assert done.returncode == 0 and done.stderr == "" and "ended early" not in done.stdout


def test_csv_and_json_lines_spell_every_value_alike_booleans_and_four_decimals(clip, tmp_path):
    path, _, _ = clip
    out_csv, out_json = tmp_path / "v.csv", tmp_path / "v.jsonl"
    assert track.main([path, *_bbox_args([BOX_A, BOX_B]), "--csv", str(out_csv), "--json",
                       str(out_json), "--quiet"]) == 0
    rows = _read_csv(out_csv)
    lines = [json.loads(line) for line in open(out_json)]
    assert len(rows) == len(lines) > 0
    for row, line in zip(rows, lines):
        assert list(row) == list(line) == list(ROW_FIELDS)
        for name, value in line.items():
            text = value if isinstance(value, str) else json.dumps(value)
            assert row[name] == text, (name, row[name], value)
            if isinstance(value, bool):
                assert text in ("true", "false")
            elif isinstance(value, float):
                assert len(text.partition(".")[2]) <= 4, (name, text)
    assert {r["lost"] for r in rows} <= {"true", "false"}
    pandas = pytest.importorskip("pandas")
    frame = pandas.read_csv(out_csv)
    assert frame["lost"].dtype == bool and frame["suppressed"].dtype == bool
    assert frame["cx"].dtype == float and frame["id"].dtype == int


@pytest.mark.parametrize("text, box", [
    ("341.00,150.00,49.00,37.00", (341, 150, 49, 37)),  # the labels' form
    ("10.4,10.6,5.2,5.2", (10, 11, 6, 5)),  # by the edges: 10.4..15.6 is 10..16
    ("-4.2,40,18.1,20", (-4, 40, 18, 20)),
    ("1.2,1.2,0.2,0.2", (1, 1, 1, 1)),  # never narrower than a pixel
    (" 1, 2 ,3,4", (1, 2, 3, 4)),
])
def test_bbox_decimals_are_rounded_to_whole_pixels_by_the_edges(text, box):
    assert track.parse_bbox(text) == box


@pytest.mark.parametrize("text, message", [
    ("nan,1,2,3", "malformed --bbox"), ("1,2,inf,4", "malformed --bbox"),
    ("1,2,3.5", "malformed --bbox"), ("1.5,2,0.0,4", "invalid size"),
    ("1,2,-0.5,4", "invalid size"),
])
def test_bbox_refusals(text, message):
    import argparse

    with pytest.raises(argparse.ArgumentTypeError, match=message):
        track.parse_bbox(text)


def test_a_box_with_decimals_tracks_as_its_rounded_box(clip, tmp_path):
    path, _, _ = clip
    whole, decimals = tmp_path / "whole.csv", tmp_path / "decimals.csv"
    assert track.main([path, *_bbox_args([BOX_A]), "--csv", str(whole), "--quiet"]) == 0
    done = _run_cli(path, "--bbox", "23.60,44.40,13.00,12.80", "--csv", str(decimals), "--quiet")
    assert done.returncode == 0, done.stderr
    assert _read_csv(decimals) == _read_csv(whole)


def test_a_run_that_saves_nothing_says_so_in_one_line(clip, tmp_path):
    path, _, _ = clip
    done = _run_cli(path, *_bbox_args([BOX_A]), "--quiet", cwd=tmp_path)
    assert done.returncode == 0
    assert done.stderr == "orvane-track: nothing was saved (no --csv, --json or --out)\n"
    assert "processed 23 frames" in done.stdout and list(tmp_path.iterdir()) == []
    done = _run_cli(path, *_bbox_args([BOX_A]), "--json", "a.jsonl", "--quiet", cwd=tmp_path)
    assert done.returncode == 0 and done.stderr == ""


def test_a_signal_the_caller_ignores_stays_ignored(long_clip, tmp_path):
    # as under nohup: the hangup of the terminal does not stop the run
    path, total, box = long_clip
    out_csv = tmp_path / "n.csv"
    process = subprocess.Popen(
        [sys.executable, "-m", "orvane_tools.track", path, "--bbox", ",".join(map(str, box)),
         "--csv", str(out_csv), "--quiet"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not (
            out_csv.exists() and out_csv.stat().st_size > 20000):
        time.sleep(0.005)
    process.send_signal(signal.SIGHUP)
    _, err = process.communicate(timeout=60)
    assert process.returncode == 0, err
    assert len(_read_csv(out_csv)) == total - 1


def test_a_signal_during_a_held_block_waits_for_its_end():
    from orvane_tools import console

    written = []
    before = signal.getsignal(signal.SIGTERM)
    with console.stop_on_signals():
        with pytest.raises(console.Interrupted) as stopped:
            with console.held_signals():
                os.kill(os.getpid(), signal.SIGTERM)
                time.sleep(0.05)  # the handler has run by now, and waited
                written.append("the rest of the frame")
        assert stopped.value.signum == signal.SIGTERM and console.exit_code(stopped.value) == 143
        assert written == ["the rest of the frame"]
        with pytest.raises(console.Interrupted):  # outside a held block: at once
            os.kill(os.getpid(), signal.SIGHUP)
            time.sleep(1)
    assert signal.getsignal(signal.SIGTERM) is before  # put back
