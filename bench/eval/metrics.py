"""Accuracy and timing measures of tracks against ground truth.

Boxes are float arrays of (x, y, w, h). A frame without a usable box (the tracker reported the
target lost or gave no box) is a row of nan; an absent target has a nan truth row. Every measure
here takes the frames to score, so the caller decides which frames count (the seeding frame is
normally left out).
"""

from __future__ import annotations

import itertools
from dataclasses import dataclass

import numpy as np

# Threshold grids of the curves (OTB's: overlap 0 to 1, centre error 0 to 50 pixels).
OVERLAP_THRESHOLDS = np.linspace(0.0, 1.0, 101)
ERROR_THRESHOLDS = np.arange(0, 51, dtype=float)
# Centre error in units of the labelled box's size: 0 to 0.5 in steps of 0.01.
NORMALISED_THRESHOLDS = np.linspace(0.0, 0.5, 51)


def has_box(boxes: np.ndarray) -> np.ndarray:
    """True where a row is a real box: finite and with positive width and height."""
    b = np.asarray(boxes, float)
    finite = np.all(np.isfinite(b), axis=-1)
    with np.errstate(invalid="ignore"):
        return finite & (b[..., 2] > 0) & (b[..., 3] > 0)


def iou(pred: np.ndarray, truth: np.ndarray) -> np.ndarray:
    """Intersection over union per row; 0 where either side has no box."""
    p = np.asarray(pred, float)
    t = np.asarray(truth, float)
    valid = has_box(p) & has_box(t)
    p = np.where(valid[..., None], p, 0.0)
    t = np.where(valid[..., None], t, 0.0)
    ix = np.clip(np.minimum(p[..., 0] + p[..., 2], t[..., 0] + t[..., 2])
                 - np.maximum(p[..., 0], t[..., 0]), 0.0, None)
    iy = np.clip(np.minimum(p[..., 1] + p[..., 3], t[..., 1] + t[..., 3])
                 - np.maximum(p[..., 1], t[..., 1]), 0.0, None)
    inter = ix * iy
    union = p[..., 2] * p[..., 3] + t[..., 2] * t[..., 3] - inter
    with np.errstate(invalid="ignore", divide="ignore"):
        out = np.where(valid & (union > 0), inter / union, 0.0)
    return out


def centers(boxes: np.ndarray) -> np.ndarray:
    b = np.asarray(boxes, float)
    return np.stack([b[..., 0] + 0.5 * b[..., 2], b[..., 1] + 0.5 * b[..., 3]], axis=-1)


def center_error(pred: np.ndarray, truth: np.ndarray) -> np.ndarray:
    """Distance between box centres in pixels; infinite where the tracker gave no box."""
    d = np.hypot(*np.moveaxis(centers(pred) - centers(truth), -1, 0))
    return np.where(has_box(pred) & has_box(truth), d, np.inf)


def normalised_center_error(pred: np.ndarray, truth: np.ndarray) -> np.ndarray:
    """Length of the centre offset with x divided by the labelled width and y by the labelled
    height (the L2 norm of the normalised offset); infinite where the tracker gave no box."""
    p, t = centers(pred), centers(truth)
    valid = has_box(pred) & has_box(truth)
    tb = np.where(valid[..., None], np.asarray(truth, float), 1.0)
    with np.errstate(invalid="ignore"):
        dx = (p[..., 0] - t[..., 0]) / tb[..., 2]
        dy = (p[..., 1] - t[..., 1]) / tb[..., 3]
    return np.where(valid, np.hypot(dx, dy), np.inf)


def normalised_precision(errors: np.ndarray) -> float:
    """Mean over NORMALISED_THRESHOLDS of the fraction of frames whose normalised centre error
    is at most the threshold."""
    e = np.asarray(errors, float)
    if e.size == 0:
        return float("nan")
    return float((e[None, :] <= NORMALISED_THRESHOLDS[:, None]).mean())


def center_state_accuracy(pred: np.ndarray, truth: np.ndarray, present: np.ndarray) -> float:
    """Fraction of frames whose state is right by the centre.

    A present frame counts when the tracker gives a box whose centre lies inside the labelled
    box (edges included); an absent frame counts when the tracker says lost or gives no box.
    """
    present = np.asarray(present, bool)
    if present.size == 0:
        return float("nan")
    boxed = has_box(pred)
    c = centers(pred)
    t = np.asarray(truth, float)
    with np.errstate(invalid="ignore"):
        inside = (boxed & has_box(t) & (c[..., 0] >= t[..., 0]) & (c[..., 0] <= t[..., 0] + t[..., 2])
                  & (c[..., 1] >= t[..., 1]) & (c[..., 1] <= t[..., 1] + t[..., 3]))
    return float(np.where(present, inside, ~boxed).mean())


