"""Every estimate of every profile on every sequence, dumped exactly, and two dumps compared.

A change that should not alter results (a faster transform, a buffer reused instead of copied)
is checked by dumping before and after and comparing the two files:

    python bench/dump_estimates.py dump before.txt --module /tmp/orvane-before
    python bench/dump_estimates.py dump after.txt
    python bench/dump_estimates.py compare before.txt after.txt

`dump` runs `Tracker` in every profile (one per target) on every sequence, and `MultiTracker` in
every profile on sequences with two or more targets, with dt = 1/fps, and writes one line per
frame and target holding every `TrackResult` field; floats are written as exact hexadecimal, so
equal lines mean bit-identical results. The sequences are the generated standard suite, the
recorded sequences under ../shared/data/real and, with `--sky` and `--sky-extra`, the sky clips
under ../shared/data/sky and ../shared/data/sky-extra. The module under test is the `orvane`
that Python imports, or the one in the folder given by `--module` (put first on the import
path); the dump's header names its file.
Sequences run in parallel processes (`--jobs`); the file is written in a fixed order.

`score` gives the mean success AUC and state accuracy of every profile on each suite from a dump
(and with a second dump, both and their difference): the check when a change alters last bits.

`compare` prints, for every run whose lines differ, the first differing frame, target and field
with both values and the number of differing lines, and exits 1 when anything differs (2 when
the two dumps did not cover the same runs).
"""

from __future__ import annotations

import argparse
import concurrent.futures
import math
import re
import sys
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
DATA = ROOT.parent / "shared" / "data"
# A module lists its profiles (TrackerConfig.profiles()) and its result fields
# (TrackResult._fields); these are the lists of the modules from before it did, so that their
# dumps still come out as they did.
LEGACY_PROFILES = ("default", "correlation", "adaptive", "fast-sky", "birds", "missile", "sky")

LEGACY_FIELDS = (
    "frame", "id", "state", "lost", "reason", "cx", "cy", "bbox_x", "bbox_y", "bbox_w", "bbox_h",
    "hits", "misses", "speed", "target_score", "target_candidate_score", "confidence",
    "anchor_appearance", "geometry_confidence", "suppressed", "suppressed_by_id", "interacting",
    "model_learning_suppressed", "geometry_update_suppressed", "geometry_ownership_constrained",
    "prediction_only",
)


def _text(value) -> str:
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, float):
        return value.hex()
    if isinstance(value, str):
        return value.replace("\t", " ").replace("\n", " ") or "-"
    return str(value)


def _profiles(orvane) -> list[str]:
    """Each profile group's own name."""
    listed = getattr(orvane.TrackerConfig, "profiles", None)
    return [group[0] for group in listed()] if listed else list(LEGACY_PROFILES)


def _fields(orvane) -> tuple[str, ...]:
    """The TrackResult fields in dump order (`center`, `bbox` and `target_id` repeat others)."""
    return tuple(getattr(orvane.TrackResult, "_fields", LEGACY_FIELDS))


def _row(result, fields) -> str:
    return "\t".join(_text(getattr(result, name, None)) for name in fields)


# --------------------------------------------------------------------------------------------
# Sequences: (suite, name) -> a Sequence of bench.eval.sequences


def _sky_clip(folder: Path, max_frames: int | None):
    import cv2

    from bench.eval.sequences import Sequence, read_groundtruth

    truth = read_groundtruth(folder / "groundtruth.txt")
    present = np.all(np.isfinite(truth), axis=1) & (truth[:, 2] > 0) & (truth[:, 3] > 0)
    first = int(np.flatnonzero(present)[0])
    truth = truth[first:]
    if max_frames:
        truth = truth[:max_frames]
    capture = cv2.VideoCapture(str(folder / "source.mp4"))
    fps = capture.get(cv2.CAP_PROP_FPS) or 30.0
    width = int(capture.get(cv2.CAP_PROP_FRAME_WIDTH))
    height = int(capture.get(cv2.CAP_PROP_FRAME_HEIGHT))
    capture.release()

    def frames():
        video = cv2.VideoCapture(str(folder / "source.mp4"))
        try:
            index = 0
            while index < first + len(truth):
                ok, image = video.read()
                if not ok:
                    return
                if index >= first:
                    yield np.ascontiguousarray(image)
                index += 1
        finally:
            video.release()

    return Sequence(name=folder.name, suite="sky", fps=float(fps), width=width, height=height,
                    color=True, target_names=("target",), boxes=truth[:, None, :],
                    present=present[first:first + len(truth)][:, None], frames=frames)


