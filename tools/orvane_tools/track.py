"""orvane-track: lock onto targets in a video, an image sequence or a camera, and follow them."""

from __future__ import annotations

import argparse
import contextlib
import os
import re
import shutil
import sys
import textwrap
import time
from typing import Iterator, Optional, Sequence

from orvane_tools.outputs import (
    ROW_FIELDS,
    OutputError,
    RowWriter,
    TargetSummary,
    VideoWriter,
    check_output_paths,
    compose_hud,
)
from orvane_tools.profiles import DEFAULT_PROFILE, PROFILE_GROUPS
from orvane_tools.sources import DEFAULT_FOLDER_FPS, SourceError, input_files, open_source

EXAMPLES = """\
examples:
  orvane-track clip.mp4 --bbox 412,230,18,12 --csv tracks.csv
  orvane-track clip.mp4 --bbox 412,230,18,12 --bbox 640,200,20,14 --out tracked.mp4
  orvane-track 'frames/*.jpg' --bbox 100,80,12,10 --json tracks.jsonl --fps 25
  orvane-track clip.mp4 --start-frame 120 --bbox 300,90,16,16 --profile birds --show
  orvane-track clip.mp4 --bbox -6,40,18,20 --max-frames 100 --csv first100.csv
  orvane-track --camera 0 --select --show
  orvane-track clip.mp4 --ui --csv tracks.csv   (draw the boxes and watch in a browser)
  orvane-track batch jobs.csv --out-dir tracks   (many inputs: orvane-track batch --help)
"""

TARGETS_AND_TIME = (
    "One --bbox follows one target; two or more follow them together with stable ids, reporting "
    "a duplicate as suppressed instead of switching identities. For files and image folders dt "
    f"is 1/fps (the container's rate, --fps, or {DEFAULT_FOLDER_FPS:g} for images), so the output "
    "is deterministic; a camera measures dt with the clock."
)

EXIT_CODES = """\
exit codes:
  0    done (also after q in the --show window)
  1    an unexpected failure
  2    bad usage, an input or output that cannot be used, or no lock; no file is left
  130  interrupted (Ctrl-C); the files hold every frame done
"""


def _help_width() -> int:
    # As wide as argparse lays out the options above.
    return max(min(shutil.get_terminal_size().columns - 2, 100), 60)


def _wrapped(head: str, text: str, indent: int = 4) -> str:
    return textwrap.fill(
        text, _help_width(), initial_indent=head, subsequent_indent=" " * indent,
        break_on_hyphens=False, break_long_words=False,
    )


def profiles_help() -> str:
    lines = ["profiles (--profile NAME; names in brackets select the same tuning):"]
    for group in PROFILE_GROUPS:
        aliases = f" [{', '.join(group.aliases)}]" if group.aliases else ""
        lines.append(_wrapped(f"  {group.name}{aliases}: ", group.purpose, indent=6))
    return "\n".join(lines) + "\n"


def rows_help() -> str:
    text = (
        "one row per target for every frame after the lock frame (the lock frame has none): "
        "input_frame is the frame's index in the input, frame counts the tracker's updates from "
        "0; then every TrackResult field. Fields, in order: " + ", ".join(ROW_FIELDS) + ". "
        "The README's 'Output rows' says what each one means."
    )
    return "rows (--csv, --json):\n" + _wrapped("  ", text, indent=2) + "\n"


def epilog() -> str:
    return "\n".join(
        (EXAMPLES, _wrapped("", TARGETS_AND_TIME, 0) + "\n", profiles_help(), rows_help(), EXIT_CODES)
    )