def success_curve(overlaps: np.ndarray) -> np.ndarray:
    """Fraction of frames whose overlap exceeds each threshold of OVERLAP_THRESHOLDS."""
    o = np.asarray(overlaps, float)
    if o.size == 0:
        return np.full(OVERLAP_THRESHOLDS.shape, np.nan)
    return (o[None, :] > OVERLAP_THRESHOLDS[:, None]).mean(axis=1)


def success_auc(overlaps: np.ndarray) -> float:
    """Area under the success curve over thresholds 0 to 1.

    Integrated exactly, the area under "fraction of frames with IoU above t" is the mean IoU, so
    a perfect track scores 1 (a 21-point sampled curve would give it 20/21).
    """
    o = np.asarray(overlaps, float)
    return float(o.mean()) if o.size else float("nan")


def precision_curve(errors: np.ndarray) -> np.ndarray:
    """Fraction of frames whose centre error is at most each threshold of ERROR_THRESHOLDS."""
    e = np.asarray(errors, float)
    if e.size == 0:
        return np.full(ERROR_THRESHOLDS.shape, np.nan)
    return (e[None, :] <= ERROR_THRESHOLDS[:, None]).mean(axis=1)


def precision_at(errors: np.ndarray, threshold: float) -> float:
    e = np.asarray(errors, float)
    return float((e <= threshold).mean()) if e.size else float("nan")


def state_accuracy(pred: np.ndarray, truth: np.ndarray, present: np.ndarray) -> float:
    """Mean frame score over present and absent frames alike.

    A present frame scores its IoU (0 without a box); an absent frame scores 1 when the tracker
    reported the target lost or gave no box, else 0.
    """
    present = np.asarray(present, bool)
    if present.size == 0:
        return float("nan")
    overlap = iou(pred, truth)
    silent = ~has_box(pred)
    scores = np.where(present, overlap, silent.astype(float))
    return float(scores.mean())


def frames_until_failure(pred: np.ndarray, truth: np.ndarray, present: np.ndarray) -> int:
    """Frames tracked before the first failure: a present frame whose box misses the target
    (no overlap, or no box). All frames when it never fails."""
    present = np.asarray(present, bool)
    failed = present & (iou(pred, truth) <= 0.0)
    hits = np.flatnonzero(failed)
    return int(hits[0]) if hits.size else int(present.size)


def associate(pred: np.ndarray, truth: np.ndarray, present: np.ndarray
              ) -> tuple[np.ndarray, np.ndarray]:
    """Which true target each reported box follows, frame by frame.

    pred: (frames, outputs, 4); truth: (frames, targets, 4); present: (frames, targets).
    A box can follow a present target whose centre lies within max(8 px, the target's larger
    side) of the box centre. Output i starts on target i; a pairing holds while it stays within
    reach, so two outputs passing through each other keep their targets; outputs and targets
    left over are paired to the least total distance. An output within reach only of targets
    that other outputs already follow is a duplicate.

    Returns labels (frames, outputs), the followed target or -1, and the duplicate mask.
    """
    pred = np.asarray(pred, float)
    truth = np.asarray(truth, float)
    present = np.asarray(present, bool) & has_box(truth)
    frames, outputs = pred.shape[:2]
    pc = centers(pred)[:, :, None, :]
    tc = centers(truth)[:, None, :, :]
    dist = np.hypot(*np.moveaxis(pc - tc, -1, 0))  # (frames, outputs, targets)
    sides = np.where(present, np.nanmax(np.nan_to_num(truth[..., 2:], nan=0.0), axis=-1), 0.0)
    reach = present[:, None, :] & has_box(pred)[:, :, None] & (
        dist <= np.maximum(8.0, sides)[:, None, :])
    labels = np.full((frames, outputs), -1, dtype=int)
    duplicate = np.zeros((frames, outputs), dtype=bool)
    previous = list(range(outputs))
    for f in range(frames):
        taken: dict[int, int] = {}
        for o in range(outputs):
            g = previous[o]
            if 0 <= g < reach.shape[2] and reach[f, o, g] and g not in taken:
                taken[g] = o
                labels[f, o] = g
        free_o = [o for o in range(outputs) if labels[f, o] < 0 and reach[f, o].any()]
        free_g = [g for g in range(reach.shape[2]) if g not in taken]
        for o, g in _least_distance_pairs(dist[f], reach[f], free_o, free_g):
            labels[f, o] = g
            taken[g] = o
        for o in range(outputs):
            if labels[f, o] >= 0:
                previous[o] = int(labels[f, o])
            elif reach[f, o].any():
                duplicate[f, o] = True
    return labels, duplicate


