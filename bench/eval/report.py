"""Writes the results of an evaluation: a Markdown report, success and precision plots, CSVs.

Tables put trackers in columns and sequences (or sequence/target) in rows, closed by a mean row
over the rows where the tracker ran.
"""

from __future__ import annotations

import csv
import math
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Iterable

import numpy as np

from . import metrics, split
from .harness import SequenceRow, TrackRow
from .runners import PEERS

REFERENCE = "orvane-default"
# A lead counts as clear from this absolute difference on a 0-1 score.
CLEAR_MARGIN = 0.05

_TRACK_TABLES: list[tuple[str, str, Callable[[metrics.TrackScores], float], str]] = [
    ("auc", "Success AUC (area under the IoU success curve; higher is better)",
     lambda s: s.auc, "{:.3f}"),
    ("precision20", "Precision at 20 px (fraction of present frames with centre error <= 20 px)",
     lambda s: s.precision20, "{:.3f}"),
    ("precision10", "Precision at 10 px", lambda s: s.precision10, "{:.3f}"),
    ("precision5", "Precision at 5 px", lambda s: s.precision5, "{:.3f}"),
    ("state_accuracy", "State accuracy (present frames score their IoU; absent frames score 1 "
     "when the tracker says lost or gives no box)", lambda s: s.state_accuracy, "{:.3f}"),
    ("frames_to_failure", "Frames until first failure (first present frame with no overlap)",
     lambda s: float(s.frames_to_failure), "{:.0f}"),
    ("normalised_precision", "Normalised precision (mean over thresholds 0, 0.01, ..., 0.5 of "
     "the fraction of present frames whose centre error, x divided by the labelled box's width "
     "and y by its height, has an L2 norm within the threshold)",
     lambda s: s.normalised_precision, "{:.3f}"),
    ("center_state_accuracy", "Centre state accuracy (a present frame counts when the tracker "
     "gives a box whose centre lies inside the labelled box; an absent frame counts when the "
     "tracker says lost or gives no box)", lambda s: s.center_state_accuracy, "{:.3f}"),
]

# The summary of a set: these measures as columns, mean over the set's rows.
_SUMMARY = [("success AUC", "auc"), ("P@20", "precision20"),
            ("norm. precision", "normalised_precision"), ("state accuracy (IoU)", "state_accuracy"),
            ("centre state accuracy", "center_state_accuracy")]
_SUITE_TITLES = {"synthetic": "Synthetic scenes", "real": "Real sequences",
                 "real-multi": "Real multi-target sequences (every labelled track)",
                 "sky": "Sky clips", "sky-extra": "Further sky clips"}
# The profile whose lead over the best peer the sky goals judge, and those goals.
SKY_PROFILE = "orvane-sky"
SKY_PEERS = ("csrt", "nanotrack")
# (measure, attribute, lead over the best peer, or this value where it is lower)
_SKY_LEADS = (("centre state accuracy", "center_state_accuracy", 0.05, 0.98),
              ("norm. precision", "normalised_precision", 0.05, None),
              ("success AUC", "auc", 0.03, None))
_GROUP_SLACK = 0.02
_HELD, _DROPPED = 0.8, 0.2
# Sets with more rows than this keep their per-clip tables in clips.csv only.
_MAX_TABLE_ROWS = 30

_SEQUENCE_TABLES: list[tuple[str, str, Callable[[SequenceRow], float | None], str]] = [
    ("median_ms", "Median update time per frame (ms; all targets of the frame)",
     lambda r: r.median_ms, "{:.2f}"),
    ("p95_ms", "95th-percentile update time per frame (ms)", lambda r: r.p95_ms, "{:.2f}"),
]

_MULTI_TABLES: list[tuple[str, str, Callable[[SequenceRow], float | None], str]] = [
    ("id_switches", "Identity switches (an output moving onto another target; lower is better)",
     lambda r: r.id_switches, "{:.0f}"),
    ("missed_duplicates", "Missed duplicates (frames x outputs reporting a target that another "
     "output already reports; lower is better)", lambda r: r.missed_duplicates, "{:.0f}"),
]