class CliError(Exception):
    """A usage error; the message is shown to the user as it stands."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> None:  # one clear line instead of usage + traceback
        self.exit(2, f"{self.prog}: error: {message}\n")


def parse_bbox(text: str) -> tuple[int, int, int, int]:
    parts = [p.strip() for p in text.split(",")]
    try:
        if len(parts) != 4:
            raise ValueError
        x, y, w, h = (int(p) for p in parts)
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"malformed --bbox '{text}': expected x,y,w,h as four integers"
        ) from None
    if w <= 0 or h <= 0:
        raise argparse.ArgumentTypeError(
            f"invalid size in --bbox '{text}': width and height must be positive"
        )
    return x, y, w, h


def positive_int(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value <= 0:
        raise argparse.ArgumentTypeError(f"expected a positive whole number, got '{text}'")
    return value


def _version() -> str:
    from importlib.metadata import PackageNotFoundError, version  # noqa: PLC0415

    try:
        return version("orvane")
    except PackageNotFoundError:  # pragma: no cover - run from a source tree without install
        return "unknown"


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog="orvane-track",
        description="Lock onto targets selected by their boxes and follow them frame by frame.",
        epilog=epilog(),
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("input", nargs="?", help="video file, folder of images, or image glob")
    parser.add_argument("--camera", type=int, metavar="INDEX", help="read a camera instead")
    parser.add_argument(
        "--bbox", type=parse_bbox, action="append", default=[], metavar="x,y,w,h",
        help="target box on the start frame, in pixels (repeat for several targets)",
    )
    parser.add_argument(
        "--select", action="store_true",
        help="pick the targets by hand on the start frame: drag a box round each, Enter or Space "
        "after each one, Esc when done",
    )
    parser.add_argument("--start-frame", type=int, default=0, metavar="N", help="lock on frame N")
    parser.add_argument(
        "--max-frames", type=positive_int, metavar="N",
        help="stop after tracking N frames past the lock frame",
    )
    parser.add_argument("--profile", default=DEFAULT_PROFILE, metavar="NAME",
                        help=f"tracking profile (listed below; default: {DEFAULT_PROFILE}, the best "
                        "measured on recorded sky footage)")
    parser.add_argument("--fps", type=float, help="frame rate, overriding the container's")
    parser.add_argument("--csv", metavar="FILE", help="write one row per frame and target")
    parser.add_argument("--json", metavar="FILE", help="the same rows as JSON Lines")
    parser.add_argument("--out", metavar="FILE", help="annotated video (.mp4, .avi, .mkv, ...)")
    parser.add_argument("--show", action="store_true", help="show a live window (q quits)")
    parser.add_argument("--force", action="store_true", help="overwrite existing output files")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    parser.add_argument(
        "--threads", type=int, metavar="N",
        help="threads the tracker may use (default: all cores; 1 when several runs share a machine)",
    )
    parser.add_argument(
        "--verbose", action="store_true",
        help="let OpenCV and FFmpeg print their own messages (quiet otherwise)",
    )
    parser.add_argument(
        "--ui", action="store_true",
        help="draw the boxes and watch the track on a web page (printed on start)",
    )
    parser.add_argument(
        "--ui-host", metavar="HOST",
        help="address the page listens on (default 127.0.0.1; any other is reachable from the "
        "network)",
    )
    parser.add_argument(
        "--ui-port", type=int, metavar="PORT", help="port of the page (default 8765; 0: any free)"
    )
    parser.add_argument("--version", action="version", version=f"orvane-track {_version()}")
    return parser


# A value that starts with a minus sign reads to argparse as an option, so `--bbox -10,-10,18,20`
# would leave --bbox without its value; joined as `--bbox=-10,...` it is taken as it stands.
_NEGATIVE_VALUE = re.compile(r"^-\d")
_VALUE_OPTIONS = ("--bbox",)


def join_negative_values(argv: Sequence[str]) -> list[str]:
    out: list[str] = []
    i = 0
    while i < len(argv):
        token = argv[i]
        takes_value = len(token) > 3 and any(o.startswith(token) for o in _VALUE_OPTIONS)
        if takes_value and i + 1 < len(argv) and _NEGATIVE_VALUE.match(argv[i + 1]):
            out.append(f"{token}={argv[i + 1]}")
            i += 2
            continue
        out.append(token)
        i += 1
    return out


@contextlib.contextmanager
def quiet_native_logs(verbose: bool) -> Iterator[None]:
    """OpenCV's own log and FFmpeg's (through OpenCV) stay silent unless asked for, so that a
    failure is the one line this command prints."""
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


def _window_missing() -> Optional[str]:
    """Why OpenCV cannot open a window here, or None when it can."""
    import cv2  # noqa: PLC0415

    if sys.platform.startswith("linux") and not (
        os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")
    ):
        return "no display is available"
    try:
        cv2.namedWindow("orvane-track")
    except cv2.error:
        return "this OpenCV build has no window support"
    return None


def _select_boxes(frame) -> list[tuple[int, int, int, int]]:
    import cv2  # noqa: PLC0415

    rois = cv2.selectROIs("orvane-track", frame, showCrosshair=True)
    boxes = [tuple(int(v) for v in roi) for roi in rois if roi[2] > 0 and roi[3] > 0]
    if not boxes:
        raise CliError("no target was selected")
    return boxes  # type: ignore[return-value]


def _progress(total: Optional[int], quiet: bool):
    if quiet or not sys.stderr.isatty():
        return None
    try:
        from tqdm import tqdm  # noqa: PLC0415
    except ImportError:
        return None
    return tqdm(total=total, unit="frame", file=sys.stderr, dynamic_ncols=True)


def _outputs(args: argparse.Namespace) -> dict[str, str]:
    named = (("--csv", args.csv), ("--json", args.json), ("--out", args.out))
    return {option: path for option, path in named if path}


def run(args: argparse.Namespace) -> int:
    import orvane  # noqa: PLC0415

    if (args.input is None) == (args.camera is None):
        raise CliError("give either an input file, folder or glob, or --camera INDEX")
    if not args.bbox and not args.select and not args.ui:
        raise CliError("give at least one --bbox x,y,w,h, or --select, or --ui")
    if (args.ui_host is not None or args.ui_port is not None) and not (
        args.ui or args.select or args.show
    ):
        raise CliError("--ui-host and --ui-port go with --ui")
    if args.start_frame < 0:
        raise CliError("--start-frame must not be negative")
    if args.fps is not None and not (args.fps > 0 and args.fps < float("inf")):
        raise CliError("--fps must be a positive number")
    if args.threads is not None:
        if args.threads < 1:
            raise CliError("--threads must be at least 1")
        orvane.set_num_threads(args.threads)
    try:
        orvane.Tracker(args.profile)
    except ValueError as exc:
        raise CliError(str(exc)) from None
    check_output_paths(_outputs(args), input_files(args.input), args.force)
    if args.ui or args.select or args.show:
        from orvane_tools.ui.runner import page_wanted, run_page  # noqa: PLC0415

        if page_wanted(args, None if args.ui else _window_missing()):
            return run_page(args, wait_for_track=args.ui or args.select, usage_error=CliError)

    source = open_source(args.input, args.camera)
    fps = args.fps or source.fps or DEFAULT_FOLDER_FPS
    dt = -1.0 if source.kind == "camera" else 1.0 / fps

    # The rows are opened once the lock has succeeded; the video goes to a hidden file that is
    # put in place only then, so a run that cannot lock leaves no file behind.
    rows: Optional[RowWriter] = None
    video = VideoWriter(args.out, fps) if args.out else None
    summaries: dict[int, TargetSummary] = {}
    tracker = None
    multi = False
    updates = 0
    update_seconds = 0.0
    tracking_started = 0.0
    interrupted = False
    progress = _progress(source.count, args.quiet)
    try:
        import cv2  # noqa: PLC0415

        for index, frame in enumerate(source):
            if progress is not None:
                progress.update(1)
            if index < args.start_frame:
                if video is not None:
                    video.write(frame)
                continue
            if tracker is None:
                boxes = _select_boxes(frame) if args.select else list(args.bbox)
                multi = len(boxes) > 1
                tracker = orvane.MultiTracker(args.profile) if multi else orvane.Tracker(args.profile)
                try:
                    tracker.lock(frame, boxes if multi else boxes[0])
                except (ValueError, RuntimeError) as exc:
                    tracker = None
                    raise CliError(f"cannot lock on frame {index}: {exc}") from None
                rows = RowWriter(args.csv, args.json)
                for target_id in range(1, len(boxes) + 1):
                    summaries[target_id] = TargetSummary(target_id)
                if video is not None:
                    video.write(orvane.annotate_lock(frame, boxes))
                tracking_started = time.perf_counter()
                continue
            started = time.perf_counter()
            outcome = tracker.update(frame, dt)
            update_seconds += time.perf_counter() - started
            updates += 1
            results = outcome if multi else [outcome]
            rows.write(index, results)
            for result in results:
                summaries[result.id].add(result)
            if video is not None or args.show:
                canvas = compose_hud(frame, results)
                if video is not None:
                    video.write(canvas)
                if args.show:
                    cv2.imshow("orvane-track", canvas)
                    if cv2.waitKey(1) & 0xFF == ord("q"):
                        break
            if args.max_frames is not None and updates >= args.max_frames:
                break
    except KeyboardInterrupt:
        interrupted = True
    finally:
        if progress is not None:
            progress.close()
        if rows is not None:
            rows.close()
        if video is not None:
            video.close(keep=tracker is not None)
    wall_seconds = time.perf_counter() - tracking_started if tracker is not None else 0.0

    if tracker is None and not interrupted:
        raise CliError(f"the input has no frame {args.start_frame} to lock on")
    for target_id in sorted(summaries):
        print(summaries[target_id].line())
    rate = updates / update_seconds if update_seconds > 0 else 0.0
    wall_rate = updates / wall_seconds if wall_seconds > 0 else 0.0
    print(
        f"processed {updates} frames: {rate:.1f} fps in the tracker, {wall_rate:.1f} fps wall "
        "clock with reading and writing"
    )
    if interrupted:
        print(f"orvane-track: interrupted after {updates} frames", file=sys.stderr)
        return 130
    return 0


def main(argv: Optional[Sequence[str]] = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if list(argv[:1]) == ["batch"]:  # a video named batch is ./batch
        from orvane_tools import batch  # noqa: PLC0415

        return batch.main(list(argv[1:]))
    args = build_parser().parse_args(join_negative_values(argv))
    try:
        with quiet_native_logs(args.verbose):
            return run(args)
    except (CliError, SourceError, OutputError) as exc:
        print(f"orvane-track: error: {exc}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("orvane-track: interrupted", file=sys.stderr)
        return 130
    except Exception as exc:  # noqa: BLE001 - a command reports, it does not dump a traceback
        print(f"orvane-track: error: {exc}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