def _load(suite: str, name: str, max_frames: int | None):
    from bench.eval import sequences

    if suite == "synthetic":
        sequence = sequences.synthetic(name)
    elif suite == "real":
        sequence = sequences.real(DATA / "real" / name)
    else:
        return _sky_clip(DATA / suite / name, max_frames)
    if max_frames and sequence.num_frames > max_frames:
        sequence.boxes = sequence.boxes[:max_frames]
        sequence.present = sequence.present[:max_frames]
    return sequence


def _sequence_list(args) -> list[tuple[str, str]]:
    from bench.eval.sequences import real_folders
    from orvane_tools import scenes

    chosen = set(args.sequences.split(",")) if args.sequences else None
    listed: list[tuple[str, str]] = []
    if not args.no_synthetic:
        listed += [("synthetic", name) for name in scenes.STANDARD_SUITE]
    if not args.no_real:
        listed += [("real", p.name) for p in real_folders(DATA / "real")]
    for suite in [s for s, wanted in (("sky", args.sky), ("sky-extra", args.sky_extra)) if wanted]:
        folder = DATA / suite
        listed += [(suite, p.name) for p in sorted(folder.iterdir())
                   if (p / "source.mp4").is_file() and (p / "groundtruth.txt").is_file()]
    return [s for s in listed if chosen is None or s[1] in chosen]


# --------------------------------------------------------------------------------------------
# One sequence, every run


def _dump_sequence(job) -> tuple[str, list[str]]:
    suite, name, profiles, module, max_frames = job
    if module:
        sys.path.insert(0, module)
    import orvane

    fields = _fields(orvane)
    sequence = _load(suite, name, max_frames)
    dt = 1.0 / sequence.fps
    seeds = sequence.initial_boxes()
    runs: dict[str, tuple[object, bool]] = {}
    for profile in profiles:
        for target, box in enumerate(seeds):
            runs[f"{profile}/t{target}"] = (orvane.Tracker(profile), False)
        if len(seeds) > 1:
            runs[f"{profile}/multi"] = (orvane.MultiTracker(profile), True)
    lines: dict[str, list[str]] = {key: [] for key in runs}
    frames = sequence.frames()
    first = next(frames)
    for key, (tracker, multi) in runs.items():
        if multi:
            tracker.lock(first, seeds)
        else:
            tracker.lock(first, seeds[int(key.rsplit("/t", 1)[1])])
    for index, frame in enumerate(frames, start=1):
        if index >= sequence.num_frames:
            break
        for key, (tracker, multi) in runs.items():
            results = tracker.update(frame, dt) if multi else [tracker.update(frame, dt)]
            lines[key] += [f"{index}\t{k}\t{_row(r, fields)}" for k, r in enumerate(results)]
    out = []
    for key, rows in lines.items():
        out.append(f"# run {suite}/{name}/{key}")
        out += rows
    return f"{suite}/{name}", out


def _known_profiles(requested: list[str], module: str | None) -> list[str]:
    if module:
        sys.path.insert(0, module)
    import orvane

    known = []
    for profile in requested:
        try:
            orvane.Tracker(profile)
        except (ValueError, RuntimeError):
            continue
        known.append(profile)
    return known


