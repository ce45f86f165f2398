"""The multi-target evaluation: `python -m bench.eval multi [--cache DIR] [--part tune|check]`.

Runs orvane's MultiTracker ("sky" and "default"), independent Tracker("sky")s and one CSRT and
one NanoTrack a target on the multi-target clips (sky-multi and the recorded sequences that
label every object), in lockstep per clip, and writes `multi.md` and `multi_clips.csv` into the
results folder. Each set is reported whole and in its two fixed parts (see `multi_sets.part_of`).
"""

from __future__ import annotations

import argparse
import csv
import os
import sys
import time
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from orvane_tools import executor

from . import harness, jobs, multi_runners, multi_score, multi_sets

REPO = Path(__file__).resolve().parents[2]
SETS = ("sky-multi", "real-multi")
SET_TITLES = {"sky-multi": "sky-multi clips", "real-multi": "recorded multi-target sequences"}
# Trackers slow enough to get a job of their own per clip.
SOLO = frozenset({"csrt", "nanotrack"})


def _parse(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python -m bench.eval multi",
        description="Identity (IDF1, MOTA, ID switches via motmetrics), per-target centre state "
        "accuracy and cost of orvane's multi-target tracking against one CSRT and one NanoTrack "
        "a target, on recorded clips with every object labelled.")
    shared = REPO.parent / "shared"
    parser.add_argument("--results", type=Path, default=REPO / "bench" / "results",
                        help="output folder (default: bench/results)")
    parser.add_argument("--sky-multi-data", type=Path, default=shared / "data" / "sky-multi",
                        help="the sky-multi set (default: ../shared/data/sky-multi)")
    parser.add_argument("--real-data", type=Path, default=shared / "data" / "real",
                        help="recorded sequences; those with all_boxes.txt are used "
                        "(default: ../shared/data/real)")
    parser.add_argument("--sets", default=",".join(SETS),
                        help=f"comma-separated sets (default: {','.join(SETS)})")
    parser.add_argument("--part", choices=("all", *multi_sets.PARTS), default="all",
                        help="run only the clips of one part of the fixed split")
    parser.add_argument("--sequences", default=None, help="comma-separated clip names")
    parser.add_argument("--trackers", default=None,
                        help="comma-separated runner names (default: "
                        f"{','.join(n for n, _ in multi_runners.TRACKERS)})")
    parser.add_argument("--workers", type=int, default=min(6, executor.default_workers()),
                        help="worker processes (default: 6 or the cores, whichever is fewer)")
    parser.add_argument("--cache", type=Path, default=None,
                        help="folder keeping the peers' results per clip, reused by later runs")
    return parser.parse_args(argv)


@dataclass(frozen=True)
class MultiJob:
    item: multi_sets.MultiPlan
    trackers: tuple[str, ...]
    cache: str | None = None


def run_job(job: MultiJob) -> jobs.JobResult:
    """One clip and some trackers in lockstep; peers from the cache when kept."""
    import orvane

    # One thread per tracker, as the peers get: the comparison is of work, not of cores.
    orvane.set_num_threads(1)
    started = time.perf_counter()
    seq = job.item.load()
    runs: dict[str, harness.TrackerRun] = {}
    cached: list[str] = []
    if job.cache:
        for tracker in job.trackers:
            if tracker in multi_runners.PEER_NAMES:
                hit = jobs.load_cached(jobs.cache_path(job.cache, seq, tracker))
                if hit is not None:
                    runs[tracker] = hit
                    cached.append(tracker)
    to_run = [t for t in job.trackers if t not in runs]
    if to_run:
        result = harness.run_sequence(seq, to_run, factory=multi_runners.make_runner)
        seq = result.sequence
        runs.update(result.runs)
        if job.cache:
            for tracker, run in result.runs.items():
                if tracker in multi_runners.PEER_NAMES and not run.errors:
                    jobs.store_cached(jobs.cache_path(job.cache, seq, tracker), run)
    ordered = {t: runs[t] for t in job.trackers if t in runs}
    return jobs.JobResult(job.item, seq.truth_only(), ordered, time.perf_counter() - started,
                          tuple(cached))


