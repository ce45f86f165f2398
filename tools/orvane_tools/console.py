"""What the commands share on the terminal: the error a user is shown, the argument parser, quiet
native logs, the progress bar and the end-of-run summary."""

from __future__ import annotations

import argparse
import contextlib
import os
import shutil
import sys
import textwrap
from typing import Iterator, Optional


class UsageError(Exception):
    """A usage error; the message is shown to the user as it stands."""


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


def print_report(report, wall_seconds: Optional[float] = None) -> None:
    """Each target's summary, then the tracker's rate and the wall clock's (`wall_seconds` when
    the caller leaves time out of it, such as a page's pauses)."""
    for target_id in sorted(report.targets):
        print(report.targets[target_id].line())
    seconds = report.wall_seconds if wall_seconds is None else wall_seconds
    rate = report.frames / report.update_seconds if report.update_seconds > 0 else 0.0
    wall_rate = report.frames / seconds if seconds > 0 else 0.0
    print(
        f"processed {report.frames} frames: {rate:.1f} fps in the tracker, {wall_rate:.1f} fps "
        "wall clock with reading and writing"
    )

