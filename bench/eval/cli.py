"""The evaluation command: `python -m bench.eval [--quick] [--results DIR] [--real-data DIR]`;
`python -m bench.eval multi ...` runs the multi-target evaluation (multi_cli)."""

from __future__ import annotations

import argparse
import datetime
import os
import platform
import sys
import time
from importlib import metadata
from pathlib import Path
import numpy as np

from orvane_tools import scenes

from orvane_tools import executor

from . import harness, jobs, report, sequences, split
from .jobs import SequencePlan
from .runners import (ORVANE_PROFILES, PEERS, nanotrack_missing, orvane_available,
                      orvane_multi_available, orvane_profile_refused)

REPO = Path(__file__).resolve().parents[2]
REAL_SETS = ("real", "sky", "sky-extra")
# The clip sets read from a folder with clips.json: (set, its folder beside the repository).
SKY_SETS = (("sky", "sky"), ("sky-extra", "sky-extra"))


def _parse(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python -m bench.eval",
        description="Run orvane and OpenCV's trackers on the synthetic suite and the real "
        "sequences; write a Markdown report, plots and CSVs.")
    parser.add_argument("--results", type=Path, default=REPO / "bench" / "results",
                        help="output folder (default: bench/results)")
    parser.add_argument("--real-data", type=Path, default=None,
                        help="folder of recorded sequences of frames (default: "
                        "../shared/data/real beside the repository; skipped when missing)")
    parser.add_argument("--sky-data", type=Path, default=None,
                        help="folder of the sky clips with clips.json (default: "
                        "../shared/data/sky beside the repository; skipped when missing)")
    parser.add_argument("--sky-extra-data", type=Path, default=None,
                        help="folder of the further sky clips with clips.json (default: "
                        "../shared/data/sky-extra beside the repository; skipped when missing)")
    parser.add_argument("--sets", default=",".join(REAL_SETS),
                        help="comma-separated real sets to run: real (with its multi-target "
                        "sequences), sky, sky-extra (default: all three)")
    parser.add_argument("--part", choices=split.PARTS, default=None,
                        help="only the clips of this part of the fixed tuning/checking split of "
                        "the sky sets (default: both parts); other sets are unaffected")
    parser.add_argument("--real-only", action="store_true",
                        help="the real sets alone, no generated scenes")
    parser.add_argument("--quick", action="store_true",
                        help="a few short synthetic scenes only (well under a minute)")
    parser.add_argument("--no-real", action="store_true", help="skip the real sets")
    parser.add_argument("--workers", type=int, default=None,
                        help="worker processes (default: every core; 1 runs everything in "
                        "this process)")
    parser.add_argument("--scheduler", default=None, metavar="ADDRESS",
                        help="run the jobs on a running Dask scheduler (tcp://host:port) whose "
                        "workers can import bench.eval and read the data folders")
    parser.add_argument("--local-cluster", action="store_true",
                        help="run the jobs on a Dask LocalCluster of --workers processes")
    parser.add_argument("--cache", type=Path, default=None,
                        help="folder keeping the OpenCV trackers' results per sequence, "
                        "tracker and OpenCV version, reused by later runs")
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


def _orvane_profile(name: str) -> str | None:
    """The profile of an orvane runner name, None for a peer."""
    if name == "orvane-multi":
        return "default"
    for prefix in ("orvane-multi-", "orvane-"):
        if name.startswith(prefix):
            return name[len(prefix):]
    return None


def _trackers(args: argparse.Namespace, notes: list[str]) -> list[str]:
    """The runners of this run. An orvane profile the installed module refuses is left out
    with a note, so that a list naming a profile still being built runs the rest."""
    orvane_reason = orvane_available()
    if args.trackers:
        wanted = [t.strip() for t in args.trackers.split(",") if t.strip()]
    else:
        wanted = [f"orvane-{p}" for p in ORVANE_PROFILES] + ["orvane-multi"] + list(PEERS)
    names: list[str] = []
    for name in wanted:
        profile = _orvane_profile(name)
        if profile is None:
            if name not in PEERS:
                raise SystemExit(f"unknown tracker: {name} (peers: {', '.join(PEERS)}; orvane: "
                                 "orvane-PROFILE, orvane-multi, orvane-multi-PROFILE)")
            if name == "nanotrack" and (missing := nanotrack_missing()) is not None:
                notes.append(f"nanotrack left out: {missing}.")
                continue
            names.append(name)
        elif orvane_reason is not None:
            notes.append(f"{name} left out: {orvane_reason}.")
        elif name.startswith("orvane-multi") and not orvane_multi_available():
            notes.append(f"{name} left out: orvane has no MultiTracker.")
        elif (refusal := orvane_profile_refused(profile)) is not None:
            notes.append(f"{name} left out: the installed module refuses it ({refusal}).")
        else:
            names.append(name)
    return names


