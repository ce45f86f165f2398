"""orvane-track: lock onto targets in a video, an image sequence or a camera, and follow them."""

from __future__ import annotations

import argparse
import os
import sys
import time
from dataclasses import dataclass, field
from typing import Callable, Iterable, Optional, Sequence

from orvane_tools.outputs import (
    OutputError,
    RowWriter,
    TargetSummary,
    VideoWriter,
    check_output_path,
    compose_hud,
)
from orvane_tools.sources import DEFAULT_FOLDER_FPS, SourceError, open_source

PROFILES = (
    "default, pi4-target, raspi4-target, pi-target, correlation, mosse, adaptive, "
    "adaptive-target, hybrid-target, correlation-pi4, sota-target, fast-sky, sky-fast, birds, "
    "close-pass, missile, scale-target"
)

EXAMPLES = f"""\
examples:
  orvane-track clip.mp4 --bbox 412,230,18,12 --csv tracks.csv
  orvane-track clip.mp4 --bbox 412,230,18,12 --bbox 640,200,20,14 --out tracked.mp4
  orvane-track 'frames/*.jpg' --bbox 100,80,12,10 --json tracks.jsonl --fps 25
  orvane-track clip.mp4 --start-frame 120 --bbox 300,90,16,16 --profile birds --show
  orvane-track --camera 0 --select --show
  orvane-track clip.mp4 --ui --csv tracks.csv   (draw the boxes and watch in a browser)
  orvane-track batch jobs.csv --out-dir tracks   (many inputs: orvane-track batch --help)

One --bbox follows one target; two or more follow them together with stable ids, reporting a
duplicate as suppressed instead of switching identities. For files and image folders dt is
1/fps (the container's rate, --fps, or {DEFAULT_FOLDER_FPS:g} for images), so the output is
deterministic; a camera measures dt with the clock.

profiles: {PROFILES}
"""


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
    return x, y, w, h


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog="orvane-track",
        description="Lock onto targets selected by their boxes and follow them frame by frame.",
        epilog=EXAMPLES,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("input", nargs="?", help="video file, folder of images, or image glob")
    parser.add_argument("--camera", type=int, metavar="INDEX", help="read a camera instead")
    parser.add_argument(
        "--bbox", type=parse_bbox, action="append", default=[], metavar="x,y,w,h",
        help="target box on the start frame (repeat for several targets)",
    )
    parser.add_argument("--select", action="store_true", help="draw the boxes on the start frame")
    parser.add_argument("--start-frame", type=int, default=0, metavar="N", help="lock on frame N")
    parser.add_argument("--profile", default="default", help="tracking profile (see below)")
    parser.add_argument("--fps", type=float, help="frame rate, overriding the container's")
    parser.add_argument("--csv", metavar="FILE", help="write one row per frame and target")
    parser.add_argument("--json", metavar="FILE", help="the same rows as JSON Lines")
    parser.add_argument("--out", metavar="FILE", help="annotated video (.mp4, .avi, .mkv, ...)")
    parser.add_argument("--show", action="store_true", help="show a live window (q quits)")
    parser.add_argument("--force", action="store_true", help="overwrite existing output files")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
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
    return parser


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
    boxes = [tuple(int(v) for v in roi) for roi in rois]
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


@dataclass
class TrackRun:
    """What following the targets through a source came to."""

    summaries: dict[int, TargetSummary] = field(default_factory=dict)
    updates: int = 0
    update_seconds: float = 0.0
    locked: bool = False
    interrupted: bool = False  # Ctrl-C

    @property
    def rate(self) -> float:
        """Frames per second of the update calls alone."""
        return self.updates / self.update_seconds if self.update_seconds > 0 else 0.0


def track_source(source: Iterable, start_frame: int, profile: str, dt: float,
                 pick_boxes: Callable[[object], list], rows: RowWriter,
                 video: Optional[VideoWriter] = None, show: bool = False,
                 progress=None) -> TrackRun:
    """Lock on frame `start_frame` with the boxes `pick_boxes(frame)` gives, follow the targets
    through the rest of the source, and write a row per frame and target. One box is followed by
    a Tracker, several by a MultiTracker. Ctrl-C ends the run with what was done."""
    import orvane  # noqa: PLC0415

    outcome = TrackRun()
    tracker = None
    multi = False
    try:
        for index, frame in enumerate(source):
            if progress is not None:
                progress.update(1)
            if index < start_frame:
                if video is not None:
                    video.write(frame)
                continue
            if tracker is None:
                boxes = pick_boxes(frame)
                multi = len(boxes) > 1
                tracker = orvane.MultiTracker(profile) if multi else orvane.Tracker(profile)
                try:
                    tracker.lock(frame, boxes if multi else boxes[0])
                except (ValueError, RuntimeError) as exc:
                    raise CliError(f"cannot lock on frame {index}: {exc}") from None
                outcome.locked = True
                for target_id in range(1, len(boxes) + 1):
                    outcome.summaries[target_id] = TargetSummary(target_id)
                if video is not None:
                    video.write(frame)
                continue
            started = time.perf_counter()
            result = tracker.update(frame, dt)
            outcome.update_seconds += time.perf_counter() - started
            outcome.updates += 1
            results = result if multi else [result]
            rows.write(index, results)
            for one in results:
                outcome.summaries[one.id].add(one)
            if video is not None or show:
                canvas = compose_hud(frame, results)
                if video is not None:
                    video.write(canvas)
                if show:
                    import cv2  # noqa: PLC0415

                    cv2.imshow("orvane-track", canvas)
                    if cv2.waitKey(1) & 0xFF == ord("q"):
                        break
    except KeyboardInterrupt:
        outcome.interrupted = True
    return outcome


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
    try:
        orvane.Tracker(args.profile)
    except ValueError as exc:
        raise CliError(str(exc)) from None
    for path in (args.csv, args.json, args.out):
        if path:
            check_output_path(path, args.force)
    if args.ui or args.select or args.show:
        from orvane_tools.ui.runner import page_wanted, run_page  # noqa: PLC0415

        if page_wanted(args, None if args.ui else _window_missing()):
            return run_page(args, wait_for_track=args.ui or args.select, usage_error=CliError)

    source = open_source(args.input, args.camera)
    fps = args.fps or source.fps or DEFAULT_FOLDER_FPS
    dt = -1.0 if source.kind == "camera" else 1.0 / fps

    rows = RowWriter(args.csv, args.json)
    video = VideoWriter(args.out, fps) if args.out else None
    progress = _progress(source.count, args.quiet)
    try:
        outcome = track_source(source, args.start_frame, args.profile, dt,
                               _select_boxes if args.select else lambda frame: list(args.bbox),
                               rows, video, args.show, progress)
    finally:
        if progress is not None:
            progress.close()
        rows.close()
        if video is not None:
            video.close()

    if not outcome.locked and not outcome.interrupted:
        raise CliError(f"the input has no frame {args.start_frame} to lock on")
    for target_id in sorted(outcome.summaries):
        print(outcome.summaries[target_id].line())
    print(f"processed {outcome.updates} frames at {outcome.rate:.1f} fps")
    if outcome.interrupted:
        print(f"orvane-track: interrupted after {outcome.updates} frames", file=sys.stderr)
        return 130
    return 0


def main(argv: Optional[Sequence[str]] = None) -> int:
    argv = list(sys.argv[1:] if argv is None else argv)
    if argv[:1] == ["batch"]:  # a video named batch is ./batch
        from orvane_tools import batch  # noqa: PLC0415

        return batch.main(argv[1:])
    args = build_parser().parse_args(argv)
    try:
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
