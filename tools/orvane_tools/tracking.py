"""One tracking run, the same for the command line, the page and every batch job: open the input,
lock on the start frame, update frame by frame, write the rows and the annotated video, stop.

A front end describes the run as a `Job` and takes part in it through `Hooks` (choosing the boxes,
seeing each finished frame, asking to re-select or to stop); the run comes back as a `Report`.
"""

from __future__ import annotations

import math
import time
from dataclasses import dataclass, field
from typing import Any, Optional, Sequence

from orvane_tools.console import UsageError, held_signals
from orvane_tools.outputs import (
    RowWriter,
    TargetSummary,
    VideoWriter,
    check_output_paths,
    compose_hud,
)
from orvane_tools.profiles import DEFAULT_PROFILE
from orvane_tools.sources import DEFAULT_FOLDER_FPS, FrameSource, input_files, open_source

Box = tuple[int, int, int, int]


@dataclass(frozen=True)
class Job:
    """What to track and where the results go."""

    input: Optional[str] = None  # a video file, a folder or glob of images; or camera
    camera: Optional[int] = None
    boxes: tuple[Box, ...] = ()  # on the start frame; a front end may choose others
    profile: str = DEFAULT_PROFILE
    fps: Optional[float] = None  # overrides the container's rate, and so dt
    start_frame: int = 0
    max_frames: Optional[int] = None  # updates after the lock frame
    csv: Optional[str] = None
    json: Optional[str] = None
    video: Optional[str] = None
    force: bool = False  # overwrite existing outputs
    decode_threads: Optional[int] = None  # the video decoder's threads (its own choice if None)

    def outputs(self) -> dict[str, str]:
        """The outputs by the option that names them on the command line."""
        named = (("--csv", self.csv), ("--json", self.json), ("--out", self.video))
        return {option: path for option, path in named if path}


@dataclass
class Input:
    """The job's opened input and the time step its frames are tracked with."""

    source: FrameSource
    fps: float
    dt: float  # -1: the tracker measures it with the clock (a camera)


class Stopped(Exception):
    """Raised by a hook to end the run as the user asked (q, Stop); the outputs keep every frame
    done."""


class Hooks:
    """What a front end adds to the run; every method may raise Stopped."""

    wants_canvas = False  # frame_done gets the annotated frame even without a video output

    def frame_read(self, index: int) -> None:
        """A frame was read from the input."""

    def skipped(self, index: int) -> None:
        """A frame before the start frame went by."""

    def choose(self, index: int, frame, proposed: Sequence[Box]) -> Sequence[Box]:
        """The boxes to lock on in `frame`: the job's, or the ones last tracked on a re-select."""
        return list(proposed)

    def refused(self, index: int, boxes: Sequence[Box], message: str) -> None:
        """The tracker could not lock on `boxes`; return to choose again."""
        raise UsageError(message)

    def locked(self, index: int, boxes: Sequence[Box]) -> None:
        """The targets are locked on frame `index`."""

    def frame_done(self, index: int, frame, results: Sequence[Any], canvas) -> None:
        """A frame is tracked and written; `canvas` is the annotated frame when there is one."""

    def wants_reselect(self) -> bool:
        """Asked before each frame once tracking: True re-locks on the frame last tracked."""
        return False


@dataclass
class Report:
    """What the run came to."""

    locked: bool = False
    frames: int = 0  # tracker updates
    update_seconds: float = 0.0  # in the tracker's update calls
    wall_seconds: float = 0.0  # from the first lock to the outputs closed
    targets: dict[int, TargetSummary] = field(default_factory=dict)
    end: str = "end of input"  # or "frame limit", "stopped", "interrupted"
    interrupt: Optional[KeyboardInterrupt] = None  # what interrupted it (Ctrl-C, a signal)
    frames_read: int = 0  # from the input, those before the start frame included
    frames_expected: Optional[int] = None  # what a video's container says it holds

    @property
    def ended_early(self) -> bool:
        """The input ended before the frames its container lists: a cut or damaged file."""
        return (self.end == "end of input" and self.frames_expected is not None
                and self.frames_read < self.frames_expected)

    @property
    def update_rate(self) -> float:
        return self.frames / self.update_seconds if self.update_seconds > 0 else 0.0


def start(job: Job) -> Input:
    """Checks the job and opens its input; raises before any file is written."""
    import orvane  # noqa: PLC0415

    if job.start_frame < 0:
        raise UsageError("--start-frame must not be negative")
    if job.fps is not None and not (job.fps > 0 and math.isfinite(job.fps)):
        raise UsageError("--fps must be a positive number")
    try:
        orvane.Tracker(job.profile)
    except ValueError as exc:
        raise UsageError(str(exc)) from None
    check_output_paths(job.outputs(), input_files(job.input), job.force)
    source = open_source(job.input, job.camera, job.decode_threads)
    fps = job.fps or source.fps or DEFAULT_FOLDER_FPS
    return Input(source, fps, -1.0 if source.kind == "camera" else 1.0 / fps)


