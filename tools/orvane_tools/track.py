"""orvane-track: lock onto targets in a video, an image sequence or a camera, and follow them."""

from __future__ import annotations

import argparse
import math
import os
import re
import sys
from typing import Optional, Sequence

from orvane_tools import console, tracking
from orvane_tools.console import Parser, UsageError, quiet_native_logs, wrapped
from orvane_tools.outputs import DECIMALS, ROW_FIELDS, OutputError
from orvane_tools.profiles import DEFAULT_PROFILE, PROFILE_GROUPS
from orvane_tools.sources import DEFAULT_FOLDER_FPS, SourceError

EXAMPLES = """\
examples:
  orvane-track clip.mp4 --bbox 412,230,18,12 --csv tracks.csv
  orvane-track clip.mp4 --bbox 412,230,18,12 --bbox 640,200,20,14 --out out.mp4
  orvane-track 'frames/*.jpg' --bbox 100,80,12,10 --json tracks.jsonl --fps 25
  orvane-track clip.mp4 --start-frame 120 --bbox 300,90,16,16 --profile birds
  orvane-track clip.mp4 --bbox -6,40,18,20 --max-frames 100 --csv first100.csv
  orvane-track --camera 0 --select --show
  orvane-track clip.mp4 --ui --csv tracks.csv   (draw the boxes in a browser)
  orvane-track batch jobs.csv --out-dir tracks   (see orvane-track batch --help)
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
  2    bad usage, an input or output that cannot be used, or no lock; no file
       is left
  130  interrupted (Ctrl-C); 143 after SIGTERM, 129 after SIGHUP: the files hold
       every frame done, all up to the same frame
"""


# What an other name could be taken for.
ALIAS_NOTES = {"mosse": "the correlation profile of this tracker, not OpenCV's MOSSE tracker"}


def profiles_help() -> str:
    lines = ["profiles (--profile NAME):"]
    for group in PROFILE_GROUPS:
        lines.append(wrapped(f"  {group.name}: ", group.purpose, indent=6))
    lines.append("other names of the same profiles, kept for older scripts:")
    for group in PROFILE_GROUPS:
        if group.aliases:
            names = ", ".join(
                f"{a} ({ALIAS_NOTES[a]})" if a in ALIAS_NOTES else a for a in group.aliases)
            lines.append(wrapped(f"  {group.name}: ", names, indent=6))
    return "\n".join(lines) + "\n"


def rows_help() -> str:
    text = (
        "one row per target for every frame after the lock frame (the lock frame has none): "
        "input_frame is the frame's index in the input, frame counts the tracker's updates from "
        "0; then every TrackResult field. Fields, in order: " + ", ".join(ROW_FIELDS) + ". "
        "Both files spell values alike: booleans true/false, numbers with a fraction to "
        f"{DECIMALS} decimals. The README's 'Output rows' says what each one means."
    )
    return "rows (--csv, --json):\n" + wrapped("  ", text, indent=2) + "\n"


def epilog() -> str:
    return "\n".join(
        (EXAMPLES, wrapped("", TARGETS_AND_TIME, 0) + "\n", profiles_help(), rows_help(), EXIT_CODES)
    )


