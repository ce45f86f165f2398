"""orvane-track batch: many tracking jobs from a manifest, on local processes or a Dask cluster.

Each job is one input followed from its start frame, on one worker, frames in order; jobs are
independent. A job writes the rows a single `orvane-track INPUT --csv/--json` run writes, to
DIR/NAME.csv and/or DIR/NAME.jsonl, under a temporary name renamed once the job is complete, then
a record of what it did in DIR/.batch/NAME.json, which `--resume` reads to skip it. The run ends
with DIR/summary.csv: one row per job and target.

Workers are kept busy: the longest jobs (by the frame count of the container) are handed out
first, and each job decodes its frames on a thread of its own, a few frames ahead of tracking.
"""

from __future__ import annotations

import argparse
import csv
import io
import itertools
import json
import os
import socket
import sys
import tempfile
import time
import uuid
from dataclasses import dataclass, field
from typing import Any, Optional, Sequence

from orvane_tools import console, executor, manifest, sources, tracking
from orvane_tools.outputs import OutputError, check_folder_writable
from orvane_tools.readahead import ReadAhead
from orvane_tools.sources import SourceError

EXTENSIONS = {"csv": ".csv", "json": ".jsonl"}
RECORDS = ".batch"  # the per-job records, beside the outputs
PART = ".part"  # the suffix of an output still being written
_UMASK = os.umask(0)
os.umask(_UMASK)
SUMMARY_FIELDS = ("line", "name", "input", "target", "status", "frames", "confirmed",
                  "tentative", "lost", "suppressed", "mean_speed", "fps", "seconds", "error",
                  "input_frames", "expected_frames")

# The manifests of the help, as they stand: a test reads them back.
MANIFEST_CSV = """\
input,bbox,start_frame,profile,fps,name
clips/gull.mp4,"412,230,18,12",0,birds,,
clips/pair.mp4,"412,230,18,12;640,200,20,14",,,,
frames/run1/*.jpg,"100,80,12,10",,,25,run1
"""
MANIFEST_JSONL = """\
{"input": "clips/gull.mp4", "bbox": [412, 230, 18, 12], "profile": "birds"}
{"input": "clips/pair.mp4", "bbox": [[412, 230, 18, 12], [640, 200, 20, 14]]}
"""

DESCRIPTION = (
    "Run the tracking jobs of a manifest (CSV or JSON Lines), each into its own files under "
    "--out-dir, with a summary of every job and target."
)

MANIFEST_HELP = (
    "One job a row: input (a video file, a folder or glob of images; relative to the "
    "manifest's folder), bbox (one or more boxes x,y,w,h on the start frame, ';' between them "
    "in CSV, quoted), and optionally start_frame, profile, fps and name (the stem of its "
    "outputs). Every row is checked before any job runs; an input is decoded only by the "
    "worker that runs its job (this process reads a video's frame count, to run the longest "
    "jobs first)."
)


def _indented(text: str) -> str:
    return "".join(f"  {line}\n" for line in text.splitlines())


def epilog() -> str:
    return (
        "manifest (CSV with a header):\n" + _indented(MANIFEST_CSV) + "\nor JSON Lines:\n"
        + _indented(MANIFEST_JSONL) + "\n" + console.wrapped("", MANIFEST_HELP, 0) + "\n\n"
        + EXAMPLES + "\n" + EXIT_CODES
    )


EXAMPLES = """\
examples:
  orvane-track batch jobs.csv --out-dir tracks
  orvane-track batch jobs.jsonl --out-dir tracks --format csv,json --workers 8
  orvane-track batch jobs.csv --out-dir tracks --local-cluster
  orvane-track batch jobs.csv --out-dir /shared/out --scheduler tcp://head:8786
  orvane-track batch jobs.csv --out-dir tracks --resume

Inputs and the output folder are paths as the workers see them: on a cluster,
shared storage.
"""

EXIT_CODES = """\
exit codes:
  0    every job done, or skipped as complete from an earlier run
  1    a job failed (summary.csv says which and why), or an unexpected failure
  2    bad usage, a manifest or --out-dir that cannot be used, or no scheduler
       answered: nothing ran and no file is left
  130  interrupted (Ctrl-C); 143 after SIGTERM, 129 after SIGHUP: the running
       jobs are cancelled, the complete outputs kept and summary.csv written
"""


