"""orvane-track with the page: the same frames, trackers and outputs as the command line, with
the start boxes drawn in the browser and the run watched, paused, stepped, re-locked and stopped
from there."""

from __future__ import annotations

import argparse
import os
import sys
from typing import Optional

from orvane_tools import console, tracking
from orvane_tools.console import UsageError
from orvane_tools.ui.address import AddressError, listen
from orvane_tools.ui.server import PageServer
from orvane_tools.ui.session import Session

SEEN_WAIT = 1.5  # seconds an open page gets to learn that the run has ended


def _say(line: str) -> None:
    print(f"orvane-track: {line}", file=sys.stderr, flush=True)


class _Hooks(tracking.Hooks):
    """The page's part in the run: it shows every frame, and its user draws the boxes, pauses,
    steps, re-selects and stops."""

    def __init__(self, session: Session, dt: float, wait_for_track: bool):
        self._session = session
        self._dt = dt
        self._wait_for_track = wait_for_track

    def skipped(self, index: int) -> None:
        self._session.skipped(index)

    def choose(self, index, frame, proposed):
        if not self._wait_for_track:
            return list(proposed)
        return self._session.select(index, frame, proposed)

    def refused(self, index, boxes, message: str) -> None:
        if not self._wait_for_track:
            raise UsageError(message)
        self._session.reject(message)  # the user draws again

    def locked(self, index, boxes) -> None:
        self._session.tracking(boxes)
        self._wait_for_track = True  # a re-select always asks the page

    def frame_done(self, index, frame, results, canvas) -> None:
        self._session.frame_done(index, frame, results, canvas)

    def wants_reselect(self) -> bool:
        self._session.pace(self._dt)
        return self._session.next_frame() == "reselect"


def run_page(args: argparse.Namespace, job: tracking.Job, opened: tracking.Input,
             wait_for_track: bool) -> int:
    """Runs the job with the page. `wait_for_track` False starts tracking the job's boxes at once
    (a --show that fell back to the page); otherwise the boxes are taken from the page, with the
    job's drawn on it to start from."""
    try:
        listener = listen(args.ui_host, args.ui_port)
    except AddressError as exc:
        raise UsageError(str(exc)) from None
    source = opened.source
    session = Session(source.kind, source.count, opened.fps)
    server = PageServer(session, listener)
    # The server is stopped in the finally below, wherever a Ctrl-C lands; the run itself leaves
    # every output complete, or none when nothing was locked on.
    end = "end of input"
    saved: list[str] = []
    try:
        server.start()
        if listener.loopback:
            _say(f"the page is at {listener.url} (Ctrl-C stops)")
        else:
            _say(f"the page is at {listener.url} and reachable from the network (Ctrl-C stops)")
        report = tracking.run(job, _Hooks(session, opened.dt, wait_for_track), opened)
        if report.end in ("stopped", "interrupted"):
            end = report.end
        if report.locked:
            saved = [os.path.abspath(path) for path in job.outputs().values()]
    except UsageError:
        if session.stopping():
            end = "stopped"
        raise
    except KeyboardInterrupt:
        end = "interrupted"
        raise
    finally:
        session.finish(end, saved)
        if end != "interrupted":
            session.wait_until_seen(SEEN_WAIT)
        server.stop()

    # the wall clock leaves out the time spent paused, re-selecting or held to a playback speed
    console.print_report(report, max(0.0, report.wall_seconds - session.waited()))
    console.say_if_nothing_saved(job, shown=args.show)
    if report.interrupt is not None:
        _say(f"{console.stopped_by(report.interrupt)} after {report.frames} frames")
        return console.exit_code(report.interrupt)
    return 0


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
