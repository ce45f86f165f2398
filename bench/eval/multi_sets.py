"""The multi-target clips: recorded footage with every object labelled, as multi-target sequences.

Two sources: the sky-multi set (`<clip>/source.mp4` with `<clip>/tracks.txt`, frames from 0) and
the recorded sequences that label every object (`<seq>/frames/` with `all_boxes.txt`, frames from
1). A run starts on the first frame where two or more tracks are labelled, with every box of that
frame; tracks that appear later were never selected and are not scored.

The clips are split once into a part to tune on and a part to check on, by a fixed rule on the
clip's name alone, so that adding clips never moves one from a part to the other.
"""

from __future__ import annotations

import hashlib
import json
from dataclasses import dataclass, fields
from pathlib import Path

import numpy as np

from . import sequences

# Left out of every run: its second object is labelled only in its last frame.
EXCLUDED = frozenset({"V_AIRPLANE_012"})
# A clip counts when two or more objects are labelled together on at least this many of its
# frames from the start on. Any tracks count, not only the selected ones: where the labels' own
# association breaks, a selected object goes on under a new id.
MIN_SHARED_FRAMES = 30
PARTS = ("tune", "check")


@dataclass
class MultiSequence(sequences.Sequence):
    """A multi-target sequence that also keeps the labelled tracks nobody selected.

    others: (frames, unselected tracks, 4), nan where unlabelled. The labels' own association
    breaks where objects cross or vanish for a while, and a selected object then goes on under a
    new id; a reported box on such a track is not held against the tracker.
    """

    others: np.ndarray | None = None


def part_of(name: str) -> str:
    """The part a clip belongs to: "tune" when the first byte of the SHA-1 of its name is even."""
    return "tune" if hashlib.sha1(name.encode()).digest()[0] % 2 == 0 else "check"


def read_tracks(path: Path, frame_count: int, first_frame: int = 0
                ) -> tuple[list[int], np.ndarray]:
    """A `tracks.txt` file (see `read_tracks_from_lines`)."""
    return read_tracks_from_lines(Path(path).read_text().splitlines(), frame_count, first_frame)


# The parser is shared with the recorded sequences' `all_boxes.txt`.
read_tracks_from_lines = sequences.read_tracks_from_lines


def selection(boxes: np.ndarray) -> tuple[int, np.ndarray] | None:
    """The start frame (the first with two or more labelled tracks) and the tracks labelled on
    it; None when no frame has two."""
    present = sequences.present_boxes(boxes)
    together = np.flatnonzero(present.sum(axis=1) >= 2)
    if together.size == 0:
        return None
    first = int(together[0])
    return first, np.flatnonzero(present[first])


def shared_frames(present: np.ndarray) -> int:
    """Frames on which at least two of the given tracks are labelled."""
    return int((np.asarray(present, bool).sum(axis=1) >= 2).sum())


@dataclass(frozen=True)
class MultiPlan:
    """One multi-target clip, small enough to send to a worker (the `jobs.run_job` interface)."""

    kind: str  # "sky-multi" or "real-multi"
    name: str
    path: str
    sensor: str = ""
    category: str = ""

    @property
    def key(self) -> str:
        return f"{self.kind} {self.name}"

    @property
    def part(self) -> str:
        return part_of(self.name)

    def load(self) -> sequences.Sequence:
        if self.kind == "sky-multi":
            return sky_multi(Path(self.path), self.sensor, self.category)
        if self.kind == "real-multi":
            return real_multi(Path(self.path))
        raise ValueError(f"unknown multi-target set: {self.kind}")


def sky_multi(folder: Path, sensor: str = "", category: str = "") -> sequences.Sequence:
    """A clip of the sky-multi set from its first frame with two labelled tracks."""
    folder = Path(folder)
    video = folder / "source.mp4"
    frame_count, fps, width, height = sequences.video_properties(video, folder.name)
    ids, boxes = read_tracks(folder / "tracks.txt", frame_count, first_frame=0)
    chosen = selection(boxes)
    if chosen is None:
        raise ValueError(f"{folder.name}: no frame with two labelled targets")
    first, kept = chosen
    others = np.delete(boxes[first:], kept, axis=1)
    boxes = boxes[first:, kept]
    present = sequences.present_boxes(boxes)
    return MultiSequence(
        name=folder.name,
        suite="sky-multi",
        fps=fps,
        width=width,
        height=height,
        color=True,
        target_names=tuple(f"track{ids[k]}" for k in kept),
        boxes=np.where(present[..., None], boxes, np.nan),
        present=present,
        frames=sequences._video_frames(video, first, len(boxes)),
        sensor=sensor,
        category=category.lower(),
        others=others,
    )