def dump(args) -> int:
    if args.module:
        sys.path.insert(0, args.module)
    import orvane

    requested = args.profiles.split(",") if args.profiles else _profiles(orvane)
    profiles = _known_profiles(requested, args.module)
    chosen = _sequence_list(args)
    jobs = [(suite, name, profiles, args.module, args.frames) for suite, name in chosen]
    header = [f"# module {orvane.__file__}", f"# profiles {','.join(profiles)}",
              "# fields index\ttarget\t" + "\t".join(_fields(orvane))]
    results: dict[str, list[str]] = {}
    with concurrent.futures.ProcessPoolExecutor(max_workers=args.jobs) as pool:
        for key, lines in pool.map(_dump_sequence, jobs):
            results[key] = lines
            print(f"{key}: {sum(1 for line in lines if not line.startswith('#'))} rows",
                  file=sys.stderr)
    with open(args.out, "w") as out:
        out.write("\n".join(header) + "\n")
        for suite, name in chosen:
            out.write("\n".join(results[f"{suite}/{name}"]) + "\n")
    return 0


# --------------------------------------------------------------------------------------------
# Comparison


def _read(path: str) -> tuple[dict[str, list[str]], list[str]]:
    runs: dict[str, list[str]] = {}
    fields: list[str] = []
    current: list[str] | None = None
    for line in Path(path).read_text().splitlines():
        if line.startswith("# run "):
            current = runs.setdefault(line[len("# run "):], [])
        elif line.startswith("# fields "):
            fields = line[len("# fields "):].split("\t")
        elif line.startswith("#") or current is None:
            continue
        else:
            current.append(line)
    return runs, fields


def _value(text: str) -> float | None:
    if re.fullmatch(r"-?0x[0-9a-f.p+-]+|-?inf|nan", text):
        return float.fromhex(text) if text.startswith(("0x", "-0x")) else float(text)
    return None


def _reordered(runs: dict[str, list[str]], fields: list[str], into: list[str]):
    """The rows of one dump with their cells in another dump's field order."""
    where = [fields.index(f) if f in fields else None for f in into]
    out: dict[str, list[str]] = {}
    for key, rows in runs.items():
        out[key] = []
        for row in rows:
            cells = row.split("\t")
            out[key].append("\t".join("?" if i is None else cells[i] for i in where))
    return out


def compare(args) -> int:
    a, fields = _read(args.a)
    b, fields_b = _read(args.b)
    if fields_b != fields:
        b = _reordered(b, fields_b, fields)
    missing = sorted(set(a) ^ set(b))
    for key in missing:
        print(f"only in {'first' if key in a else 'second'}: {key}")
    differing = 0
    worst: dict[str, float] = {}
    for key in (k for k in a if k in b):
        rows_a, rows_b = a[key], b[key]
        bad = [i for i in range(max(len(rows_a), len(rows_b)))
               if i >= len(rows_a) or i >= len(rows_b) or rows_a[i] != rows_b[i]]
        if not bad:
            continue
        differing += 1
        i = bad[0]
        if i >= len(rows_a) or i >= len(rows_b):
            print(f"{key}: {len(rows_a)} rows against {len(rows_b)}")
            continue
        cells_a, cells_b = rows_a[i].split("\t"), rows_b[i].split("\t")
        for field, va, vb in zip(fields, cells_a, cells_b):
            if va != vb:
                fa, fb = _value(va), _value(vb)
                shown = f"{fa!r} / {fb!r}" if fa is not None and fb is not None else f"{va} / {vb}"
                print(f"{key}: first difference at frame {cells_a[0]} target {cells_a[1]} "
                      f"field {field}: {shown}; {len(bad)} of {len(rows_a)} rows differ")
                break
        for ra, rb in zip(rows_a, rows_b):
            for field, va, vb in zip(fields, ra.split("\t"), rb.split("\t")):
                fa, fb = _value(va), _value(vb)
                if fa is not None and fb is not None and math.isfinite(fa) and math.isfinite(fb):
                    worst[field] = max(worst.get(field, 0.0), abs(fa - fb))
    common = len([k for k in a if k in b])
    print(f"{common - differing} of {common} runs identical")
    if worst and differing:
        print("largest difference per field: " + ", ".join(
            f"{f} {v:.3g}" for f, v in sorted(worst.items()) if v > 0))
    if missing:
        return 2
    return 1 if differing else 0


# --------------------------------------------------------------------------------------------
# Accuracy


