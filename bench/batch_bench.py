"""Throughput of `orvane-track batch` on the sky clips: one worker, local pools, a LocalCluster.

    .venv/bin/python bench/batch_bench.py                          # 60 clips of sky-extra
    .venv/bin/python bench/batch_bench.py --clips 0                # every clip: an archive
    .venv/bin/python bench/batch_bench.py --clips 60 --repeat 6    # 60 clips, one hour of video
    .venv/bin/python bench/batch_bench.py --workers 1,8,15 --cluster-workers 8

Every clip is one job, locked on its first labelled frame with that box rounded to whole
pixels; `--repeat` runs each clip that many times (under other names). The same manifest runs
back to back into fresh folders, each run a process of its own: the pool with each `--workers`
count, then `--local-cluster` with `--cluster-workers`. Each run's time is its whole wall time
(the command's start-up, decoding, writing).
From the per-job records it also reports the busy share (worker-seconds in jobs over workers x
wall time) and how long the workers took to begin their first job. The ratios are those of the
goals: each pool against one worker (goal: at least 0.8 x its workers, on an archive long
enough that start-up does not dominate) and the LocalCluster against the pool of as many
workers (goal: at most 1.15 x its time). The machine's load average is printed with each run:
compare runs done back to back only.
"""

from __future__ import annotations

import argparse
import csv
import json
import os
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]


def _manifest(root: Path, path: Path, limit: int, repeat: int, profile: str) -> int:
    clips = sorted(json.loads((root / "clips.json").read_text()), key=lambda c: c["clip"])
    clips = clips[:limit] if limit > 0 else clips
    rows = []
    for clip in clips:
        lines = (root / clip["clip"] / "groundtruth.txt").read_text().splitlines()
        first = next(i for i, line in enumerate(lines) if "nan" not in line.lower())
        box = [int(round(float(v))) for v in lines[first].split(",")[:4]]
        rows.append({"input": str(root / clip["clip"] / "source.mp4"), "bbox": box,
                     "start_frame": first, "profile": profile})
    with path.open("w") as out:
        for copy in range(repeat):
            for clip, row in zip(clips, rows):
                name = clip["clip"] if repeat == 1 else f"{clip['clip']}-{copy}"
                out.write(json.dumps({**row, "name": name}) + "\n")
    return len(rows) * repeat


@dataclass
class Run:
    label: str
    workers: int
    seconds: float
    frames: int
    failed: int
    busy: float  # worker-seconds in jobs / (workers x wall time)
    first_wait: tuple[float, float]  # the earliest and latest worker's first job, after start
    load: tuple[float, float]  # load average before and after

    @property
    def rate(self) -> float:
        return self.frames / self.seconds


def _run(manifest: Path, out: Path, label: str, workers: int, extra: list[str]) -> Run:
    load_before = os.getloadavg()[0]
    began = time.time()
    # A process of its own, as the command runs: its start-up counts, and nothing it started
    # (the workers' fork server, Dask's configuration) carries over to the next run.
    done = subprocess.run([sys.executable, "-m", "orvane_tools.track", "batch", str(manifest),
                           "--out-dir", str(out), "--quiet", "--workers", str(workers), *extra],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.time() - began
    if done.returncode not in (0, 1):
        raise SystemExit(f"batch run {label} ended with {done.returncode}: {done.stderr}")
    with (out / "summary.csv").open() as handle:
        rows = list(csv.DictReader(handle))
    frames = sum(int(r["frames"]) for r in rows if r["target"] in ("", "1"))
    failed = sum(1 for r in rows if r["status"] != "ok")
    records = [json.loads(p.read_text()) for p in (out / ".batch").glob("*.json")]
    first: dict[str, float] = {}
    for record in records:
        first[record["worker"]] = min(first.get(record["worker"], record["began"]),
                                      record["began"])
    waits = sorted(t - began for t in first.values()) or [0.0]
    busy = sum(r["seconds"] for r in records) / (max(workers, len(first)) * seconds)
    return Run(label, workers, seconds, frames, failed, busy, (waits[0], waits[-1]),
               (load_before, os.getloadavg()[0]))


def _counts(text: str) -> list[int]:
    return [int(v) for v in text.split(",") if v.strip()]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sky-data", type=Path,
                        default=REPO.parent / "shared" / "data" / "sky-extra")
    parser.add_argument("--clips", type=int, default=60, help="the first N clips (0: all)")
    parser.add_argument("--repeat", type=int, default=1, help="run every clip N times")
    parser.add_argument("--workers", type=_counts, default=[1, 8, 15],
                        help="the pools to run, comma-separated (default 1,8,15)")
    parser.add_argument("--cluster-workers", type=int, default=8,
                        help="the LocalCluster's workers (0: none; default 8)")
    parser.add_argument("--profile", default="default")
    args = parser.parse_args()
    if not (args.sky_data / "clips.json").is_file():
        raise SystemExit(f"no sky clips under {args.sky_data}")
    runs: list[Run] = []
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        manifest = folder / "sky.jsonl"
        jobs = _manifest(args.sky_data, manifest, args.clips, max(1, args.repeat), args.profile)
        print(f"{jobs} jobs from {args.sky_data.name}, profile {args.profile}", file=sys.stderr)
        plan = [(f"pool, {n} worker{'s' if n > 1 else ''}", n, []) for n in args.workers]
        if args.cluster_workers > 0:
            plan.append((f"LocalCluster, {args.cluster_workers} workers", args.cluster_workers,
                         ["--local-cluster"]))
        for index, (label, workers, extra) in enumerate(plan):
            run = _run(manifest, folder / f"run{index}", label, workers, extra)
            runs.append(run)
            print(f"{label}: {run.frames} frames in {run.seconds:.1f} s = {run.rate:.0f} "
                  f"frames/s ({run.failed} failed), busy {run.busy:.0%}, first jobs after "
                  f"{run.first_wait[0]:.2f}-{run.first_wait[1]:.2f} s, load "
                  f"{run.load[0]:.0f} -> {run.load[1]:.0f}", file=sys.stderr)
    one = next((r for r in runs if r.workers == 1 and "pool" in r.label), None)
    pools = {r.workers: r for r in runs if "pool" in r.label}
    print("| run | seconds | frames/s | speed-up (goal) | busy | first job after | load |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for run in runs:
        if "pool" in run.label:
            if one is None:
                ratio = "-"  # no one-worker run to compare with
            elif run is one:
                ratio = "1.00x"
            else:
                ratio = f"{one.seconds / run.seconds:.2f}x (>= {0.8 * run.workers:.1f}x)"
        else:
            pool = pools.get(run.workers)
            ratio = (f"{run.seconds / pool.seconds:.2f}x the pool's time (<= 1.15x)"
                     if pool is not None else "-")
        print(f"| {run.label} | {run.seconds:.1f} | {run.rate:.0f} | {ratio} | {run.busy:.0%} "
              f"| {run.first_wait[0]:.2f}-{run.first_wait[1]:.2f} s "
              f"| {run.load[0]:.0f}-{run.load[1]:.0f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
