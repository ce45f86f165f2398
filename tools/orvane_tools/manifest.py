"""The manifest of a batch run: one tracking job a row, from CSV or JSON Lines.

A job has an input (video file, folder of images or image glob), one or more boxes on its
start frame, and optionally the start frame, the profile, the frame rate and the name its
outputs take. Relative inputs are relative to the manifest's folder. Every row is checked (its
profile too), and every output name is known, before any job runs; the inputs are opened by the
workers that run them, which may see other files than this machine.
"""

from __future__ import annotations

import csv
import json
import math
import os
import re
from dataclasses import dataclass
from typing import Any

from orvane_tools.profiles import DEFAULT_PROFILE

Box = tuple[int, int, int, int]
COLUMNS = ("input", "bbox", "start_frame", "profile", "fps", "name")
RESERVED_NAME = "summary"  # summary.csv is the run's


class ManifestError(Exception):
    """A manifest that cannot be run; the message names the row."""


@dataclass(frozen=True)
class JobRow:
    """One row of the manifest, checked."""

    line: int  # the manifest line the job came from
    input: str
    boxes: tuple[Box, ...]
    start_frame: int = 0
    profile: str = DEFAULT_PROFILE  # orvane-track's own default
    fps: float | None = None
    name: str = ""  # the stem of its output files

    def describe(self) -> dict[str, Any]:
        """What decides the job's outputs, to tell a finished job from a changed one."""
        return {"input": self.input, "boxes": [list(b) for b in self.boxes],
                "start_frame": self.start_frame, "profile": self.profile, "fps": self.fps}


def _box(value: Any, where: str) -> Box:
    if isinstance(value, str):
        parts: list[Any] = [p for p in re.split(r"[,\s]+", value.strip()) if p]
    else:
        parts = list(value) if isinstance(value, (list, tuple)) else [value]
    try:
        if len(parts) != 4:
            raise ValueError
        numbers = [float(p) for p in parts]
        if not all(n.is_integer() for n in numbers):
            raise ValueError
    except (TypeError, ValueError):
        raise ManifestError(f"{where}: malformed box {value!r}: expected x,y,w,h as four "
                            "integers") from None
    x, y, w, h = (int(n) for n in numbers)
    if w <= 0 or h <= 0:
        raise ManifestError(f"{where}: box {value!r}: width and height must be positive")
    return x, y, w, h


def _boxes(value: Any, where: str) -> tuple[Box, ...]:
    """One box or several: "x,y,w,h;x,y,w,h" in CSV, [x,y,w,h] or [[...], ...] in JSON."""
    if value is None or value == "" or value == []:
        raise ManifestError(f"{where}: no bbox")
    if isinstance(value, str):
        return tuple(_box(part, where) for part in value.split(";") if part.strip())
    if isinstance(value, (list, tuple)) and value and isinstance(value[0], (list, tuple, str)):
        return tuple(_box(part, where) for part in value)
    return (_box(value, where),)


def _optional_int(value: Any, where: str, what: str) -> int:
    if value is None or value == "":
        return 0
    try:
        number = float(value)
        if not number.is_integer() or number < 0:
            raise ValueError
    except (TypeError, ValueError):
        raise ManifestError(f"{where}: {what} must be a whole number >= 0, not {value!r}") from None
    return int(number)


def _optional_fps(value: Any, where: str) -> float | None:
    if value is None or value == "":
        return None
    try:
        fps = float(value)
        if not (fps > 0 and math.isfinite(fps)):
            raise ValueError
    except (TypeError, ValueError):
        raise ManifestError(f"{where}: fps must be a positive number, not {value!r}") from None
    return fps