def real_multi(folder: Path) -> MultiSequence:
    """A recorded sequence with `all_boxes.txt`, from its first frame with two labelled tracks."""
    seq = sequences.real_multi(Path(folder))
    if seq is None:
        raise ValueError(f"{Path(folder).name}: no frame with two labelled targets")
    count = sum(1 for _ in (Path(folder) / "frames").iterdir())
    _, boxes = sequences.read_all_boxes(Path(folder) / "all_boxes.txt", count)
    first, kept = selection(boxes)
    others = np.delete(boxes[first:], kept, axis=1)[:seq.num_frames]
    return MultiSequence(**{f.name: getattr(seq, f.name) for f in fields(seq)}, others=others)


def _sky_multi_truth(folder: Path) -> np.ndarray | None:
    """Every track's presence from the start frame of a sky-multi clip, from its labels alone
    (no decoding)."""
    lines = (folder / "tracks.txt").read_text().splitlines()
    last = max((int(line.split(",")[0]) for line in lines if line.count(",") >= 5), default=-1)
    _, boxes = read_tracks(folder / "tracks.txt", last + 1, first_frame=0)
    chosen = selection(boxes)
    if chosen is None:
        return None
    return sequences.present_boxes(boxes[chosen[0]:])


def _real_multi_truth(folder: Path) -> np.ndarray | None:
    count = sum(1 for _ in (folder / "frames").iterdir())
    _, boxes = sequences.read_all_boxes(folder / "all_boxes.txt", count)
    chosen = selection(boxes)
    if chosen is None:
        return None
    return sequences.present_boxes(boxes[chosen[0]:])


def plans(sky_multi_root: Path | None, real_root: Path | None, wanted: set[str] | None,
          notes: list[str]) -> list[MultiPlan]:
    """The clips of both sources that qualify, in name order within each source; every clip
    left out gets a note saying why."""
    out: list[MultiPlan] = []
    if sky_multi_root is not None:
        root = Path(sky_multi_root)
        listing = root / "clips.json"
        records = json.loads(listing.read_text()) if listing.is_file() else []
        if not records:
            notes.append(f"no sky-multi clips under {root}: that set is skipped.")
        for r in sorted(records, key=lambda r: r["clip"]):
            name = r["clip"]
            folder = root / name
            if wanted is not None and name not in wanted:
                continue
            if not (folder / "source.mp4").is_file() or not (folder / "tracks.txt").is_file():
                notes.append(f"sky-multi {name} left out: no source.mp4 or tracks.txt.")
                continue
            if name in EXCLUDED:
                notes.append(f"sky-multi {name} left out: its second object is labelled only "
                             "in its last frame.")
                continue
            if not _qualifies("sky-multi", name, _sky_multi_truth(folder), notes):
                continue
            out.append(MultiPlan("sky-multi", name, str(folder), r.get("sensor", ""),
                                 r.get("class", "")))
    if real_root is not None:
        for folder in sequences.multi_folders(Path(real_root)):
            if wanted is not None and folder.name not in wanted:
                continue
            if not _qualifies("real-multi", folder.name, _real_multi_truth(folder), notes):
                continue
            out.append(MultiPlan("real-multi", folder.name, str(folder)))
    return out


def _qualifies(kind: str, name: str, present: np.ndarray | None, notes: list[str]) -> bool:
    if present is None:
        notes.append(f"{kind} {name} left out: no frame with two labelled objects.")
        return False
    shared = shared_frames(present)
    if shared < MIN_SHARED_FRAMES:
        notes.append(f"{kind} {name} left out: two or more objects are labelled together on "
                     f"{shared} frames (under {MIN_SHARED_FRAMES}).")
        return False
    return True