def _trackers(args: argparse.Namespace, notes: list[str]) -> list[str]:
    names = ([t.strip() for t in args.trackers.split(",") if t.strip()] if args.trackers
             else [n for n, _ in multi_runners.TRACKERS])
    if "nanotrack" in names and (why := multi_runners.nanotrack_missing()) is not None:
        notes.append(why + ".")
        names.remove("nanotrack")
    return names


def _fmt(v: float, pattern: str = "{:.3f}") -> str:
    return "-" if v is None or not np.isfinite(v) else pattern.format(v)


def _set_table(scores: list[multi_score.SetScore]) -> list[str]:
    lines = ["| tracker | clips / targets | IDF1 | MOTA | ID switches | per-target CSA | "
             "mean clip IDF1 | cost a frame (ms, median) |",
             "|---|---|---|---|---|---|---|---|"]
    for s in scores:
        lines.append(f"| {multi_runners.TITLES.get(s.tracker, s.tracker)} | {s.clips} / "
                     f"{s.targets} | {_fmt(s.idf1)} | {_fmt(s.mota)} | {s.switches} | "
                     f"{_fmt(s.csa)} | {_fmt(s.mean_idf1)} | {_fmt(s.median_ms, '{:.2f}')} |")
    return lines


def _goal_lines(scores: list[multi_score.SetScore]) -> list[str]:
    """MultiTracker("sky") against the better peer on each measure."""
    by = {s.tracker: s for s in scores}
    ours = by.get("orvane-multi-sky")
    peers = [by[p] for p in multi_runners.PEER_NAMES if p in by]
    if ours is None or not peers:
        return []
    best_idf1 = max(p.idf1 for p in peers)
    best_csa = max(p.csa for p in peers)
    best_sw = min(p.switches for p in peers)
    allowed = best_sw // 2
    lines = [
        f"- IDF1 {ours.idf1:.3f} vs best peer {best_idf1:.3f} + 0.08: "
        f"{'met' if ours.idf1 >= best_idf1 + 0.08 else 'missed'}",
        f"- per-target CSA {ours.csa:.3f} vs best peer {best_csa:.3f} + 0.05: "
        f"{'met' if ours.csa >= best_csa + 0.05 else 'missed'}",
        f"- ID switches {ours.switches} vs at most {allowed} (best peer {best_sw}): "
        f"{'met' if ours.switches <= allowed else 'missed'}",
    ]
    if "orvane-sky" in by:
        ind = by["orvane-sky"]
        lines.append(f"- IDF1 {ours.idf1:.3f} vs independent Tracker(\"sky\")s {ind.idf1:.3f}: "
                     f"{'ahead' if ours.idf1 > ind.idf1 else 'not ahead'}")
    return lines