def _lock(profile: str, frame, boxes: Sequence[Box]):
    import orvane  # noqa: PLC0415

    if len(boxes) > 1:
        several = orvane.MultiTracker(profile)
        several.lock(frame, list(boxes))
        return several, True
    single = orvane.Tracker(profile)
    single.lock(frame, boxes[0])
    return single, False


def _lock_frame(frame, boxes: Sequence[Box]):
    """The lock frame as the video shows it: every box with its id and position."""
    import orvane  # noqa: PLC0415

    return orvane.annotate_lock(frame, list(boxes))


def _current_boxes(results) -> list[Box]:
    """Where the targets are now, for a re-select to start from."""
    boxes = []
    for r in results:
        x, y = int(round(r.bbox_x)), int(round(r.bbox_y))
        w, h = int(round(r.bbox_w)), int(round(r.bbox_h))
        if not r.lost and w > 0 and h > 0:
            boxes.append((x, y, w, h))
    return boxes


def run(job: Job, hooks: Optional[Hooks] = None, opened: Optional[Input] = None) -> Report:
    """Tracks the job to the end of its input, its frame limit, a Stopped from a hook or Ctrl-C,
    and returns what it came to. Raises UsageError when nothing could be locked on.

    The rows are opened once the first lock has succeeded, and the video goes to a hidden file
    put in place only then, so a run that cannot lock leaves no file behind; otherwise every
    output holds every frame done, whatever ended the run.
    """
    hooks = hooks or Hooks()
    opened = opened or start(job)
    report = Report()
    if opened.source.kind == "video":
        report.frames_expected = opened.source.count
    rows: Optional[RowWriter] = None
    video = VideoWriter(job.video, opened.fps) if job.video else None
    tracker = None
    multi = False
    boxes: list[Box] = list(job.boxes)
    results: list = []
    tracking_started = 0.0
    try:
        frames = iter(opened.source)
        index = -1
        frame = None
        while True:
            if tracker is not None and hooks.wants_reselect():
                tracker, multi, boxes = _choose_and_lock(
                    job, hooks, index, frame, _current_boxes(results) or boxes)
                _add_targets(report, len(boxes))
                continue
            try:
                frame = next(frames)
            except StopIteration:
                break
            index += 1
            report.frames_read = index + 1
            hooks.frame_read(index)
            if index < job.start_frame:
                hooks.skipped(index)
                if video is not None:
                    with held_signals():
                        video.write(frame)
                continue
            if tracker is None:
                tracker, multi, boxes = _choose_and_lock(job, hooks, index, frame, boxes)
                with held_signals():
                    # the video first: when it cannot be written, no rows were opened
                    if video is not None:
                        video.write(_lock_frame(frame, boxes))
                    rows = RowWriter(job.csv, job.json)
                    report.locked = True
                    _add_targets(report, len(boxes))
                tracking_started = time.perf_counter()
                continue
            # A frame's rows and video frame are written together or not at all, whenever a
            # signal comes.
            with held_signals():
                started = time.perf_counter()
                outcome = tracker.update(frame, opened.dt)
                report.update_seconds += time.perf_counter() - started
                report.frames += 1
                results = list(outcome) if multi else [outcome]
                assert rows is not None  # opened with the first lock
                rows.write(index, results)
                for result in results:
                    report.targets[result.id].add(result)
                canvas = None
                if video is not None or hooks.wants_canvas:
                    canvas = compose_hud(frame, results)
                    if video is not None:
                        video.write(canvas)
            hooks.frame_done(index, frame, results, canvas)
            if job.max_frames is not None and report.frames >= job.max_frames:
                report.end = "frame limit"
                break
    except Stopped:
        report.end = "stopped"
    except KeyboardInterrupt as interrupt:
        report.end = "interrupted"
        report.interrupt = interrupt
    finally:
        with held_signals():
            if rows is not None:
                rows.close()
            if video is not None:
                video.close(keep=report.locked)
    if report.locked:
        report.wall_seconds = time.perf_counter() - tracking_started
    elif report.end == "stopped":
        raise UsageError("stopped before any target was selected")
    elif report.end != "interrupted":
        raise UsageError(f"the input has no frame {job.start_frame} to lock on")
    return report


def _add_targets(report: Report, count: int) -> None:
    # a re-lock numbers its targets from 1 again; the ones seen before go on counting
    for target_id in range(1, count + 1):
        report.targets.setdefault(target_id, TargetSummary(target_id))


def _choose_and_lock(job: Job, hooks: Hooks, index: int, frame, proposed: Sequence[Box]):
    """The boxes the hooks choose, until a lock on them succeeds."""
    while True:
        boxes = list(hooks.choose(index, frame, proposed))
        try:
            tracker, multi = _lock(job.profile, frame, boxes)
        except (ValueError, RuntimeError) as exc:
            hooks.refused(index, boxes, f"cannot lock on frame {index}: {exc}")
            proposed = boxes
            continue
        hooks.locked(index, boxes)
        return tracker, multi, boxes