def _least_distance_pairs(dist: np.ndarray, reach: np.ndarray, outs: list[int],
                          targets: list[int]) -> list[tuple[int, int]]:
    """Pairs (output, target) within reach with the most pairs, then the least total distance.

    Exhaustive for the handful of targets a scene holds; greedy beyond that.
    """
    if not outs or not targets:
        return []
    if len(outs) > 4 or len(targets) > 4:
        ranked = sorted((float(dist[o, g]), o, g) for o in outs for g in targets if reach[o, g])
        used_o: set[int] = set()
        used_g: set[int] = set()
        chosen: list[tuple[int, int]] = []
        for _, o, g in ranked:
            if o not in used_o and g not in used_g:
                used_o.add(o)
                used_g.add(g)
                chosen.append((o, g))
        return chosen
    best: list[tuple[int, int]] = []
    best_key = (0, 0.0)
    slots = targets + [-1] * len(outs)  # -1: the output stays unpaired
    for perm in itertools.permutations(slots, len(outs)):
        pairs = [(o, g) for o, g in zip(outs, perm) if g >= 0 and reach[o, g]]
        if len(pairs) != sum(1 for g in perm if g >= 0):
            continue
        key = (len(pairs), -sum(dist[o, g] for o, g in pairs))
        if key > best_key or not best:
            best, best_key = pairs, key
    return best


def identity_switches(labels: np.ndarray) -> int:
    """Times an output moves onto a different target than the one it last followed.

    labels: (frames, outputs) from `associate`; output i starts on target i. Frames where an
    output follows nothing do not break the chain.
    """
    labels = np.asarray(labels)
    switches = 0
    for i in range(labels.shape[1]):
        last = i
        for label in labels[:, i]:
            if label >= 0 and label != last:
                switches += 1
                last = int(label)
    return switches


def missed_duplicates(duplicate: np.ndarray) -> int:
    """Reported boxes that repeat a target another output already follows, over all frames."""
    return int(np.asarray(duplicate, bool).sum())


@dataclass(frozen=True)
class TrackScores:
    """The single-target measures of one track."""

    auc: float
    precision20: float
    precision10: float
    precision5: float
    state_accuracy: float
    frames_to_failure: int
    frames: int
    present_frames: int
    normalised_precision: float
    center_state_accuracy: float


def score_track(pred: np.ndarray, truth: np.ndarray, present: np.ndarray) -> TrackScores:
    """All single-target measures of one track; OTB measures use the present frames only."""
    present = np.asarray(present, bool)
    pred = np.asarray(pred, float)
    truth = np.asarray(truth, float)
    overlap = iou(pred[present], truth[present])
    errors = center_error(pred[present], truth[present])
    return TrackScores(
        auc=success_auc(overlap),
        precision20=precision_at(errors, 20.0),
        precision10=precision_at(errors, 10.0),
        precision5=precision_at(errors, 5.0),
        state_accuracy=state_accuracy(pred, truth, present),
        frames_to_failure=frames_until_failure(pred, truth, present),
        frames=int(present.size),
        present_frames=int(present.sum()),
        normalised_precision=normalised_precision(
            normalised_center_error(pred[present], truth[present])),
        center_state_accuracy=center_state_accuracy(pred, truth, present),
    )


def time_stats(update_ns: np.ndarray) -> tuple[float, float]:
    """Median and 95th percentile of per-frame update times, in milliseconds."""
    t = np.asarray(update_ns, float)
    t = t[np.isfinite(t)]
    if t.size == 0:
        return float("nan"), float("nan")
    return float(np.median(t) / 1e6), float(np.percentile(t, 95) / 1e6)
