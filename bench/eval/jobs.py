"""An evaluation cut into independent jobs: one sequence and some of the trackers each.

A job names its sequence by a small picklable record, so that a worker process loads the frames
itself, and carries the trackers to run in lockstep on it. The slow peers (CSRT above all) get a
job each so that the workers stay evenly busy; orvane's runners share one job per sequence. The
results of a sequence's jobs are joined back into one `SequenceRun`, trackers in the asked order.

Peer results can be kept on disk: a peer's track depends only on the frames, the first box and
the OpenCV build, so a rerun that tunes orvane need not track with CSRT again.
"""

from __future__ import annotations

import hashlib
import json
import os
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Iterable

import numpy as np

from . import harness, sequences
from .runners import PEERS

# Peers slow enough to be worth a job of their own.
SOLO_TRACKERS = frozenset({"csrt", "nanotrack", "mil"})


@dataclass(frozen=True)
class SequencePlan:
    """Where a sequence comes from, small enough to send to a worker."""

    kind: str  # "synthetic", "real", "real-multi", "sky" or "sky-extra"
    name: str
    path: str | None = None
    frames: int | None = None
    size: tuple[int, int] | None = None
    sensor: str = ""
    category: str = ""
    part: str = ""

    @property
    def key(self) -> str:
        return f"{self.kind} {self.name}"

    def load(self) -> sequences.Sequence:
        if self.kind == "synthetic":
            return sequences.synthetic(self.name, self.frames, self.size)
        assert self.path is not None
        if self.kind == "real":
            return sequences.real(Path(self.path))
        if self.kind == "real-multi":
            seq = sequences.real_multi(Path(self.path))
            if seq is None:
                raise ValueError(f"{self.name}: no frame with two labelled targets")
            return seq
        if self.kind in ("sky", "sky-extra"):
            return sequences.sky(Path(self.path), self.sensor, self.category, suite=self.kind,
                                 part=self.part)
        raise ValueError(f"unknown sequence kind: {self.kind}")


@dataclass(frozen=True)
class Job:
    item: SequencePlan
    trackers: tuple[str, ...]
    cache: str | None = None  # folder of kept peer results


@dataclass
class JobResult:
    item: SequencePlan
    sequence: sequences.Sequence  # truth only
    runs: dict[str, harness.TrackerRun]
    seconds: float
    cached: tuple[str, ...] = ()


def split(item: SequencePlan, trackers: Iterable[str], cache: str | None = None) -> list[Job]:
    """The jobs of one sequence: each slow peer alone, the other trackers together."""
    solo = [t for t in trackers if t in SOLO_TRACKERS]
    rest = tuple(t for t in trackers if t not in SOLO_TRACKERS)
    jobs = [Job(item, (t,), cache) for t in solo]
    if rest:
        jobs.append(Job(item, rest, cache))
    return jobs


def _opencv_version() -> str:
    import cv2

    return str(cv2.__version__)


def cache_path(folder: str | os.PathLike, sequence: sequences.Sequence, tracker: str) -> Path:
    """The file of one peer's result on one sequence.

    Named by set, sequence, tracker and OpenCV version; a digest of the truth (which fixes the
    frame range and first box) and the frame rate guards against a changed clip of the same name.
    """
    digest = hashlib.sha1()
    digest.update(np.ascontiguousarray(sequence.boxes, dtype=np.float64).tobytes())
    digest.update(repr((sequence.fps, sequence.width, sequence.height, sequence.color)).encode())
    name = (f"{sequence.suite}__{sequence.name}__{tracker}__cv{_opencv_version()}"
            f"__{digest.hexdigest()[:12]}.npz")
    return Path(folder) / name.replace("/", "_")


def load_cached(path: Path) -> harness.TrackerRun | None:
    if not path.is_file():
        return None
    with np.load(path, allow_pickle=False) as data:
        meta = json.loads(str(data["meta"]))
        return harness.TrackerRun(meta["name"], bool(meta["multi_target"]), data["boxes"],
                                  data["lost"], data["update_ns"], list(meta["errors"]))


def store_cached(path: Path, run: harness.TrackerRun) -> None:
    """Written under a temporary name and renamed, so that a reader never sees half a file."""
    path.parent.mkdir(parents=True, exist_ok=True)
    meta = json.dumps({"name": run.name, "multi_target": run.multi_target,
                       "errors": run.errors})
    handle, temporary = tempfile.mkstemp(dir=path.parent, prefix=".tmp-", suffix=".npz")
    try:
        with os.fdopen(handle, "wb") as out:
            np.savez(out, boxes=run.boxes, lost=run.lost, update_ns=run.update_ns,
                     meta=np.array(meta))
        os.replace(temporary, path)
    except BaseException:
        Path(temporary).unlink(missing_ok=True)
        raise


def run_job(job: Job) -> JobResult:
    """Load the sequence and run the job's trackers on it (peers from the cache when kept)."""
    started = time.perf_counter()
    seq = job.item.load()
    runs: dict[str, harness.TrackerRun] = {}
    cached: list[str] = []
    to_run = list(job.trackers)
    if job.cache:
        for tracker in job.trackers:
            if tracker in PEERS:
                hit = load_cached(cache_path(job.cache, seq, tracker))
                if hit is not None:
                    runs[tracker] = hit
                    cached.append(tracker)
        to_run = [t for t in job.trackers if t not in runs]
    if to_run:
        result = harness.run_sequence(seq, to_run)
        seq = result.sequence
        runs.update(result.runs)
        if job.cache:
            for tracker, run in result.runs.items():
                if tracker in PEERS:
                    store_cached(cache_path(job.cache, seq, tracker), run)
    ordered = {t: runs[t] for t in job.trackers if t in runs}
    return JobResult(job.item, seq.truth_only(), ordered, time.perf_counter() - started,
                     tuple(cached))


def join(results: list[JobResult], trackers: list[str]) -> harness.SequenceRun:
    """One sequence's job results as one run, trackers in the given order."""
    runs: dict[str, harness.TrackerRun] = {}
    for r in results:
        runs.update(r.runs)
    # Every job saw the same truth unless a source ended early in one of them; keep the shortest.
    sequence = min((r.sequence for r in results), key=lambda s: s.num_frames)
    n = sequence.num_frames
    for run in runs.values():
        run.boxes, run.lost, run.update_ns = run.boxes[:n], run.lost[:n], run.update_ns[:n]
    return harness.SequenceRun(sequence, {t: runs[t] for t in trackers if t in runs})
