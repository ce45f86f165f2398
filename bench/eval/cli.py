"""The evaluation command: `python -m bench.eval [--quick] [--results DIR] [--real-data DIR]`."""

from __future__ import annotations

import argparse
import datetime
import os
import platform
import sys
import time
from importlib import metadata
from pathlib import Path
from typing import Callable

import numpy as np

from orvane_tools import scenes

from . import harness, report, sequences
from .runners import ORVANE_PROFILES, PEERS, orvane_available, orvane_multi_available

REPO = Path(__file__).resolve().parents[2]


def _parse(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python -m bench.eval",
        description="Run orvane and OpenCV's trackers on the synthetic suite and the real "
        "sequences; write a Markdown report, plots and CSVs.")
    parser.add_argument("--results", type=Path, default=REPO / "bench" / "results",
                        help="output folder (default: bench/results)")
    parser.add_argument("--real-data", type=Path, default=None,
                        help="folder of real sequences (default: ../shared/data/real beside "
                        "the repository; skipped when missing)")
    parser.add_argument("--quick", action="store_true",
                        help="a few short synthetic scenes only (well under a minute)")
    parser.add_argument("--no-real", action="store_true", help="skip the real sequences")
    parser.add_argument("--scenes", default=None,
                        help="comma-separated synthetic scene names instead of the suite")
    parser.add_argument("--sequences", default=None,
                        help="comma-separated real sequence names instead of all of them")
    parser.add_argument("--trackers", default=None,
                        help="comma-separated tracker names (default: all)")
    parser.add_argument("--frames", type=int, default=None,
                        help="replay every synthetic scene in this many frames")
    parser.add_argument("--no-frame-csv", action="store_true",
                        help="do not write the per-frame CSV")
    return parser.parse_args(argv)


def _version(dist: str) -> str:
    try:
        return metadata.version(dist)
    except metadata.PackageNotFoundError:
        return "not installed"


def _trackers(args: argparse.Namespace, notes: list[str]) -> list[str]:
    orvane_reason = orvane_available()
    names: list[str] = []
    if orvane_reason is None:
        names += [f"orvane-{p}" for p in ORVANE_PROFILES]
        if orvane_multi_available():
            names.append("orvane-multi")
        else:
            notes.append("orvane has no MultiTracker yet: the joint multi-target runner is left "
                         "out.")
    else:
        notes.append(f"orvane runners left out: {orvane_reason}.")
    names += list(PEERS)
    if args.trackers:
        wanted = [t.strip() for t in args.trackers.split(",") if t.strip()]
        unknown = [t for t in wanted if t not in names]
        if unknown:
            raise SystemExit(f"unknown or unavailable trackers: {', '.join(unknown)}")
        names = wanted
    return names


def _plan(args: argparse.Namespace, notes: list[str]
          ) -> list[tuple[str, Callable[[], sequences.Sequence]]]:
    """(label, loader) pairs; loaders build the sequence when its turn comes."""
    plan: list[tuple[str, Callable[[], sequences.Sequence]]] = []
    chosen: list[tuple[str, int | None, tuple[int, int] | None]]
    if args.scenes:
        chosen = [(s.strip(), args.frames, None) for s in args.scenes.split(",") if s.strip()]
    elif args.quick:
        chosen = [(name, args.frames or frames, size)
                  for name, frames, size in scenes.QUICK_SUITE]
        notes.append("quick run: short versions of a few scenes (targets move faster than in "
                     "the full suite); not the numbers the goals are judged on.")
    else:
        chosen = [(name, args.frames, None) for name in scenes.STANDARD_SUITE]
    for name, frames, size in chosen:
        scenes.describe(name)  # fail early on a wrong name
        plan.append((f"synthetic {name}",
                     lambda n=name, f=frames, s=size: sequences.synthetic(n, f, s)))

    if args.no_real or (args.quick and args.real_data is None):
        return plan
    root = args.real_data if args.real_data is not None else REPO.parent / "shared" / "data" / "real"
    folders = sequences.real_folders(root)
    if not folders:
        notes.append(f"no real sequences under {root}: real-data section skipped.")
        return plan
    if args.sequences:
        wanted = {s.strip() for s in args.sequences.split(",") if s.strip()}
        folders = [f for f in folders if f.name in wanted]
    for folder in folders:
        plan.append((f"real {folder.name}", lambda p=folder: sequences.real(p)))
    return plan


def _progress_bar(total: int, label: str):
    """A frame counter on an interactive terminal, nothing in logs."""
    if not sys.stderr.isatty():
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, desc=label, unit="frame", leave=False, file=sys.stderr)


def main(argv: list[str] | None = None) -> int:
    args = _parse(argv)
    notes: list[str] = []
    trackers = _trackers(args, notes)
    plan = _plan(args, notes)
    results = report.Results(trackers=trackers, notes=notes)
    try:
        import cv2

        cv_threads = str(cv2.getNumThreads())
    except ImportError:  # the peers need it; say so instead of failing half-way
        raise SystemExit("OpenCV's Python wheel is missing: pip install '.[bench]'")
    results.info = {
        "date": datetime.datetime.now().isoformat(timespec="seconds"),
        "mode": "quick" if args.quick else "full",
        "machine": f"{platform.machine()}, {os.cpu_count()} cores, {platform.system()}",
        "python": platform.python_version(),
        "numpy": np.__version__,
        "OpenCV (peers)": f"opencv-contrib-python-headless {_version('opencv-contrib-python-headless')}"
        f" (cv2 {cv2.__version__}, {cv_threads} threads)",
        "orvane": _version("orvane"),
        "timing": "time.perf_counter_ns around each update call only; orvane gets dt = 1/fps",
    }
    args.results.mkdir(parents=True, exist_ok=True)
    frames_csv = None if args.no_frame_csv else (args.results / "frames.csv").open("w", newline="")
    writer = None
    if frames_csv is not None:
        import csv

        writer = csv.writer(frames_csv)
        writer.writerow(["suite", "sequence", "target", "tracker", "frame", "present", "iou",
                         "center_error", "lost", "update_ms"])
    started = time.perf_counter()
    try:
        for position, (label, load) in enumerate(plan, start=1):
            t0 = time.perf_counter()
            seq = load()
            bar = _progress_bar(seq.num_frames, label)
            run = harness.run_sequence(seq, trackers, progress=bar.update if bar else None)
            if bar:
                bar.close()
            track_rows, seq_rows = harness.score(run)
            results.track_rows += track_rows
            results.sequence_rows += seq_rows
            if seq.num_targets == 1 and seq.color and (seq.width, seq.height) == (1280, 720):
                for name, tr in run.runs.items():
                    results.speed_pool.setdefault(name, []).append(tr.update_ns[1:])
            if writer is not None:
                writer.writerows(harness.per_frame(run))
            print(f"[{position}/{len(plan)}] {label}: {seq.num_frames} frames, "
                  f"{time.perf_counter() - t0:.1f} s", file=sys.stderr, flush=True)
    finally:
        if frames_csv is not None:
            frames_csv.close()
    results.info["wall time"] = f"{time.perf_counter() - started:.0f} s"
    path = report.write_report(results, args.results)
    print(f"report: {path}", file=sys.stderr)
    for g in report.goals(results):
        print(f"  {g.what}: orvane-default {g.ours:.3f} vs {g.theirs_name} {g.theirs:.3f} -> "
              f"{'met' if g.met else 'missed'} ({g.detail})", file=sys.stderr)
    return 0