def parse_bbox(text: str) -> tuple[int, int, int, int]:
    """x,y,w,h in pixels; decimals (the labels' form, 341.00,150.00,49.00,37.00) are rounded to
    whole pixels by the box's edges, as the evaluation rounds the labels."""
    from orvane_tools.scenes import round_box  # noqa: PLC0415

    parts = [p.strip() for p in text.split(",")]
    try:
        if len(parts) != 4:
            raise ValueError
        if all(re.fullmatch(r"[+-]?\d+", p) for p in parts):
            x, y, w, h = (int(p) for p in parts)
        else:
            values = [float(p) for p in parts]
            if not all(math.isfinite(v) for v in values):
                raise ValueError
            x, y, w, h = values  # type: ignore[assignment]
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"malformed --bbox '{text}': expected x,y,w,h as four numbers of pixels"
        ) from None
    if w <= 0 or h <= 0:
        raise argparse.ArgumentTypeError(
            f"invalid size in --bbox '{text}': width and height must be positive"
        )
    if isinstance(x, int) and isinstance(y, int) and isinstance(w, int) and isinstance(h, int):
        return x, y, w, h
    return round_box((x, y, w, h))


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
    parser = Parser(
        prog="orvane-track",
        description="Lock onto targets selected by their boxes and follow them frame by frame.",
        epilog=epilog(),
        formatter_class=console.HelpFormatter,
    )
    parser.add_argument("input", nargs="?", help="video file, folder of images, or image glob")
    parser.add_argument("--camera", type=int, metavar="INDEX", help="read a camera instead")
    parser.add_argument(
        "--bbox", type=parse_bbox, action="append", default=[], metavar="x,y,w,h",
        help="target box on the start frame, in pixels (repeat for several targets); "
        "decimals are rounded to whole pixels by the box's edges",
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
        raise UsageError("no target was selected")
    return boxes  # type: ignore[return-value]


class _Hooks(tracking.Hooks):
    """The command line's part in the run: the progress bar, --select's window and --show's."""

    def __init__(self, args: argparse.Namespace, total: Optional[int]):
        self._select = args.select
        self._show = args.show
        self.wants_canvas = args.show
        self.progress = console.progress(total, args.quiet, "frame")

    def frame_read(self, index: int) -> None:
        if self.progress is not None:
            self.progress.update(1)

    def choose(self, index, frame, proposed):
        return _select_boxes(frame) if self._select else list(proposed)

    def frame_done(self, index, frame, results, canvas) -> None:
        if self._show:
            import cv2  # noqa: PLC0415

            cv2.imshow("orvane-track", canvas)
            if cv2.waitKey(1) & 0xFF == ord("q"):
                raise tracking.Stopped


def job_of(args: argparse.Namespace) -> tracking.Job:
    return tracking.Job(
        input=args.input, camera=args.camera, boxes=tuple(args.bbox), profile=args.profile,
        fps=args.fps, start_frame=args.start_frame, max_frames=args.max_frames, csv=args.csv,
        json=args.json, video=args.out, force=args.force,
    )


def run(args: argparse.Namespace) -> int:
    import orvane  # noqa: PLC0415

    if (args.input is None) == (args.camera is None):
        raise UsageError("give either an input file, folder or glob, or --camera INDEX")
    if not args.bbox and not args.select and not args.ui:
        raise UsageError("give at least one --bbox x,y,w,h, or --select, or --ui")
    if (args.ui_host is not None or args.ui_port is not None) and not (
        args.ui or args.select or args.show
    ):
        raise UsageError("--ui-host and --ui-port go with --ui")
    if args.threads is not None and args.threads < 1:
        raise UsageError("--threads must be at least 1")
    if args.threads is not None:
        orvane.set_num_threads(args.threads)
    job = job_of(args)
    opened = tracking.start(job)
    if args.ui or args.select or args.show:
        from orvane_tools.ui.runner import page_wanted, run_page  # noqa: PLC0415

        if page_wanted(args, None if args.ui else _window_missing()):
            return run_page(args, job, opened, wait_for_track=args.ui or args.select)

    hooks = _Hooks(args, opened.source.count)
    try:
        report = tracking.run(job, hooks, opened)
    finally:
        if hooks.progress is not None:
            hooks.progress.close()
    console.print_report(report)
    console.say_if_nothing_saved(job, shown=args.show)
    if report.interrupt is not None:
        print(f"orvane-track: {console.stopped_by(report.interrupt)} after {report.frames} "
              "frames", file=sys.stderr)
        return console.exit_code(report.interrupt)
    return 0


def main(argv: Optional[Sequence[str]] = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if list(argv[:1]) == ["batch"]:  # a video named batch is ./batch
        from orvane_tools import batch  # noqa: PLC0415

        return batch.main(list(argv[1:]))
    args = build_parser().parse_args(join_negative_values(argv))
    try:
        with console.stop_on_signals(), quiet_native_logs(args.verbose):
            return run(args)
    except (UsageError, SourceError, OutputError) as exc:
        print(f"orvane-track: error: {exc}", file=sys.stderr)
        return 2
    except KeyboardInterrupt as interrupt:
        print(f"orvane-track: {console.stopped_by(interrupt)}", file=sys.stderr)
        return console.exit_code(interrupt)
    except Exception as exc:  # noqa: BLE001 - a command reports, it does not dump a traceback
        print(f"orvane-track: error: {exc}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