def build_parser() -> argparse.ArgumentParser:
    parser = console.Parser(
        prog="orvane-track batch",
        description=console.wrapped("", DESCRIPTION, 0), epilog=epilog(),
        formatter_class=console.HelpFormatter)
    parser.add_argument("manifest", help="CSV with a header, or JSON Lines (.jsonl)")
    parser.add_argument("--out-dir", required=True, metavar="DIR",
                        help="folder of the outputs (made when missing)")
    parser.add_argument("--format", default="csv", metavar="csv,json",
                        help="what each job writes: csv, json (JSON Lines) or both (default csv)")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, metavar="N",
                       help="local worker processes (default: every core); with "
                       "--local-cluster, its worker count")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running Dask scheduler, e.g. tcp://host:8786")
    parser.add_argument("--local-cluster", action="store_true",
                        help="start a Dask LocalCluster for the run (not with --scheduler)")
    parser.add_argument("--scheduler-timeout", type=float, metavar="SECONDS",
                        default=executor.DEFAULT_SCHEDULER_TIMEOUT,
                        help="how long --scheduler waits for the scheduler to answer (default "
                        f"{executor.DEFAULT_SCHEDULER_TIMEOUT:g})")
    parser.add_argument("--resume", action="store_true",
                        help="skip the jobs whose outputs are complete")
    parser.add_argument("--force", action="store_true",
                        help="overwrite the outputs of jobs that are not skipped")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    return parser


@dataclass(frozen=True)
class Task:
    """A job as a worker gets it."""

    row: manifest.JobRow
    out_dir: str
    formats: tuple[str, ...]

    def output(self, kind: str) -> str:
        return os.path.join(self.out_dir, self.row.name + EXTENSIONS[kind])

    @property
    def record(self) -> str:
        return os.path.join(self.out_dir, RECORDS, self.row.name + ".json")

    def identity(self) -> dict[str, Any]:
        return {"job": self.row.describe(), "formats": list(self.formats)}


@dataclass
class Report:
    """What a job came to; `targets` holds one summary row per target."""

    status: str  # "ok", "failed", "skipped" (complete from an earlier run) or "cancelled"
    frames: int = 0
    seconds: float = 0.0
    fps: float = 0.0
    error: str = ""
    targets: list[dict[str, Any]] = field(default_factory=list)
    input_frames: Optional[int] = None  # frames read from the input
    expected_frames: Optional[int] = None  # what a video's container lists, when it says
    note: str = ""  # for the user, beside the status (an input that ended early)
    began: float = 0.0  # when the job started on its worker (time.time())
    worker: str = ""  # host:process of the worker that ran it


def _one_line(error: BaseException) -> str:
    text = str(error).strip().splitlines()
    return text[-1] if text else type(error).__name__


def _replace_atomically(path: str, text: str) -> None:
    folder = os.path.dirname(path)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".", suffix=PART)
    try:
        os.fchmod(handle, 0o666 & ~_UMASK)  # as an ordinary new file, not mkstemp's 0600
        with os.fdopen(handle, "w", encoding="utf-8", newline="") as out:
            out.write(text)
        os.replace(temporary, path)
    except BaseException:
        _remove(temporary)
        raise


def _remove(path: str) -> None:
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def _target_rows(report: tracking.Report) -> list[dict[str, Any]]:
    # the mean speed as the single run prints it
    return [{"target": t.target_id, "confirmed": t.confirmed, "tentative": t.tentative,
             "lost": t.lost, "suppressed": t.suppressed,
             "mean_speed": float(f"{t.mean_speed():.1f}")}
            for _, t in sorted(report.targets.items())]


def frames_to_track(task: Task) -> int | None:
    """The job's length in frames as its input's container or file list gives it; None when
    unknown."""
    row = task.row
    files = sources.input_files(row.input)
    if len(files) == 1 and not files[0].lower().endswith(sources.IMAGE_EXTENSIONS):
        import cv2  # noqa: PLC0415

        capture = cv2.VideoCapture(files[0], cv2.CAP_ANY, [cv2.CAP_PROP_N_THREADS, 1])
        try:
            count = int(capture.get(cv2.CAP_PROP_FRAME_COUNT)) if capture.isOpened() else 0
        finally:
            capture.release()
    else:
        count = len(files)
    return count - row.start_frame if count > 0 else None


