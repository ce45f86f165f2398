"""Runs every tracker over a sequence in lockstep and scores the tracks.

Each frame is decoded or rendered once and handed to all trackers in turn, so they see the same
pixels in the same process and run; frames are never held for the whole sequence.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Callable, Iterable

import numpy as np

from . import metrics
from .runners import Runner, make_runner
from .sequences import Sequence


@dataclass
class TrackerRun:
    """What one tracker reported over one sequence."""

    name: str
    multi_target: bool
    boxes: np.ndarray  # (frames, targets, 4), nan where no box
    lost: np.ndarray  # (frames, targets)
    update_ns: np.ndarray  # (frames,), nan on the seeding frame and after a crash
    errors: list[str] = field(default_factory=list)


@dataclass
class SequenceRun:
    sequence: Sequence
    runs: dict[str, TrackerRun]


def run_sequence(sequence: Sequence, names: Iterable[str],
                 factory: Callable[[str], Runner] = make_runner,
                 progress: Callable[[int], None] | None = None) -> SequenceRun:
    """Seed every named tracker on the first frame and step it through the rest.

    Single-target-only sequences skip joint multi-target runners. A tracker that raises is
    reported lost for the rest of the sequence, with the error kept.
    """
    n, k = sequence.num_frames, sequence.num_targets
    seeds = sequence.initial_boxes()
    made: dict[str, Runner] = {}
    runs: dict[str, TrackerRun] = {}
    for name in names:
        runner = factory(name)
        if runner.multi_target and k < 2:
            continue
        made[name] = runner
        run = TrackerRun(name, runner.multi_target, np.full((n, k, 4), np.nan),
                         np.ones((n, k), bool), np.full(n, np.nan))
        run.boxes[0] = np.asarray(seeds, float)
        run.lost[0] = False
        runs[name] = run

    # Frames are shared by all trackers; read-only so that none can alter what the next sees.
    frames = (_read_only(f) for f in sequence.frames())
    first = next(frames)
    live: dict[str, Runner] = {}
    for name, runner in made.items():
        try:
            runner.start(first, seeds, sequence.fps)
            live[name] = runner
        except Exception as error:  # a tracker that cannot seed scores as lost throughout
            runs[name].errors.append(f"start: {type(error).__name__}: {error}")
    if progress:
        progress(1)

    seen = 1
    for index, frame in enumerate(frames, start=1):
        if index >= n:
            break
        seen += 1
        for name, runner in list(live.items()):
            run = runs[name]
            try:
                reports, spent = runner.step(frame)
            except Exception as error:
                run.errors.append(f"frame {index}: {type(error).__name__}: {error}")
                del live[name]
                continue
            run.update_ns[index] = spent
            for t, report in enumerate(reports[:k]):
                run.lost[index, t] = report.lost or report.box is None
                if report.box is not None and not report.lost:
                    run.boxes[index, t] = report.box
        if progress:
            progress(1)
    for name, runner in made.items():
        runs[name].errors.extend(getattr(runner, "errors", []))
    if seen < n:  # the source ended before its truth did: score the frames that exist
        sequence = sequence.truncated(seen)
        for run in runs.values():
            run.boxes, run.lost, run.update_ns = run.boxes[:seen], run.lost[:seen], \
                run.update_ns[:seen]
    return SequenceRun(sequence, runs)


def _read_only(frame: np.ndarray) -> np.ndarray:
    frame.setflags(write=False)
    return frame


@dataclass(frozen=True)
class TrackRow:
    """Scores of one tracker on one target of one sequence."""

    suite: str
    sequence: str
    label: str  # the row name: the sequence, or sequence/target with several targets
    tracker: str
    width: int
    height: int
    color: bool
    scores: metrics.TrackScores
    success: np.ndarray  # success curve over metrics.OVERLAP_THRESHOLDS
    precision: np.ndarray  # precision curve over metrics.ERROR_THRESHOLDS
    sensor: str = ""
    category: str = ""
    part: str = ""


@dataclass(frozen=True)
class SequenceRow:
    """Per-sequence numbers of one tracker: timing, and identity measures with several targets."""

    suite: str
    sequence: str
    tracker: str
    width: int
    height: int
    color: bool
    targets: int
    median_ms: float
    p95_ms: float
    id_switches: int | None
    missed_duplicates: int | None
    errors: tuple[str, ...]
    part: str = ""


def row_label(sequence: Sequence, target_index: int) -> str:
    if sequence.num_targets == 1:
        return sequence.name
    return f"{sequence.name}/{sequence.target_names[target_index]}"


def score(run: SequenceRun) -> tuple[list[TrackRow], list[SequenceRow]]:
    """Score every tracker on the frames after the seeding frame."""
    seq = run.sequence
    truth = seq.boxes[1:]
    present = seq.present[1:]
    track_rows: list[TrackRow] = []
    seq_rows: list[SequenceRow] = []
    for name, tr in run.runs.items():
        pred = tr.boxes[1:]
        for t in range(seq.num_targets):
            p, g, on = pred[:, t], truth[:, t], present[:, t]
            s = metrics.score_track(p, g, on)
            success = metrics.success_curve(metrics.iou(p[on], g[on]))
            precision = metrics.precision_curve(metrics.center_error(p[on], g[on]))
            track_rows.append(TrackRow(seq.suite, seq.name, row_label(seq, t), name, seq.width,
                                       seq.height, seq.color, s, success, precision,
                                       seq.sensor, seq.category, seq.part))
        med, p95 = metrics.time_stats(tr.update_ns[1:])
        switches = duplicates = None
        if seq.num_targets > 1:
            labels, duplicate = metrics.associate(pred, truth, present)
            switches = metrics.identity_switches(labels)
            duplicates = metrics.missed_duplicates(duplicate)
        seq_rows.append(SequenceRow(seq.suite, seq.name, name, seq.width, seq.height, seq.color,
                                    seq.num_targets, med, p95, switches, duplicates,
                                    tuple(tr.errors), seq.part))
    return track_rows, seq_rows


def per_frame(run: SequenceRun) -> Iterable[tuple]:
    """Raw per-frame numbers: (suite, sequence, target, tracker, frame, present, iou,
    centre error, lost, update ms)."""
    seq = run.sequence
    for name, tr in run.runs.items():
        for t in range(seq.num_targets):
            overlap = metrics.iou(tr.boxes[:, t], seq.boxes[:, t])
            error = metrics.center_error(tr.boxes[:, t], seq.boxes[:, t])
            for f in range(1, seq.num_frames):
                yield (seq.suite, seq.name, seq.target_names[t], name, f,
                       bool(seq.present[f, t]), float(overlap[f]), float(error[f]),
                       bool(tr.lost[f, t]), float(tr.update_ns[f]) / 1e6)