@dataclass
class Results:
    """Everything a report is written from."""

    trackers: list[str]
    track_rows: list[TrackRow] = field(default_factory=list)
    sequence_rows: list[SequenceRow] = field(default_factory=list)
    # Per-frame update times (ns) per tracker on single-target 1280 x 720 BGR sequences.
    speed_pool: dict[str, list[np.ndarray]] = field(default_factory=dict)
    # Per-frame update times (ns) per (set, tracker), every sequence of the set.
    frame_times: dict[tuple[str, str], list[np.ndarray]] = field(default_factory=dict)
    info: dict[str, str] = field(default_factory=dict)
    notes: list[str] = field(default_factory=list)


def _fmt(value: float | None, pattern: str) -> str:
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "-"
    return pattern.format(value)


def markdown_table(rows: dict[str, dict[str, float]], trackers: list[str], pattern: str,
                   mean: bool = True) -> str:
    head = "| sequence | " + " | ".join(trackers) + " |"
    rule = "|---|" + "---:|" * len(trackers)
    lines = [head, rule]
    for label, values in rows.items():
        cells = [_fmt(values.get(t), pattern) for t in trackers]
        lines.append(f"| {label} | " + " | ".join(cells) + " |")
    if mean and rows:
        cells = []
        for t in trackers:
            vals = [v[t] for v in rows.values() if t in v and not math.isnan(v[t])]
            cells.append(_fmt(float(np.mean(vals)) if vals else None, pattern))
        lines.append("| **mean** | " + " | ".join(f"**{c}**" for c in cells) + " |")
    return "\n".join(lines)


def _track_grid(rows: Iterable[TrackRow], value: Callable[[metrics.TrackScores], float]
                ) -> dict[str, dict[str, float]]:
    grid: dict[str, dict[str, float]] = {}
    for r in rows:
        grid.setdefault(r.label, {})[r.tracker] = float(value(r.scores))
    return grid


def _sequence_grid(rows: Iterable[SequenceRow], value: Callable[[SequenceRow], float | None]
                   ) -> dict[str, dict[str, float]]:
    grid: dict[str, dict[str, float]] = {}
    for r in rows:
        v = value(r)
        if v is not None:
            grid.setdefault(r.sequence, {})[r.tracker] = float(v)
    return grid


def suite_means(rows: list[TrackRow], value: Callable[[metrics.TrackScores], float]
                ) -> dict[str, float]:
    """Mean per tracker over the rows it ran on."""
    grid = _track_grid(rows, value)
    out: dict[str, float] = {}
    for t in {r.tracker for r in rows}:
        vals = [v[t] for v in grid.values() if t in v]
        if vals:
            out[t] = float(np.mean(vals))
    return out


@dataclass(frozen=True)
class GoalLine:
    what: str
    ours: float
    theirs: float
    theirs_name: str
    met: bool
    detail: str


def goals(results: Results) -> list[GoalLine]:
    lines: list[GoalLine] = []
    for suite in _SUITE_TITLES:
        rows = [r for r in results.track_rows if r.suite == suite]
        if not rows:
            continue
        for title, value in (("success AUC", lambda s: s.auc),
                             ("state accuracy", lambda s: s.state_accuracy)):
            means = suite_means(rows, value)
            peers = {t: v for t, v in means.items() if t in PEERS}
            if REFERENCE not in means or not peers:
                continue
            best = max(peers, key=lambda t: peers[t])
            margin = means[REFERENCE] - peers[best]
            lines.append(GoalLine(f"{suite}: {title}", means[REFERENCE], peers[best], best,
                                  margin >= CLEAR_MARGIN,
                                  f"margin {margin:+.3f} (clear from +{CLEAR_MARGIN:.2f})"))
    pool = {t: np.concatenate(v) for t, v in results.speed_pool.items() if v}
    if REFERENCE in pool:
        ours = metrics.time_stats(pool[REFERENCE])[0]
        if "kcf" in pool:
            kcf = metrics.time_stats(pool["kcf"])[0]
            lines.append(GoalLine("1280x720 BGR: median update ms <= KCF's", ours, kcf, "kcf",
                                  ours <= kcf, f"ratio {ours / kcf:.2f}"))
        if "csrt" in pool:
            csrt = metrics.time_stats(pool["csrt"])[0]
            lines.append(GoalLine("1280x720 BGR: median update ms <= half of CSRT's", ours,
                                  csrt, "csrt", ours <= 0.5 * csrt, f"ratio {ours / csrt:.2f}"))
    return lines


