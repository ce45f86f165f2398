"""End to end: orvane-track on short clips written here, against the Python API."""

import csv
import json
import os
import subprocess
import sys

import numpy as np
import pytest

cv2 = pytest.importorskip("cv2")
orvane = pytest.importorskip("orvane")

from orvane_tools import track  # noqa: E402
from orvane_tools.outputs import ROW_FIELDS  # noqa: E402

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
    tracker = orvane.MultiTracker("default") if len(boxes) > 1 else orvane.Tracker("default")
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
        return csv_value == str(api_value)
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
