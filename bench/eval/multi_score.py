"""Identity and accuracy measures of a multi-target run.

IDF1, MOTA and identity switches come from `motmetrics` (CLEAR-MOT and the identity measures),
fed with a distance matrix in which a reported box matches a labelled one when the reported
centre lies inside the labelled box (edges included), at the centre distance; loose labelled
boxes make overlap a poor test. Only the selected tracks are truth: a track first labelled later
was never selected. A reported box that matches no selected track but lies inside the box of a
track nobody selected is left out of that frame (neither a match nor a false positive): the
labels' association may have given a selected object a new id there. The seeding frame is left
out.

Per-target CSA is each selected target's own measure: the fraction of the frames where its track
is labelled on which its reported centre lies inside that track's box.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from . import metrics


def match_distances(pred: np.ndarray, truth: np.ndarray) -> np.ndarray:
    """(truths, preds) centre distances where the reported centre lies inside the labelled box,
    nan elsewhere (and for rows without a box)."""
    pred = np.asarray(pred, float).reshape(-1, 4)
    truth = np.asarray(truth, float).reshape(-1, 4)
    pc = metrics.centers(pred)[None, :, :]
    t = truth[:, None, :]
    with np.errstate(invalid="ignore"):
        inside = ((pc[..., 0] >= t[..., 0]) & (pc[..., 0] <= t[..., 0] + t[..., 2])
                  & (pc[..., 1] >= t[..., 1]) & (pc[..., 1] <= t[..., 1] + t[..., 3]))
    inside &= metrics.has_box(truth)[:, None] & metrics.has_box(pred)[None, :]
    tc = metrics.centers(truth)[:, None, :]
    d = np.hypot(*np.moveaxis(pc - tc, -1, 0))
    return np.where(inside, d, np.nan)


def accumulate(pred: np.ndarray, truth: np.ndarray, present: np.ndarray,
               others: np.ndarray | None = None):
    """A motmetrics accumulator over frames 1.. of one run: pred (frames, outputs, 4), truth
    (frames, targets, 4), present (frames, targets); others (frames, tracks, 4), the labelled
    tracks nobody selected."""
    import motmetrics as mm

    acc = mm.MOTAccumulator(auto_id=True)
    pred = np.asarray(pred, float)
    truth = np.asarray(truth, float)
    present = np.asarray(present, bool) & metrics.has_box(truth)
    boxed = metrics.has_box(pred)
    for f in range(1, pred.shape[0]):
        oids = np.flatnonzero(present[f])
        hids = np.flatnonzero(boxed[f])
        d = match_distances(pred[f, hids], truth[f, oids])
        if others is not None and f < len(others) and hids.size:
            unmatched = np.all(np.isnan(d), axis=0)
            elsewhere = ~np.all(np.isnan(match_distances(pred[f, hids], others[f])), axis=0)
            keep = ~(unmatched & elsewhere)
            hids, d = hids[keep], d[:, keep]
        acc.update(oids.tolist(), hids.tolist(), d)
    return acc


MOT_METRICS = ("idf1", "mota", "num_switches", "idtp", "idfp", "idfn", "num_objects")


def summarise(accumulators: list, names: list[str]) -> dict[str, dict[str, float]]:
    """motmetrics' measures per run and "OVERALL" (counts summed over the runs), by name."""
    import motmetrics as mm

    if not accumulators:
        return {}
    host = mm.metrics.create()
    frame = host.compute_many(accumulators, metrics=list(MOT_METRICS), names=names,
                              generate_overall=True)
    return {str(index): {m: float(frame.loc[index, m]) for m in MOT_METRICS}
            for index in frame.index}


def target_csa(pred: np.ndarray, truth: np.ndarray, present: np.ndarray) -> np.ndarray:
    """Per target, over frames 1..: the fraction of its labelled frames with its reported centre
    inside its own box (nan for a target never labelled after the seeding frame)."""
    pred = np.asarray(pred, float)[1:]
    truth = np.asarray(truth, float)[1:]
    present = np.asarray(present, bool)[1:] & metrics.has_box(truth)
    c = metrics.centers(pred)
    with np.errstate(invalid="ignore"):
        inside = (metrics.has_box(pred) & (c[..., 0] >= truth[..., 0])
                  & (c[..., 0] <= truth[..., 0] + truth[..., 2]) & (c[..., 1] >= truth[..., 1])
                  & (c[..., 1] <= truth[..., 1] + truth[..., 3]))
    labelled = present.sum(axis=0)
    hits = (inside & present).sum(axis=0)
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.where(labelled > 0, hits / np.maximum(labelled, 1), np.nan)


@dataclass(frozen=True)
class ClipScore:
    """One tracker on one clip."""

    kind: str
    clip: str
    part: str
    tracker: str
    targets: int
    idf1: float
    mota: float
    switches: int
    csa: tuple[float, ...]  # per selected target
    median_ms: float
    mean_ms: float
    errors: tuple[str, ...]


def score_clip(kind: str, part: str, sequence, run) -> tuple[ClipScore, object]:
    """A tracker's scores on one clip and its accumulator (for the set's overall figures)."""
    acc = accumulate(run.boxes, sequence.boxes, sequence.present,
                     getattr(sequence, "others", None))
    own = summarise([acc], [sequence.name])[sequence.name]
    times = np.asarray(run.update_ns[1:], float)
    times = times[np.isfinite(times)]
    median = float(np.median(times) / 1e6) if times.size else float("nan")
    mean = float(times.mean() / 1e6) if times.size else float("nan")
    csa = target_csa(run.boxes, sequence.boxes, sequence.present)
    return ClipScore(kind, sequence.name, part, run.name, sequence.num_targets, own["idf1"],
                     own["mota"], int(own["num_switches"]), tuple(float(v) for v in csa), median,
                     mean, tuple(run.errors)), acc


@dataclass(frozen=True)
class SetScore:
    """One tracker over a set of clips (or a part of it)."""

    tracker: str
    clips: int
    targets: int
    idf1: float  # over all the set's frames and targets (motmetrics' overall)
    mota: float
    switches: int
    csa: float  # mean over the set's selected targets
    median_ms: float  # median over clips of the per-clip median cost of a frame
    mean_idf1: float  # mean over clips


def score_set(tracker: str, clips: list[ClipScore], accumulators: list) -> SetScore:
    overall = summarise(accumulators, [c.clip for c in clips]).get("OVERALL")
    csa = [v for c in clips for v in c.csa if np.isfinite(v)]
    nan = float("nan")
    return SetScore(
        tracker=tracker,
        clips=len(clips),
        targets=sum(c.targets for c in clips),
        idf1=overall["idf1"] if overall else nan,
        mota=overall["mota"] if overall else nan,
        switches=int(sum(c.switches for c in clips)),
        csa=float(np.mean(csa)) if csa else nan,
        median_ms=float(np.median([c.median_ms for c in clips])) if clips else nan,
        mean_idf1=float(np.mean([c.idf1 for c in clips])) if clips else nan,
    )