def _plot_curves(rows: list[TrackRow], trackers: list[str], path_success: Path,
                 path_precision: Path, title: str, order: list[str] | None = None) -> bool:
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    for kind, path in (("success", path_success), ("precision", path_precision)):
        fig, ax = plt.subplots(figsize=(7.5, 5.0), dpi=110)
        ranked = []
        for t in trackers:
            mine = [r for r in rows if r.tracker == t]
            if not mine:
                continue
            curves = np.array([getattr(r, kind) for r in mine])
            curve = np.nanmean(curves, axis=0)
            key = float(np.mean([r.scores.auc for r in mine])) if kind == "success" else \
                float(np.mean([r.scores.precision20 for r in mine]))
            ranked.append((key, t, curve))
        ranked.sort(key=lambda item: -item[0])
        palette = plt.get_cmap("tab20")
        for key, t, curve in ranked:
            style = "-" if t.startswith("orvane") else "--"
            width = 2.4 if t == REFERENCE else 1.3
            color = palette((order or trackers).index(t) % 20)  # same colour in every plot
            x = metrics.OVERLAP_THRESHOLDS if kind == "success" else metrics.ERROR_THRESHOLDS
            ax.plot(x, curve, style, lw=width, color=color, label=f"{t} [{key:.3f}]")
        if kind == "success":
            ax.set_xlabel("overlap threshold (IoU)")
            ax.set_ylabel("success rate")
            ax.set_title(f"Success plot, {title} [AUC]")
        else:
            ax.set_xlabel("centre error threshold (px)")
            ax.set_ylabel("precision")
            ax.set_title(f"Precision plot, {title} [at 20 px]")
        ax.set_ylim(0, 1.02)
        ax.grid(alpha=0.3)
        ax.legend(fontsize=7, loc="lower left" if kind == "success" else "lower right")
        fig.tight_layout()
        fig.savefig(path)
        plt.close(fig)
    return True


def timing_table(results: Results, suite: str, trackers: list[str]) -> str:
    """Per-frame update time of each tracker over every frame of the set."""
    lines = ["| tracker | p50 (ms) | p99 (ms) | max (ms) | frames |", "|---|---:|---:|---:|---:|"]
    for t in trackers:
        pooled = results.frame_times.get((suite, t))
        if not pooled:
            continue
        ns = np.concatenate(pooled)
        ns = ns[np.isfinite(ns)]
        if ns.size == 0:
            continue
        p50, p99, top = (float(v) / 1e6 for v in (np.median(ns), np.percentile(ns, 99), ns.max()))
        lines.append(f"| {t} | {p50:.2f} | {p99:.2f} | {top:.2f} | {ns.size} |")
    return "\n".join(lines)


def _clip_values(rows: list[TrackRow], attribute: str) -> dict[str, dict[str, float]]:
    out: dict[str, dict[str, float]] = {}
    for r in rows:
        out.setdefault(r.label, {})[r.tracker] = float(getattr(r.scores, attribute))
    return out


