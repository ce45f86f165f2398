"""Throughput of `orvane-track batch` on the sky clips: one process, local processes, LocalCluster.

    .venv/bin/python bench/batch_bench.py [--sky-data DIR] [--workers N] [--profile NAME]

Every clip of the sky set is one job, locked on its first labelled frame with that box rounded to
whole pixels. The same manifest runs three times into fresh folders: `--workers 1`, `--workers N`
(every core by default) and `--local-cluster --workers N`. Throughput is the frames tracked over
the whole run's wall time (start-up and decoding included), so the three are comparable.
"""

from __future__ import annotations

import argparse
import contextlib
import csv
import io
import json
import os
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]


def _manifest(root: Path, folder: Path, limit: int | None) -> Path:
    clips = json.loads((root / "clips.json").read_text())
    clips = sorted(clips, key=lambda c: c["clip"])[:limit]
    path = folder / "sky.jsonl"
    with path.open("w") as out:
        for clip in clips:
            lines = (root / clip["clip"] / "groundtruth.txt").read_text().splitlines()
            first = next(i for i, line in enumerate(lines) if "nan" not in line.lower())
            box = [int(round(float(v))) for v in lines[first].split(",")[:4]]
            out.write(json.dumps({"input": str(root / clip["clip"] / "source.mp4"), "bbox": box,
                                  "start_frame": first, "name": clip["clip"]}) + "\n")
    return path


def _run(manifest: Path, out: Path, extra: list[str], profile: str) -> tuple[float, int, int]:
    from orvane_tools import batch

    rows = [json.loads(line) for line in manifest.read_text().splitlines()]
    manifest = manifest.with_name(f"sky-{profile}.jsonl")
    manifest.write_text("".join(json.dumps({**r, "profile": profile}) + "\n" for r in rows))
    started = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):
        code = batch.main([str(manifest), "--out-dir", str(out), "--quiet", *extra])
    seconds = time.perf_counter() - started
    with (out / "summary.csv").open() as handle:
        rows = list(csv.DictReader(handle))
    frames = sum(int(r["frames"]) for r in rows if r["target"] in ("", "1"))
    failed = sum(1 for r in rows if r["status"] != "ok")
    if code not in (0, 1):
        raise SystemExit(f"batch run {extra} ended with {code}")
    return seconds, frames, failed


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sky-data", type=Path, default=REPO.parent / "shared" / "data" / "sky")
    parser.add_argument("--workers", type=int, default=None)
    parser.add_argument("--profile", default="default")
    parser.add_argument("--clips", type=int, default=None, help="the first N clips only")
    args = parser.parse_args()
    from orvane_tools.executor import default_workers

    workers = args.workers or default_workers()
    if not (args.sky_data / "clips.json").is_file():
        raise SystemExit(f"no sky clips under {args.sky_data}")
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        manifest = _manifest(args.sky_data, folder, args.clips)
        jobs = len(manifest.read_text().splitlines())
        print(f"{jobs} jobs, profile {args.profile}, {workers} workers, load before: "
              f"{os.getloadavg()[0]:.1f}", file=sys.stderr)
        results = {}
        for label, extra in (("one process", ["--workers", "1"]),
                             (f"{workers} local processes", ["--workers", str(workers)]),
                             (f"LocalCluster, {workers} workers",
                              ["--local-cluster", "--workers", str(workers)])):
            seconds, frames, failed = _run(manifest, folder / label.replace(" ", "_"), extra,
                                           args.profile)
            results[label] = frames / seconds
            print(f"{label}: {frames} frames in {seconds:.1f} s = {frames / seconds:.0f} "
                  f"frames/s ({failed} failed), load {os.getloadavg()[0]:.1f}", file=sys.stderr)
    base = results["one process"]
    print("| run | frames/s | x one process |")
    print("|---|---:|---:|")
    for label, rate in results.items():
        print(f"| {label} | {rate:.0f} | {rate / base:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