def run_task(task: Task) -> Report:
    """Run the job as the single-run command does, into temporary files; rename them and write
    its record once complete. A failure is reported, not raised: the run goes on with the others.
    """
    row = task.row
    token = f".{os.getpid()}.{uuid.uuid4().hex[:8]}{PART}"
    temporary = {kind: os.path.join(task.out_dir, "." + row.name + EXTENSIONS[kind] + token)
                 for kind in task.formats}
    job = tracking.Job(input=row.input, boxes=row.boxes, profile=row.profile, fps=row.fps,
                       start_frame=row.start_frame, csv=temporary.get("csv"),
                       json=temporary.get("json"), decode_threads=1)
    worker = f"{socket.gethostname()}:{os.getpid()}"
    began, started = time.time(), time.perf_counter()
    ahead: ReadAhead | None = None
    try:
        with console.quiet_native_logs(False):
            opened = tracking.start(job)
            ahead = ReadAhead(iter(opened.source))
            source = opened.source
            opened.source = sources.FrameSource(source.kind, source.name, source.fps,
                                                source.count, ahead)
            done = tracking.run(job, opened=opened)
        if done.interrupt is not None:  # a stop reached this worker: the job is not complete
            raise done.interrupt
        for kind, path in temporary.items():
            os.replace(path, task.output(kind))
        report = Report("ok", done.frames, time.perf_counter() - started,
                        float(f"{done.update_rate:.1f}"), targets=_target_rows(done),
                        input_frames=done.frames_read, expected_frames=done.frames_expected,
                        note=console.ended_early(done) or "", began=began, worker=worker)
        os.makedirs(os.path.dirname(task.record), exist_ok=True)
        _replace_atomically(task.record, json.dumps(
            {**task.identity(), "frames": report.frames, "seconds": report.seconds,
             "fps": report.fps, "targets": report.targets, "input_frames": report.input_frames,
             "expected_frames": report.expected_frames, "note": report.note, "began": began,
             "worker": worker}))
        return report
    except (console.UsageError, SourceError, OutputError, OSError, ValueError,
            RuntimeError) as exc:
        return Report("failed", seconds=time.perf_counter() - started, error=_one_line(exc),
                      began=began, worker=worker)
    finally:
        if ahead is not None:
            ahead.close()
        for path in temporary.values():
            _remove(path)


def complete(task: Task) -> Report | None:
    """The report of an earlier run of exactly this job whose outputs are all there; else None."""
    try:
        with open(task.record, encoding="utf-8") as handle:
            record = json.load(handle)
    except (OSError, ValueError):
        return None
    if {k: record.get(k) for k in ("job", "formats")} != json.loads(json.dumps(task.identity())):
        return None
    if not all(os.path.isfile(task.output(kind)) for kind in task.formats):
        return None
    return Report("skipped", int(record.get("frames", 0)), float(record.get("seconds", 0.0)),
                  float(record.get("fps", 0.0)), targets=list(record.get("targets", [])),
                  input_frames=record.get("input_frames"),
                  expected_frames=record.get("expected_frames"), note=record.get("note", ""))


def _sweep(out_dir: str) -> None:
    """Remove the partial outputs a stopped run left."""
    for folder in (out_dir, os.path.join(out_dir, RECORDS)):
        if os.path.isdir(folder):
            for name in os.listdir(folder):
                if name.startswith(".") and name.endswith(PART):
                    _remove(os.path.join(folder, name))


def summary_rows(tasks: Sequence[Task], reports: dict[int, Report]) -> list[dict[str, Any]]:
    rows = []
    for index, task in enumerate(tasks):
        report = reports.get(index, Report("cancelled"))
        base = {"line": task.row.line, "name": task.row.name, "input": task.row.input,
                "status": report.status, "frames": report.frames,
                "fps": f"{report.fps:.1f}", "seconds": f"{report.seconds:.2f}",
                "error": report.error, "input_frames": report.input_frames,
                "expected_frames": report.expected_frames}
        if report.targets:
            rows += [{**base, **target} for target in report.targets]
        else:
            rows.append({**base, "target": ""})
    return rows