def sky_goal_lines(rows: list[TrackRow], seq_rows: list[SequenceRow]) -> list[str]:
    """The lead of the sky profile over the better of its peers on each measure, its worst
    group, the clips it drops while a peer holds them, and its speed against CSRT's."""
    peers = [p for p in SKY_PEERS if any(r.tracker == p for r in rows)]
    if not peers or not any(r.tracker == SKY_PROFILE for r in rows):
        return []
    clips = {r.label for r in rows if all(any(q.label == r.label and q.tracker == t
                                              for q in rows) for t in [SKY_PROFILE] + peers)}
    rows = [r for r in rows if r.label in clips]
    lines = [f"| goal ({len(clips)} clips) | {SKY_PROFILE} | best peer | met |", "|---|---:|---|---|"]
    for heading, attribute, lead, ceiling in _SKY_LEADS:
        means = {t: float(np.mean([getattr(r.scores, attribute) for r in rows if r.tracker == t]))
                 for t in [SKY_PROFILE] + peers}
        best = max(peers, key=lambda t: means[t])
        need = means[best] + lead if ceiling is None else min(means[best] + lead, ceiling)
        lines.append(f"| {heading} >= {need:.3f} | {means[SKY_PROFILE]:.3f} | "
                     f"{best} {means[best]:.3f} | {'yes' if means[SKY_PROFILE] >= need else 'no'} |")
    grid = group_grid(rows, lambda s: s.center_state_accuracy)
    gaps = {g: v.get(SKY_PROFILE, math.nan) - max(v.get(p, -math.inf) for p in peers)
            for g, v in grid.items()}
    worst = min(gaps, key=lambda g: gaps[g])
    lines.append(f"| every group's centre state accuracy >= best peer - {_GROUP_SLACK:.2f} | "
                 f"worst {worst}: {gaps[worst]:+.3f} | | "
                 f"{'yes' if gaps[worst] >= -_GROUP_SLACK else 'no'} |")
    values = _clip_values(rows, "center_state_accuracy")
    dropped = sorted(c for c, v in values.items()
                     if v[SKY_PROFILE] < _DROPPED and max(v[p] for p in peers) >= _HELD)
    lines.append(f"| no clip below {_DROPPED} held by a peer at {_HELD} | {len(dropped)} | "
                 f"{', '.join(dropped) or '-'} | {'yes' if not dropped else 'no'} |")
    medians = {t: [r.median_ms for r in seq_rows if r.tracker == t and r.sequence in clips
                   and not math.isnan(r.median_ms)] for t in (SKY_PROFILE, "csrt")}
    if medians[SKY_PROFILE] and medians["csrt"]:
        ours, csrt = (float(np.median(medians[t])) for t in (SKY_PROFILE, "csrt"))
        lines.append(f"| median update <= 1/20 of CSRT's | {ours:.2f} ms | csrt {csrt:.2f} ms | "
                     f"{'yes' if ours * 20 <= csrt else 'no'} |")
    return lines


def _part_sections(rows: list[TrackRow], srows: list[SequenceRow], present: list[str]
                   ) -> list[str]:
    """Goals, summary and groups of each part of the fixed split."""
    md: list[str] = []
    for part in split.PARTS:
        mine = [r for r in rows if r.part == part]
        if not mine:
            continue
        labels = {r.sequence for r in mine}
        mine_s = [r for r in srows if r.sequence in labels]
        md += [f"### The {part} part ({len({r.label for r in mine})} clips)", "",
               summary_table(mine, mine_s, present), ""]
        goal = sky_goal_lines(mine, mine_s)
        if goal:
            md += goal + [""]
        table = markdown_table(group_grid(mine, lambda s: s.center_state_accuracy), present,
                               "{:.3f}", mean=False)
        md += [f"Centre state accuracy by sensor and class, {part} part:", "",
               table.replace("| sequence |", "| group |", 1), ""]
    return md


def write_csv(results: Results, path: Path) -> None:
    with path.open("w", newline="") as handle:
        out = csv.writer(handle)
        out.writerow(["suite", "sequence", "row", "tracker", "width", "height", "color", "metric",
                      "value"])
        for r in results.track_rows:
            base = [r.suite, r.sequence, r.label, r.tracker, r.width, r.height, int(r.color)]
            for key, _, value, _ in _TRACK_TABLES:
                out.writerow(base + [key, repr(float(value(r.scores)))])
            out.writerow(base + ["frames", r.scores.frames])
            out.writerow(base + ["present_frames", r.scores.present_frames])
        for sr in results.sequence_rows:
            base = [sr.suite, sr.sequence, sr.sequence, sr.tracker, sr.width, sr.height,
                    int(sr.color)]
            for key, _, per_sequence, _ in _SEQUENCE_TABLES + _MULTI_TABLES:
                v = per_sequence(sr)
                if v is not None:
                    out.writerow(base + [key, repr(float(v))])