def _rows(path: str) -> list[tuple[int, dict[str, Any]]]:
    """(line, fields) of every job row, from JSON Lines (.jsonl, .json, .ndjson) or CSV."""
    rows: list[tuple[int, dict[str, Any]]] = []
    with open(path, encoding="utf-8", newline="") as handle:
        if os.path.splitext(path)[1].lower() in (".jsonl", ".json", ".ndjson"):
            for line, text in enumerate(handle, start=1):
                if not text.strip():
                    continue
                try:
                    fields = json.loads(text)
                except json.JSONDecodeError as exc:
                    raise ManifestError(f"{path}:{line}: not JSON: {exc.msg}") from None
                if not isinstance(fields, dict):
                    raise ManifestError(f"{path}:{line}: expected an object per line")
                rows.append((line, fields))
            return rows
        reader = csv.DictReader(handle)
        if reader.fieldnames is None or "input" not in reader.fieldnames:
            raise ManifestError(f"{path}: the CSV header must name the columns, with at least "
                                f"input and bbox ({', '.join(COLUMNS)})")
        unknown = [c for c in reader.fieldnames if c not in COLUMNS and c != "bboxes"]
        if unknown:
            raise ManifestError(f"{path}:1: unknown field {unknown[0]!r} in the header (known: "
                                f"{', '.join(COLUMNS)})")
        for fields in reader:
            if any((v or "").strip() for v in fields.values() if isinstance(v, str)):
                rows.append((reader.line_num, fields))
    return rows


def _profile(value: Any, where: str, known: dict[str, bool]) -> str:
    """The row's profile, refused here when the tracker does not know it."""
    import orvane  # noqa: PLC0415

    profile = str(value or DEFAULT_PROFILE).strip()
    if profile not in known:
        try:
            orvane.Tracker(profile)
            known[profile] = True
        except ValueError as exc:
            known[profile] = False
            raise ManifestError(f"{where}: {exc}") from None
    if not known[profile]:
        raise ManifestError(f"{where}: unknown profile: {profile}")
    return profile


def default_name(input_path: str) -> str:
    """The output stem of an input: a file's stem, a folder's name, or a glob's folder."""
    text = input_path.rstrip("/\\")
    if any(ch in text for ch in "*?["):
        text = os.path.dirname(text.split("*")[0].split("?")[0].split("[")[0].rstrip("/\\")
                               + "/x")
    base = os.path.basename(text) or "input"
    stem = base if os.path.isdir(input_path) else os.path.splitext(base)[0] or base
    return re.sub(r"[^A-Za-z0-9._-]+", "_", stem).strip("._") or "input"


def read(path: str) -> list[JobRow]:
    """Every job of a manifest, checked; refuses two jobs that would write the same files."""
    if not os.path.isfile(path):
        raise ManifestError(f"no such manifest: {path}")
    folder = os.path.dirname(os.path.abspath(path))
    jobs: list[JobRow] = []
    profiles: dict[str, bool] = {}
    for line, fields in _rows(path):
        where = f"{path}:{line}"
        unknown = sorted(set(fields) - set(COLUMNS) - {"bboxes", None})
        if unknown:
            raise ManifestError(f"{where}: unknown field {unknown[0]!r} (known: "
                                f"{', '.join(COLUMNS)})")
        source = fields.get("input")
        if not isinstance(source, str) or not source.strip():
            raise ManifestError(f"{where}: no input")
        source = source.strip()
        resolved = source if os.path.isabs(source) else os.path.join(folder, source)
        boxes = _boxes(fields.get("bbox", fields.get("bboxes")), where)
        profile = _profile(fields.get("profile"), where, profiles)
        name = (fields.get("name") or "").strip()
        if name and (re.search(r"[^A-Za-z0-9._-]", name) or name.startswith(".")):
            raise ManifestError(f"{where}: name {name!r} may hold only letters, digits, '.', "
                                "'_' and '-', and not start with '.'")
        jobs.append(JobRow(line, os.path.normpath(resolved), boxes,
                            _optional_int(fields.get("start_frame"), where, "start_frame"),
                            profile, _optional_fps(fields.get("fps"), where),
                            name or default_name(source)))
    if not jobs:
        raise ManifestError(f"{path}: no job")
    seen: dict[str, int] = {}
    for job in jobs:
        if job.name == RESERVED_NAME:
            raise ManifestError(f"{path}:{job.line}: the name {RESERVED_NAME!r} is the run's "
                                "own summary; give the job another name")
        if job.name in seen:
            raise ManifestError(f"{path}:{job.line}: its outputs would be named {job.name!r}, "
                                f"like those of line {seen[job.name]}; give one of them a "
                                "name column")
        seen[job.name] = job.line
    return jobs