def usage(reports: Sequence[Report], began: float, ended: float, workers: int) -> str:
    """How busy the run kept its workers: the worker-seconds in jobs over those available from
    the start to the last job's end, and how long the workers took to begin their first job."""
    ran = [r for r in reports if r.worker]
    if not ran:
        return ""
    count = max(workers, len({r.worker for r in ran}))
    span = max(ended - began, 1e-9)
    busy = sum(r.seconds for r in ran) / (count * span)
    first: dict[str, float] = {}
    for r in ran:
        first[r.worker] = min(first.get(r.worker, r.began), r.began)
    waits = sorted(t - began for t in first.values())
    return (f"workers busy {busy:.0%} of {count} x {span:.1f} s; first jobs began after "
            f"{waits[0]:.1f}-{waits[-1]:.1f} s")


def write_summary(path: str, rows: list[dict[str, Any]]) -> None:
    text = io.StringIO()
    writer = csv.DictWriter(text, fieldnames=SUMMARY_FIELDS, restval="")
    writer.writeheader()
    writer.writerows(rows)
    _replace_atomically(path, text.getvalue())


def prepare(args: argparse.Namespace) -> tuple[list[Task], dict[int, Report]]:
    """The run's tasks and the reports of those already complete; refuses before any work."""
    formats = tuple(dict.fromkeys(f.strip() for f in args.format.split(",") if f.strip()))
    unknown = [f for f in formats if f not in EXTENSIONS]
    if not formats or unknown:
        raise manifest.ManifestError(f"--format takes csv, json or csv,json, not {args.format!r}")
    if args.workers is not None and args.workers < 1:
        raise manifest.ManifestError("--workers must be at least 1")
    rows = manifest.read(args.manifest)
    out_dir = os.path.abspath(args.out_dir)
    if os.path.exists(out_dir) and not os.path.isdir(out_dir):
        raise OutputError(f"--out-dir is not a folder: {out_dir}")
    check_folder_writable(out_dir, f"--out-dir {out_dir}")
    tasks = [Task(row, out_dir, formats) for row in rows]
    done: dict[int, Report] = {}
    for index, task in enumerate(tasks):
        if args.resume and (report := complete(task)) is not None:
            done[index] = report
            continue
        for kind in formats:
            if os.path.exists(task.output(kind)) and not args.force:
                raise OutputError(f"refusing to overwrite {task.output(kind)} (use --force, or "
                                  "--resume to skip complete jobs)")
    if os.path.exists(os.path.join(out_dir, "summary.csv")) and not (args.force or args.resume):
        raise OutputError(f"refusing to overwrite {os.path.join(out_dir, 'summary.csv')} "
                          "(use --force or --resume)")
    return tasks, done


def _remove_empty(folders: Sequence[str]) -> None:
    for folder in folders:
        try:
            os.rmdir(folder)
        except OSError:  # not empty, or not there
            pass


