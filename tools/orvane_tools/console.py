"""What the commands share on the terminal: the error a user is shown, the argument parser, quiet
native logs, the progress bar and the end-of-run summary."""

from __future__ import annotations

import argparse
import contextlib
import os
import shutil
import signal
import sys
import textwrap
import threading
from typing import Iterator, Optional


class UsageError(Exception):
    """A usage error; the message is shown to the user as it stands."""


class Interrupted(KeyboardInterrupt):
    """Ctrl-C, SIGTERM or SIGHUP: the run stops as it does on Ctrl-C, with its outputs complete
    up to the last frame done."""

    def __init__(self, signum: int = signal.SIGINT):
        super().__init__(signal.Signals(signum).name)
        self.signum = int(signum)


STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def exit_code(interrupt: BaseException) -> int:
    """The shell's code for a run stopped by a signal: 128 + its number (130 for Ctrl-C)."""
    return 128 + getattr(interrupt, "signum", int(signal.SIGINT))


def stopped_by(interrupt: BaseException) -> str:
    """How the user is told what stopped the run."""
    signum = getattr(interrupt, "signum", int(signal.SIGINT))
    return "interrupted" if signum == signal.SIGINT else f"stopped by {signal.Signals(signum).name}"


_held = 0  # depth of held_signals blocks
_pending: Optional[int] = None  # a signal that came while held


def _on_signal(signum, frame) -> None:
    global _pending
    if _held:
        _pending = _pending or signum
        return
    raise Interrupted(signum)


@contextlib.contextmanager
def stop_on_signals() -> Iterator[None]:
    """SIGTERM and SIGHUP (a service manager, `timeout`, a closed terminal) stop the command as
    Ctrl-C does instead of killing it with files half written. The handlers are put back
    afterwards; outside the main thread nothing changes, as Python allows handlers only there."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    # A signal the caller ignores stays ignored: `nohup` ignores SIGHUP, a shell script ignores
    # SIGINT for a command it runs in the background.
    previous = {signum: signal.getsignal(signum) for signum in STOP_SIGNALS
                if signal.getsignal(signum) is not signal.SIG_IGN}
    for signum in previous:
        signal.signal(signum, _on_signal)
    try:
        yield
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)


@contextlib.contextmanager
def held_signals() -> Iterator[None]:
    """A stop signal that comes inside waits until the block is done, so that what the block
    writes (one frame's rows and video frame, the closing of the files) is written whole.
    Signals reach the main thread only; elsewhere there is nothing to hold."""
    global _held, _pending
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    _held += 1
    try:
        yield
    finally:
        _held -= 1
    if not _held and _pending is not None:
        signum, _pending = _pending, None
        raise Interrupted(signum)


class Parser(argparse.ArgumentParser):
    def error(self, message: str) -> None:  # one clear line instead of usage + traceback
        self.exit(2, f"{self.prog}: error: {message}\n")


HELP_COLUMNS = 80  # the widest a help line gets, whatever the terminal


def help_width() -> int:
    return max(min(shutil.get_terminal_size().columns - 2, HELP_COLUMNS), 60)


class HelpFormatter(argparse.RawDescriptionHelpFormatter):
    """Keeps the description and epilog as laid out (wrapped by `wrapped`), and the options
    within the same width."""

    def __init__(self, prog: str, **kwargs) -> None:
        kwargs["width"] = help_width()
        super().__init__(prog, **kwargs)


def wrapped(head: str, text: str, indent: int = 4) -> str:
    return textwrap.fill(
        text, help_width(), initial_indent=head, subsequent_indent=" " * indent,
        break_on_hyphens=False, break_long_words=False,
    )


@contextlib.contextmanager
def quiet_native_logs(verbose: bool) -> Iterator[None]:
    """OpenCV's own log and FFmpeg's (through OpenCV) stay silent unless asked for, so that a
    failure is the one line the command prints."""
    if verbose:
        yield
        return
    # FFmpeg's level is read from the environment when OpenCV opens a file with it; OpenCV's own
    # is set directly. Both are put back afterwards, for a caller that goes on.
    quiet = {"OPENCV_FFMPEG_LOGLEVEL": "-8", "OPENCV_LOG_LEVEL": "SILENT"}
    saved = {name: os.environ.get(name) for name in quiet}
    for name, value in quiet.items():
        os.environ.setdefault(name, value)
    try:
        import cv2  # noqa: PLC0415
    except ImportError:
        cv2 = None
    previous = cv2.getLogLevel() if cv2 is not None else None
    if cv2 is not None:
        cv2.setLogLevel(0)
    try:
        yield
    finally:
        if cv2 is not None:
            cv2.setLogLevel(previous)
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


def progress(total: Optional[int], quiet: bool, unit: str):
    """A progress bar on stderr, or None when quiet, not on a terminal, or tqdm is missing."""
    if quiet or not sys.stderr.isatty():
        return None
    try:
        from tqdm import tqdm  # noqa: PLC0415
    except ImportError:
        return None
    return tqdm(total=total, unit=unit, file=sys.stderr, dynamic_ncols=True)


def ended_early(report) -> Optional[str]:
    """What to tell the user when the input ended before its container said it would."""
    if not report.ended_early:
        return None
    return (f"the input ended early: read {report.frames_read} of the {report.frames_expected} "
            "frames its container lists")


def print_report(report, wall_seconds: Optional[float] = None, prog: str = "orvane-track") -> None:
    """Each target's summary, then the tracker's rate and the wall clock's (`wall_seconds` when
    the caller leaves time out of it, such as a page's pauses); a short input is said on stderr
    too."""
    short = ended_early(report)
    if short is not None:
        print(f"{prog}: warning: {short}", file=sys.stderr)
    for target_id in sorted(report.targets):
        print(report.targets[target_id].line())
    if short is not None:
        print(short)
    seconds = report.wall_seconds if wall_seconds is None else wall_seconds
    rate = report.frames / report.update_seconds if report.update_seconds > 0 else 0.0
    wall_rate = report.frames / seconds if seconds > 0 else 0.0
    print(
        f"processed {report.frames} frames: {rate:.1f} fps in the tracker, {wall_rate:.1f} fps "
        "wall clock with reading and writing"
    )



NOTHING_SAVED = "orvane-track: nothing was saved (no --csv, --json or --out)"


def say_if_nothing_saved(job, shown: bool) -> None:
    """A run that only printed its summary says so, in case files were expected; one watched
    in a --show window was run to be seen."""
    if not job.outputs() and not shown:
        print(NOTHING_SAVED, file=sys.stderr)
