"""orvane-track with the page: the same frames, trackers and outputs as the command line, with
the start boxes drawn in the browser and the run watched, paused, stepped, re-locked and stopped
from there."""

from __future__ import annotations

import argparse
import sys
import time
from typing import Optional

from orvane_tools.outputs import RowWriter, TargetSummary, VideoWriter, compose_hud
from orvane_tools.sources import DEFAULT_FOLDER_FPS, open_source
from orvane_tools.ui.address import AddressError, listen
from orvane_tools.ui.server import PageServer
from orvane_tools.ui.session import Session, Stopped

SEEN_WAIT = 1.5  # seconds an open page gets to learn that the run has ended


def _say(line: str) -> None:
    print(f"orvane-track: {line}", file=sys.stderr, flush=True)


def _lock(orvane, profile: str, frame, boxes):
    multi = len(boxes) > 1
    tracker = orvane.MultiTracker(profile) if multi else orvane.Tracker(profile)
    tracker.lock(frame, boxes if multi else boxes[0])
    return tracker, multi


def _current_boxes(results) -> list[tuple[int, int, int, int]]:
    boxes = []
    for r in results:
        x, y = int(round(r.bbox_x)), int(round(r.bbox_y))
        w, h = int(round(r.bbox_w)), int(round(r.bbox_h))
        if not r.lost and w > 0 and h > 0:
            boxes.append((x, y, w, h))
    return boxes


def run_page(args: argparse.Namespace, wait_for_track: bool, usage_error: type) -> int:
    """Runs orvane-track with the page. `wait_for_track` False starts tracking the --bbox boxes
    at once (a --show that fell back to the page); otherwise the boxes are taken from the page,
    with any --bbox drawn on it to start from. Errors for the user are raised as `usage_error`,
    the command's own class (passed in, as the command may run as __main__)."""
    import orvane  # noqa: PLC0415

    source = open_source(args.input, args.camera)
    fps = args.fps or source.fps or DEFAULT_FOLDER_FPS
    dt = -1.0 if source.kind == "camera" else 1.0 / fps
    try:
        listener = listen(args.ui_host, args.ui_port)
    except AddressError as exc:
        raise usage_error(str(exc)) from None
    session = Session(source.kind, source.count, fps)
    server = PageServer(session, listener)
    # Everything from here on is undone in the finally below, wherever a Ctrl-C lands. As on the
    # command line, the rows are opened once a lock succeeded and the video is put in place only
    # then, so a run stopped before it leaves no file behind.
    rows: Optional[RowWriter] = None
    video: Optional[VideoWriter] = None
    summaries: dict[int, TargetSummary] = {}
    tracker = None
    multi = False
    locked = False
    updates = 0
    update_seconds = 0.0
    tracking_started = finished = 0.0
    interrupted = stopped = False
    end = "end of input"
    try:
        video = VideoWriter(args.out, fps) if args.out else None
        server.start()
        if listener.loopback:
            _say(f"the page is at {listener.url} (Ctrl-C stops)")
        else:
            _say(f"the page is at {listener.url} and reachable from the network (Ctrl-C stops)")
        frames = iter(source)
        index = -1
        frame = None
        results: list = []
        boxes = list(args.bbox)
        while True:
            if tracker is not None:
                command = session.next_frame()
                if command == "reselect":
                    tracker, multi, boxes = _select(orvane, args.profile, session, index, frame,
                                                    _current_boxes(results) or boxes)
                    _add_summaries(summaries, len(boxes))
                    continue
            try:
                frame = next(frames)
            except StopIteration:
                break
            index += 1
            if index < args.start_frame:
                session.skipped(index)
                if video is not None:
                    video.write(frame)
                continue
            if tracker is None:
                if wait_for_track:
                    tracker, multi, boxes = _select(orvane, args.profile, session, index, frame,
                                                    boxes)
                else:
                    try:
                        tracker, multi = _lock(orvane, args.profile, frame, boxes)
                    except (ValueError, RuntimeError) as exc:
                        raise usage_error(f"cannot lock on frame {index}: {exc}") from None
                    session.tracking(boxes)
                locked = True
                rows = RowWriter(args.csv, args.json)
                tracking_started = time.perf_counter()
                _add_summaries(summaries, len(boxes))
                if video is not None:
                    video.write(orvane.annotate_lock(frame, boxes))
                continue
            started = time.perf_counter()
            outcome = tracker.update(frame, dt)
            update_seconds += time.perf_counter() - started
            updates += 1
            results = list(outcome) if multi else [outcome]
            assert rows is not None
            rows.write(index, results)
            for result in results:
                summaries[result.id].add(result)
            canvas = compose_hud(frame, results) if video is not None else None
            if video is not None:
                video.write(canvas)
            session.frame_done(index, frame, results, canvas)
            if args.max_frames is not None and updates >= args.max_frames:
                break
            session.pace(dt)
    except Stopped:
        stopped = True
        end = "stopped"
    except KeyboardInterrupt:
        interrupted = True
        end = "interrupted"
    finally:
        finished = time.perf_counter()
        if rows is not None:
            rows.close()
        if video is not None:
            video.close(keep=locked)
        session.finish(end)
        if not interrupted:
            session.wait_until_seen(SEEN_WAIT)
        server.stop()

    if not locked and not interrupted:
        if stopped:
            raise usage_error("stopped before any target was selected")
        raise usage_error(f"the input has no frame {args.start_frame} to lock on")
    for target_id in sorted(summaries):
        print(summaries[target_id].line())
    rate = updates / update_seconds if update_seconds > 0 else 0.0
    # the wall clock leaves out the time spent paused, re-selecting or held to a playback speed
    wall_seconds = finished - tracking_started - session.waited() if locked else 0.0
    wall_rate = updates / wall_seconds if wall_seconds > 0 else 0.0
    print(
        f"processed {updates} frames: {rate:.1f} fps in the tracker, {wall_rate:.1f} fps wall "
        "clock with reading and writing"
    )
    if interrupted:
        _say(f"interrupted after {updates} frames")
        return 130
    return 0


def _add_summaries(summaries: dict[int, TargetSummary], count: int) -> None:
    # a re-lock numbers its targets from 1 again; the ones seen before go on counting
    for target_id in range(1, count + 1):
        summaries.setdefault(target_id, TargetSummary(target_id))


def _select(orvane, profile: str, session: Session, index: int, frame, proposed):
    """Boxes from the page until a lock on them succeeds; raises Stopped."""
    while True:
        boxes = session.select(index, frame, proposed)
        try:
            tracker, multi = _lock(orvane, profile, frame, boxes)
        except (ValueError, RuntimeError) as exc:
            session.reject(f"cannot lock on frame {index}: {exc}")
            proposed = boxes
            continue
        session.tracking(boxes)
        return tracker, multi, boxes


def page_wanted(args: argparse.Namespace, window_error: Optional[str]) -> bool:
    """True when the run uses the page: asked for with --ui, or --select/--show without a
    window to show them in (said on stderr)."""
    if args.ui:
        return True
    if window_error is None:
        return False
    wanted = " and ".join(flag for flag, on in (("--select", args.select), ("--show", args.show))
                          if on)
    _say(f"{window_error}; {wanted} uses the page in a browser instead")
    return True