def summary_table(rows: list[TrackRow], seq_rows: list[SequenceRow], trackers: list[str]) -> str:
    """One line per tracker: the summary measures and the update time, mean over rows."""
    by_key = {key: (heading, next(v for k, _, v, _ in _TRACK_TABLES if k == key))
              for heading, key in _SUMMARY}
    head = ("| tracker | " + " | ".join(h for h, _ in _SUMMARY)
            + " | median update (ms) | rows |")
    lines = [head, "|---|" + "---:|" * (len(_SUMMARY) + 2)]
    for t in trackers:
        mine = [r for r in rows if r.tracker == t]
        if not mine:
            continue
        cells = [_fmt(float(np.nanmean([by_key[key][1](r.scores) for r in mine])), "{:.3f}")
                 for _, key in _SUMMARY]
        times = [r.median_ms for r in seq_rows if r.tracker == t and not math.isnan(r.median_ms)]
        cells.append(_fmt(float(np.mean(times)) if times else None, "{:.2f}"))
        cells.append(str(len(mine)))
        lines.append(f"| {t} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def group_grid(rows: list[TrackRow], value: Callable[[metrics.TrackScores], float]
               ) -> dict[str, dict[str, float]]:
    """Mean per sensor and class (rows "IR airplane", ...) and tracker."""
    cells: dict[str, dict[str, list[float]]] = {}
    for r in rows:
        group = f"{r.sensor} {r.category}".strip() or "-"
        cells.setdefault(group, {}).setdefault(r.tracker, []).append(float(value(r.scores)))
    return {g: {t: float(np.nanmean(v)) for t, v in by.items()}
            for g, by in sorted(cells.items())}


_CLIP_FIELDS = ["clip", "set", "part", "sensor", "class", "row", "tracker", "frames", "present_frames",
                "auc", "precision20", "precision10", "precision5", "normalised_precision",
                "state_accuracy", "center_state_accuracy", "frames_to_failure", "median_ms",
                "p95_ms", "id_switches", "missed_duplicates", "errors"]


def write_clips_csv(results: Results, path: Path) -> None:
    """One row per clip (or clip/target), set and tracker with every measure: for comparing runs."""
    timing = {(r.suite, r.sequence, r.tracker): r for r in results.sequence_rows}
    with path.open("w", newline="") as handle:
        out = csv.writer(handle)
        out.writerow(_CLIP_FIELDS)
        for r in results.track_rows:
            s = r.scores
            t = timing.get((r.suite, r.sequence, r.tracker))
            out.writerow([
                r.sequence, r.suite, r.part, r.sensor, r.category, r.label, r.tracker, s.frames,
                s.present_frames, f"{s.auc:.6f}", f"{s.precision20:.6f}", f"{s.precision10:.6f}",
                f"{s.precision5:.6f}", f"{s.normalised_precision:.6f}", f"{s.state_accuracy:.6f}",
                f"{s.center_state_accuracy:.6f}", s.frames_to_failure,
                f"{t.median_ms:.4f}" if t else "", f"{t.p95_ms:.4f}" if t else "",
                "" if t is None or t.id_switches is None else t.id_switches,
                "" if t is None or t.missed_duplicates is None else t.missed_duplicates,
                len(t.errors) if t else 0,
            ])