def _scores(path: str) -> dict[tuple[str, str], list[tuple[float, float]]]:
    """(suite, run kind) -> one (success AUC, state accuracy) per target track of the dump."""
    from bench.eval import metrics

    runs, fields = _read(path)
    column = {name: i for i, name in enumerate(fields)}
    truths: dict[str, object] = {}
    out: dict[tuple[str, str], list[tuple[float, float]]] = {}
    for key, rows in runs.items():
        suite, name, profile, which = key.split("/")
        if name not in truths:
            truths[name] = _load(suite, name, None)
        sequence = truths[name]
        cells = [row.split("\t") for row in rows]
        targets = sorted({int(c[column["target"]]) for c in cells})
        for target in targets:
            k = int(which[1:]) if which.startswith("t") else target
            n = sequence.num_frames
            pred = np.full((n, 4), np.nan)
            for c in cells:
                if int(c[column["target"]]) != target:
                    continue
                i = int(c[column["index"]])
                if i < n and c[column["lost"]] == "0":
                    pred[i] = [float.fromhex(c[column[f]]) for f in ("bbox_x", "bbox_y", "bbox_w",
                                                                      "bbox_h")]
            truth = sequence.boxes[1:, k]
            present = sequence.present[1:, k]
            scores = metrics.score_track(pred[1:], truth, present)
            kind = profile + ("/multi" if which == "multi" else "")
            out.setdefault((suite, kind), []).append((scores.auc, scores.state_accuracy))
    return out


def score(args) -> int:
    a = _scores(args.a)
    b = _scores(args.b) if args.b else None
    print(f"{'suite':10} {'run':20} {'tracks':>6} {'AUC':>7} {'state':>7}" +
          (f" {'AUC 2':>7} {'state 2':>7} {'dAUC':>8} {'dstate':>8}" if b else ""))
    worst = 0.0
    for key in sorted(a):
        auc = float(np.nanmean([v[0] for v in a[key]]))
        state = float(np.nanmean([v[1] for v in a[key]]))
        line = f"{key[0]:10} {key[1]:20} {len(a[key]):6d} {auc:7.4f} {state:7.4f}"
        if b and key in b:
            auc2 = float(np.nanmean([v[0] for v in b[key]]))
            state2 = float(np.nanmean([v[1] for v in b[key]]))
            line += f" {auc2:7.4f} {state2:7.4f} {auc2 - auc:+8.4f} {state2 - state:+8.4f}"
            worst = max(worst, abs(auc2 - auc), abs(state2 - state))
        print(line)
    if b:
        print(f"largest change of a mean: {worst:.4f}")
    return 0


def main(argv: list[str] | None = None) -> int:
    sys.path.insert(0, str(ROOT))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    d = commands.add_parser("dump", help="track every sequence in every profile; write the dump")
    d.add_argument("out")
    d.add_argument("--module", help="folder holding the orvane module to test (first on the path)")
    d.add_argument("--profiles",
                   help="comma-separated profiles; ones the module does not know are skipped "
                        "(default: every profile group the module lists)")
    d.add_argument("--sequences", help="comma-separated sequence names (default: all)")
    d.add_argument("--no-synthetic", action="store_true", help="leave out the generated suite")
    d.add_argument("--no-real", action="store_true", help="leave out ../shared/data/real")
    d.add_argument("--sky", action="store_true", help="add the clips under ../shared/data/sky")
    d.add_argument("--sky-extra", action="store_true",
                   help="add the clips under ../shared/data/sky-extra")
    d.add_argument("--frames", type=int, help="at most this many frames of each sequence")
    d.add_argument("--jobs", type=int, default=4, help="sequences tracked in parallel")
    c = commands.add_parser("compare", help="the first difference between two dumps")
    c.add_argument("a")
    c.add_argument("b")
    m = commands.add_parser("score", help="mean success AUC and state accuracy per profile")
    m.add_argument("a")
    m.add_argument("b", nargs="?", help="a second dump to set against the first")
    args = parser.parse_args(argv)
    return {"dump": dump, "compare": compare, "score": score}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