def _plan(args: argparse.Namespace, notes: list[str]) -> list[SequencePlan]:
    """The sequences to run, in report order."""
    plan: list[SequencePlan] = []
    chosen: list[tuple[str, int | None, tuple[int, int] | None]]
    if args.real_only:
        chosen = []
    elif args.scenes:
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
        plan.append(SequencePlan("synthetic", name, frames=frames, size=size))

    if args.no_real or (args.quick and args.real_data is None and args.sky_data is None
                        and not args.real_only):
        return plan
    sets = [s.strip() for s in args.sets.split(",") if s.strip()]
    unknown = [s for s in sets if s not in REAL_SETS]
    if unknown:
        raise SystemExit(f"unknown real sets: {', '.join(unknown)} (known: {', '.join(REAL_SETS)})")
    wanted = {s.strip() for s in args.sequences.split(",") if s.strip()} if args.sequences \
        else None
    shared = REPO.parent / "shared" / "data"
    if "real" in sets:
        root = args.real_data if args.real_data is not None else shared / "real"
        folders = sequences.real_folders(root)
        if not folders:
            notes.append(f"no real sequences under {root}: the real set is skipped.")
        folders = [f for f in folders if wanted is None or f.name in wanted]
        plan += [SequencePlan("real", f.name, str(f)) for f in folders]
        plan += [SequencePlan("real-multi", f.name, str(f)) for f in folders
                 if (f / "all_boxes.txt").is_file()]
    given = {"sky": args.sky_data, "sky-extra": args.sky_extra_data}
    for suite, folder in SKY_SETS:
        if suite not in sets:
            continue
        root = given[suite] if given[suite] is not None else shared / folder
        clips = sequences.sky_clips(root)
        if not clips:
            notes.append(f"no sky clips under {root}: the {suite} set is skipped.")
        # The part of a clip is decided over the whole set, before any selection.
        parts = split.parts((suite, c["clip"], c.get("sensor", ""), c.get("class", ""))
                            for c in clips)
        plan += [SequencePlan(suite, c["clip"], str(Path(root) / c["clip"]),
                              sensor=c.get("sensor", ""), category=c.get("class", ""),
                              part=parts[(suite, c["clip"])])
                 for c in clips if (wanted is None or c["clip"] in wanted)
                 and (args.part is None or parts[(suite, c["clip"])] == args.part)]
    if args.part is not None:
        notes.append(f"only the {args.part} part of the sky sets' fixed split.")
    return plan


def _progress_bar(total: int):
    """A job counter on an interactive terminal, nothing in logs."""
    if not sys.stderr.isatty():
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, desc="jobs", unit="job", leave=False, file=sys.stderr)


def main(argv: list[str] | None = None) -> int:
    given = sys.argv[1:] if argv is None else argv
    if given[:1] == ["multi"]:  # the multi-target evaluation has its own options
        from . import multi_cli

        return multi_cli.main(given[1:])
    args = _parse(argv)
    notes: list[str] = []
    trackers = _trackers(args, notes)
    for note in notes:
        print(f"note: {note}", file=sys.stderr)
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
    cache = str(args.cache) if args.cache is not None else None
    work = [job for item in plan for job in jobs.split(item, trackers, cache)]
    workers = executor.default_workers() if args.workers is None else max(1, args.workers)
    if args.scheduler or args.local_cluster:
        results.info["workers"] = (f"Dask scheduler {args.scheduler}" if args.scheduler else
                                   f"Dask LocalCluster of {workers} processes") + \
            ", one job a sequence and tracker group, OpenCV single-threaded in each"
    else:
        results.info["workers"] = (f"{min(workers, len(work))} processes, one job a sequence "
                                   "and tracker group, OpenCV single-threaded in each"
                                   if workers > 1 else "1 (this process)")
    if cache:
        results.info["peer cache"] = str(args.cache)
    done: dict[str, list[jobs.JobResult]] = {}
    bar = _progress_bar(len(work))
    try:
        outcomes = executor.run_all(jobs.run_job, work, workers, scheduler=args.scheduler,
                                    local_cluster=args.local_cluster)
        for count, outcome in enumerate(outcomes, start=1):
            job = work[outcome.index]
            if outcome.error is not None:
                message = f"{type(outcome.error).__name__}: {outcome.error}"
                notes.append(f"{job.item.key} ({', '.join(job.trackers)}) failed: {message}")
                line = f"failed: {message}"
            else:
                result: jobs.JobResult = outcome.result
                done.setdefault(job.item.key, []).append(result)
                kept = f", cached {','.join(result.cached)}" if result.cached else ""
                line = f"{result.sequence.num_frames} frames, {result.seconds:.1f} s{kept}"
            text = f"[{count}/{len(work)}] {job.item.key} ({','.join(job.trackers)}): {line}"
            if bar:
                bar.write(text, file=sys.stderr)
                bar.update(1)
            else:
                print(text, file=sys.stderr, flush=True)
    finally:
        if bar:
            bar.close()
    try:
        for item in plan:  # plan order, whatever order the jobs finished in
            if item.key not in done:
                continue
            run = jobs.join(done[item.key], trackers)
            seq = run.sequence
            track_rows, seq_rows = harness.score(run)
            results.track_rows += track_rows
            results.sequence_rows += seq_rows
            for name, tr in run.runs.items():
                results.frame_times.setdefault((seq.suite, name), []).append(tr.update_ns[1:])
            if seq.num_targets == 1 and seq.color and (seq.width, seq.height) == (1280, 720):
                for name, tr in run.runs.items():
                    results.speed_pool.setdefault(name, []).append(tr.update_ns[1:])
            if writer is not None:
                writer.writerows(harness.per_frame(run))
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