def write_report(results: Results, folder: Path) -> Path:
    folder.mkdir(parents=True, exist_ok=True)
    trackers = results.trackers
    md: list[str] = ["# orvane evaluation", ""]
    if results.info:
        md += ["| run | |", "|---|---|"]
        md += [f"| {k} | {v} |" for k, v in results.info.items()]
        md.append("")
    for note in results.notes:
        md.append(f"- {note}")
    if results.notes:
        md.append("")

    md += ["## Goals", ""]
    lines = goals(results)
    if lines:
        md += ["| goal | orvane-default | compared with | value | met | |",
               "|---|---:|---|---:|---|---|"]
        for g in lines:
            md.append(f"| {g.what} | {g.ours:.3f} | {g.theirs_name} | {g.theirs:.3f} | "
                      f"{'yes' if g.met else 'no'} | {g.detail} |")
    else:
        md.append("Not measurable in this run (orvane-default or the peers did not run).")
    md.append("")
    md.append(f"Accuracy goals compare suite means of `{REFERENCE}` with the best of the OpenCV "
              "trackers over the same rows; the speed goal pools every update on the "
              "single-target 1280x720 BGR sequences, synthetic and real.")
    md.append("")

    for suite, title in _SUITE_TITLES.items():
        rows = [r for r in results.track_rows if r.suite == suite]
        if not rows:
            continue
        present = [t for t in trackers if any(r.tracker == t for r in rows)]
        srows = [r for r in results.sequence_rows if r.suite == suite]
        md += [f"## {title}", ""]
        md += [f"Mean over the {len({r.label for r in rows})} rows (clips, or clip and target); "
               "median update: the mean over clips of each clip's median update time.", "",
               summary_table(rows, srows, present), ""]
        timing = timing_table(results, suite, present)
        if timing.count("\n") > 1:
            md += ["Update time per frame over every frame of the set:", "", timing, ""]
        goal = sky_goal_lines(rows, srows)
        if goal:
            md += [f"Goals of {SKY_PROFILE} against the better of {', '.join(SKY_PEERS)} on "
                   "each measure:", ""] + goal + [""]
        md += _part_sections(rows, srows, present)
        if any(r.sensor or r.category for r in rows):
            for heading, key in (("centre state accuracy", "center_state_accuracy"),
                                 ("normalised precision", "normalised_precision"),
                                 ("success AUC", "auc"), ("P@20", "precision20")):
                value = next(v for k, _, v, _ in _TRACK_TABLES if k == key)
                table = markdown_table(group_grid(rows, value), present, "{:.3f}", mean=False)
                md += [f"### {heading.capitalize()} by sensor and class (mean over clips)", "",
                       table.replace("| sequence |", "| group |", 1), ""]
        if _plot_curves(rows, present, folder / f"success_{suite}.png",
                        folder / f"precision_{suite}.png", title.lower(), trackers):
            md += [f"![success]({'success_' + suite}.png) "
                   f"![precision]({'precision_' + suite}.png)", ""]
        if len({r.label for r in rows}) > _MAX_TABLE_ROWS:
            md += ["Per-clip figures: `clips.csv`.", ""]
            continue
        for _, heading, value, pattern in _TRACK_TABLES:
            md += [f"### {heading}", "", markdown_table(_track_grid(rows, value), present,
                                                          pattern), ""]
        for _, heading, per_sequence, pattern in _SEQUENCE_TABLES:
            md += [f"### {heading}", "",
                   markdown_table(_sequence_grid(srows, per_sequence), present, pattern), ""]
        multi = [r for r in srows if r.targets > 1]
        for _, heading, per_sequence, pattern in _MULTI_TABLES if multi else []:
            md += [f"### {heading}", "",
                   markdown_table(_sequence_grid(multi, per_sequence), present, pattern), ""]

    errors = [(r.suite, r.sequence, r.tracker, e) for r in results.sequence_rows
              for e in r.errors]
    if errors:
        md += ["## Tracker errors", "", "| suite | sequence | tracker | error |",
               "|---|---|---|---|"]
        seen = set()
        for suite, seq, tracker, error in errors:
            key = (suite, seq, tracker, error)
            if key in seen:
                continue
            seen.add(key)
            md.append(f"| {suite} | {seq} | {tracker} | {error.replace('|', '/')} |")
        md.append("")

    write_csv(results, folder / "metrics.csv")
    write_clips_csv(results, folder / "clips.csv")
    path = folder / "report.md"
    path.write_text("\n".join(md))
    return path