def run(args: argparse.Namespace) -> int:
    tasks, reports = prepare(args)
    out_dir = tasks[0].out_dir
    records = os.path.join(out_dir, RECORDS)
    made = [f for f in (records, out_dir) if not os.path.isdir(f)]
    os.makedirs(records, exist_ok=True)
    _sweep(out_dir)
    todo = [i for i in range(len(tasks)) if i not in reports]
    progress = console.progress(len(tasks), args.quiet, "job")
    if progress is not None:
        progress.update(len(reports))
    started, began = time.perf_counter(), time.time()
    frames = 0
    interrupted: Optional[KeyboardInterrupt] = None
    outcomes = None
    try:
        if args.scheduler is not None:
            print(f"orvane-track batch: connecting to the Dask scheduler at {args.scheduler} "
                  f"(waiting up to {args.scheduler_timeout:g} s, --scheduler-timeout)",
                  file=sys.stderr, flush=True)
        # Every job in a worker process, one worker too, so that a job that kills its process
        # (a crash in a decoder or the engine) fails alone and the summary is still written.
        outcomes = executor.run_all(run_task, [tasks[i] for i in todo], args.workers,
                                    scheduler=args.scheduler, local_cluster=args.local_cluster,
                                    timeout=args.scheduler_timeout, cost=frames_to_track,
                                    isolated=True)
        try:
            first = next(outcomes, None)
        except executor.ClusterError:
            _remove_empty(made)  # nothing ran
            raise
        for outcome in itertools.chain([] if first is None else [first], outcomes):
            index = todo[outcome.index]
            if outcome.error is not None:  # the worker itself failed, not the job
                report = Report("failed", error=_one_line(outcome.error))
            else:
                report = outcome.result
            reports[index] = report
            frames += report.frames
            if progress is not None:
                rate = frames / max(time.perf_counter() - started, 1e-9)
                progress.set_postfix_str(f"{rate:.0f} frames/s", refresh=False)
                progress.update(1)
            elif not args.quiet:
                print(f"[{len(reports)}/{len(tasks)}] {tasks[index].row.name}: {report.status}"
                      + (f" ({report.error or report.note})" if report.error or report.note
                         else ""), file=sys.stderr)
            if report.note and (progress is not None or args.quiet):
                line = f"orvane-track batch: warning: {tasks[index].row.name}: {report.note}"
                if progress is not None:
                    progress.write(line, file=sys.stderr)
                else:
                    print(line, file=sys.stderr)
    except KeyboardInterrupt as interrupt:
        interrupted = interrupt
    finally:
        ended = time.time()
        with console.held_signals():  # a second signal does not leave partial files
            if outcomes is not None:
                outcomes.close()  # the workers stopped before their partial files are swept
            if progress is not None:
                progress.close()
            _sweep(out_dir)
    if interrupted is not None:
        # A worker may have completed its job while the run stopped (a remote one finishes the
        # job it is in): its files are there, and the summary says so.
        for index in todo:
            if index not in reports and (finished := complete(tasks[index])) is not None:
                if os.path.getmtime(tasks[index].record) >= began:  # not from an earlier run
                    finished.status = "ok"
                    frames += finished.frames
                reports[index] = finished
    with console.held_signals():
        write_summary(os.path.join(out_dir, "summary.csv"), summary_rows(tasks, reports))
    seconds = time.perf_counter() - started
    failed = sum(1 for r in reports.values() if r.status == "failed")
    skipped = sum(1 for r in reports.values() if r.status == "skipped")
    print(f"{len(reports) - failed - skipped} jobs done, {failed} failed, {skipped} skipped as "
          f"complete, {len(tasks) - len(reports)} not run; {frames} frames in {seconds:.1f} s "
          f"({frames / seconds if seconds > 0 else 0.0:.0f} frames/s)")
    short = [r for r in reports.values() if r.note]
    if short:
        print(f"{len(short)} {'input' if len(short) == 1 else 'inputs'} ended early (compare "
              "input_frames with expected_frames in the summary)")
    workers = 0 if args.scheduler else min(args.workers or executor.default_workers(), len(todo))
    line = usage([reports[i] for i in todo if i in reports], began, ended, workers)
    if line:
        print(line)
    print(f"summary: {os.path.join(out_dir, 'summary.csv')}")
    if interrupted is not None:
        print(f"orvane-track batch: {console.stopped_by(interrupted)}; pending jobs cancelled",
              file=sys.stderr)
        return console.exit_code(interrupted)
    return 1 if failed else 0


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.scheduler is not None and args.local_cluster:
        parser.error("--local-cluster starts a cluster of its own: give it or --scheduler, "
                     "not both")
    if not args.scheduler_timeout > 0:
        parser.error("--scheduler-timeout must be a positive number of seconds")
    try:
        with console.stop_on_signals():
            return run(args)
    except (manifest.ManifestError, OutputError, executor.ClusterError) as exc:
        print(f"orvane-track batch: error: {exc}", file=sys.stderr)
        return 2
    except KeyboardInterrupt as interrupt:
        print(f"orvane-track batch: {console.stopped_by(interrupt)}", file=sys.stderr)
        return console.exit_code(interrupt)
    except Exception as exc:  # noqa: BLE001 - a command reports, it does not dump a traceback
        print(f"orvane-track batch: error: {exc}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