def main(argv: list[str] | None = None) -> int:
    args = _parse(argv)
    notes: list[str] = []
    trackers = _trackers(args, notes)
    sets = [s.strip() for s in args.sets.split(",") if s.strip()]
    unknown = [s for s in sets if s not in SETS]
    if unknown:
        raise SystemExit(f"unknown sets: {', '.join(unknown)} (known: {', '.join(SETS)})")
    wanted = ({s.strip() for s in args.sequences.split(",") if s.strip()} if args.sequences
              else None)
    plan = multi_sets.plans(args.sky_multi_data if "sky-multi" in sets else None,
                            args.real_data if "real-multi" in sets else None, wanted, notes)
    if args.part != "all":
        plan = [p for p in plan if p.part == args.part]
    for note in notes:
        print(f"note: {note}", file=sys.stderr)
    cache = str(args.cache) if args.cache is not None else None
    work: list[MultiJob] = []
    for item in plan:
        rest = tuple(t for t in trackers if t not in SOLO)
        work += [MultiJob(item, (t,), cache) for t in trackers if t in SOLO]
        if rest:
            work.append(MultiJob(item, rest, cache))
    os.environ.setdefault("OPENCV_FOR_THREADS_NUM", "1")
    started = time.perf_counter()
    done: dict[str, list[jobs.JobResult]] = {}
    for count, outcome in enumerate(executor.run_all(run_job, work, args.workers), start=1):
        job = work[outcome.index]
        if outcome.error is not None:
            notes.append(f"{job.item.key} ({', '.join(job.trackers)}) failed: "
                         f"{type(outcome.error).__name__}: {outcome.error}")
            line = "failed"
        else:
            done.setdefault(job.item.key, []).append(outcome.result)
            kept = f", cached {','.join(outcome.result.cached)}" if outcome.result.cached else ""
            line = f"{outcome.result.seconds:.1f} s{kept}"
        print(f"[{count}/{len(work)}] {job.item.key} ({','.join(job.trackers)}): {line}",
              file=sys.stderr, flush=True)

    clip_scores: list[multi_score.ClipScore] = []
    accs: dict[tuple[str, str], list] = {}
    for item in plan:
        if item.key not in done:
            continue
        run = jobs.join(done[item.key], trackers)
        for name, tr in run.runs.items():
            score, acc = multi_score.score_clip(item.kind, item.part, run.sequence, tr)
            clip_scores.append(score)
            accs[(item.key, name)] = acc

    lines = ["# Multi-target evaluation", "",
             "A match is a reported centre inside the labelled box; IDF1, MOTA and ID switches "
             "from motmetrics over the selected tracks (every track labelled on the first frame "
             "with two or more); per-target CSA is each target's centre inside its own track's "
             "box where labelled; cost is the trackers' update calls for all targets of a frame, "
             "one OpenCV thread each.", ""]
    for kind in sets:
        for part in ("all", *multi_sets.PARTS):
            chosen = [c for c in clip_scores if c.kind == kind and (part == "all" or
                                                                     c.part == part)]
            if not chosen:
                continue
            scores = []
            for name in trackers:
                mine = [c for c in chosen if c.tracker == name]
                if mine:
                    scores.append(multi_score.score_set(
                        name, mine, [accs[(f"{kind} {c.clip}", name)] for c in mine]))
            title = SET_TITLES[kind] + ("" if part == "all" else f", {part} part")
            lines += [f"## {title}", ""] + _set_table(scores) + [""] + _goal_lines(scores) + [""]
    lines += ["## Per clip (IDF1 / MOTA / switches / mean CSA)", "",
              "| set | clip | part | " + " | ".join(multi_runners.TITLES.get(t, t)
                                                   for t in trackers) + " |",
              "|---|---|---|" + "---|" * len(trackers)]
    for item in plan:
        row = {c.tracker: c for c in clip_scores if c.kind == item.kind and c.clip == item.name}
        cells = []
        for t in trackers:
            c = row.get(t)
            cells.append("-" if c is None else
                         f"{_fmt(c.idf1)} / {_fmt(c.mota)} / {c.switches} / "
                         f"{_fmt(float(np.nanmean(c.csa)) if c.csa else float('nan'))}")
        lines.append(f"| {item.kind} | {item.name} | {item.part} | " + " | ".join(cells) + " |")
    if notes:
        lines += ["", "## Notes", ""] + [f"- {n}" for n in notes]
    lines += ["", f"Wall time {time.perf_counter() - started:.0f} s, {args.workers} workers."]
    args.results.mkdir(parents=True, exist_ok=True)
    report = args.results / "multi.md"
    report.write_text("\n".join(lines) + "\n")
    with (args.results / "multi_clips.csv").open("w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["set", "clip", "part", "tracker", "targets", "idf1", "mota",
                         "switches", "target_csa", "median_ms", "mean_ms", "errors"])
        for c in clip_scores:
            writer.writerow([c.kind, c.clip, c.part, c.tracker, c.targets, f"{c.idf1:.4f}",
                             f"{c.mota:.4f}", c.switches, " ".join(f"{v:.4f}" for v in c.csa),
                             f"{c.median_ms:.3f}", f"{c.mean_ms:.3f}", "; ".join(c.errors)])
    print("\n".join(line for line in lines if not line.startswith("| sky-multi |")
                    and not line.startswith("| real-multi |")))
    print(f"report: {report}", file=sys.stderr)
    return 0
