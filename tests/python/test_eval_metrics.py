import numpy as np
import pytest

from bench.eval import metrics

NAN = [np.nan] * 4


def track(*boxes):
    return np.array(boxes, float)


class TestOverlapAndError:
    @pytest.mark.parametrize(
        "pred, truth, expected",
        [
            ((0, 0, 10, 10), (0, 0, 10, 10), 1.0),
            ((5, 0, 10, 10), (0, 0, 10, 10), 50 / 150),
            ((10, 0, 10, 10), (0, 0, 10, 10), 0.0),  # edges touch, no area shared
            ((0, 0, 4, 4), (0, 0, 8, 8), 16 / 64),  # nested
            (NAN, (0, 0, 10, 10), 0.0),  # no box
            ((0, 0, 0, 0), (0, 0, 10, 10), 0.0),  # the zero box is no box
        ],
    )
    def test_iou(self, pred, truth, expected):
        assert metrics.iou(track(pred), track(truth))[0] == pytest.approx(expected)

    def test_center_error_is_infinite_without_a_box(self):
        err = metrics.center_error(track((3, 4, 2, 2), NAN), track((0, 0, 2, 2), (0, 0, 2, 2)))
        assert err[0] == pytest.approx(5.0)
        assert np.isinf(err[1])


class TestSingleTargetScores:
    truth = track(*[(100 + 3 * i, 50, 40, 30) for i in range(20)])
    present = np.ones(20, bool)

    def test_perfect_track_scores_one_everywhere(self):
        s = metrics.score_track(self.truth, self.truth, self.present)
        assert s.auc == pytest.approx(1.0)
        assert s.precision20 == s.precision10 == s.precision5 == 1.0
        assert s.state_accuracy == pytest.approx(1.0)
        assert s.frames_to_failure == 20

    def test_box_offset_by_25_px_fails_precision_at_20(self):
        pred = self.truth + (25.0, 0.0, 0.0, 0.0)
        s = metrics.score_track(pred, self.truth, self.present)
        assert s.precision20 == 0.0
        assert metrics.precision_at(metrics.center_error(pred, self.truth), 25.0) == 1.0
        assert 0.0 < s.auc < 1.0  # still overlaps: 15 of 40 px wide

    def test_auc_is_the_area_under_the_success_curve(self):
        rng = np.random.default_rng(3)
        overlaps = rng.uniform(0, 1, 500)
        curve = metrics.success_curve(overlaps)
        assert np.all(np.diff(curve) <= 0)
        area = np.trapezoid(curve, metrics.OVERLAP_THRESHOLDS)
        assert metrics.success_auc(overlaps) == pytest.approx(area, abs=0.01)

    def test_absent_frames_do_not_enter_success_or_precision(self):
        present = self.present.copy()
        present[5:10] = False
        truth = np.where(present[:, None], self.truth, np.nan)
        pred = self.truth.copy()
        pred[5:10] = (0, 0, 5, 5)  # a box on nothing while the target is away
        s = metrics.score_track(pred, truth, present)
        assert s.auc == pytest.approx(1.0)
        assert s.precision20 == 1.0
        assert s.present_frames == 15
        assert s.state_accuracy == pytest.approx(15 / 20)

    def test_frames_until_first_failure(self):
        pred = self.truth.copy()
        pred[7] = NAN
        pred[12] = (0, 0, 5, 5)
        assert metrics.frames_until_failure(pred, self.truth, self.present) == 7
        # A poor but overlapping box is not a failure.
        pred = self.truth + (30.0, 0.0, 0.0, 0.0)
        assert metrics.frames_until_failure(pred, self.truth, self.present) == 20


class TestStateAccuracy:
    # (tracker gives a box, target present, expected score of the frame)
    @pytest.mark.parametrize(
        "has_box, present, expected",
        [
            (False, False, 1.0),  # said lost while the target is away: right
            (True, False, 0.0),  # a box on an absent target: wrong
            (True, True, 1.0),  # exact box on a present target: its IoU
            (False, True, 0.0),  # said lost while the target is there
        ],
    )
    def test_frame_scores(self, has_box, present, expected):
        truth = track((10, 10, 8, 8)) if present else track(NAN)
        pred = track((10, 10, 8, 8)) if has_box else track(NAN)
        assert metrics.state_accuracy(pred, truth, np.array([present])) == expected

    def test_present_frame_scores_its_iou(self):
        truth = track((0, 0, 10, 10), NAN)
        pred = track((5, 0, 10, 10), NAN)
        assert metrics.state_accuracy(pred, truth, np.array([True, False])) == pytest.approx(
            (50 / 150 + 1.0) / 2
        )


class TestNormalisedPrecision:
    # A 20 x 10 labelled box: x errors count in twentieths, y errors in tenths.
    truth = track(*[(100, 50, 20, 10)] * 4)

    @pytest.mark.parametrize(
        "offset, expected",
        [
            ((0, 0), 0.0),
            ((4, 0), 0.2),  # 4 / 20
            ((0, 3), 0.3),  # 3 / 10
            ((6, 4), 0.5),  # the L2 norm of (0.3, 0.4)
        ],
    )
    def test_error_is_the_norm_of_the_offset_in_box_units(self, offset, expected):
        pred = self.truth[:1] + (*offset, 0.0, 0.0)
        assert metrics.normalised_center_error(pred, self.truth[:1])[0] == pytest.approx(expected)

    def test_predicted_size_does_not_matter_only_its_centre(self):
        pred = track((95, 45, 30, 20))  # a larger box on the same centre
        assert metrics.normalised_center_error(pred, self.truth[:1])[0] == pytest.approx(0.0)

    def test_precision_is_the_mean_share_over_51_thresholds(self):
        errors = np.array([0.0, 0.2, 0.5, np.inf])
        # 0 is within every threshold (51), 0.2 within 31 (0.20 .. 0.50), 0.5 within the last,
        # no box within none.
        assert metrics.normalised_precision(errors) == pytest.approx((51 + 31 + 1) / (4 * 51))

    def test_lost_frames_score_zero_and_absent_frames_are_left_out(self):
        pred = self.truth.copy()
        pred[1] = NAN  # lost while present
        truth = self.truth.copy()
        truth[3] = NAN
        present = np.array([True, True, True, False])
        s = metrics.score_track(pred, truth, present)
        assert s.normalised_precision == pytest.approx(2 / 3)


class TestCenterStateAccuracy:
    truth_box = (10, 20, 8, 6)

    # (tracker's box or None for lost, target present, frame counts)
    @pytest.mark.parametrize(
        "pred, present, counts",
        [
            ((10, 20, 8, 6), True, True),
            ((40, 20, 8, 6), True, False),  # box elsewhere
            ((0, 10, 36, 26), True, True),  # a large box whose centre (18, 23) is inside
            ((14, 20, 8, 6), True, True),  # centre (18, 23) on the right edge: inside
            ((14.5, 20, 8, 6), True, False),  # half a pixel beyond it
            (None, True, False),  # said lost while the target is there
            (None, False, True),  # said lost while it is away
            ((10, 20, 8, 6), False, False),  # a box on an absent target
        ],
    )
    def test_frame_counts(self, pred, present, counts):
        p = track(pred if pred is not None else NAN)
        t = track(self.truth_box if present else NAN)
        assert metrics.center_state_accuracy(p, t, np.array([present])) == float(counts)

    def test_mean_over_present_and_absent_frames(self):
        truth = track(self.truth_box, self.truth_box, NAN, NAN)
        pred = track(self.truth_box, (60, 60, 8, 6), NAN, (0, 0, 4, 4))
        present = np.array([True, True, False, False])
        assert metrics.center_state_accuracy(pred, truth, present) == pytest.approx(0.5)
        assert metrics.score_track(pred, truth, present).center_state_accuracy == \
            pytest.approx(0.5)


class TestIdentity:
    # Two targets moving apart horizontally; frames x targets x 4.
    truth = np.array([[(0 + 5 * f, 0, 10, 10), (200 - 5 * f, 0, 10, 10)] for f in range(6)],
                     float)
    present = np.ones((6, 2), bool)

    def counts(self, pred, truth=None, present=None):
        labels, duplicate = metrics.associate(
            pred, self.truth if truth is None else truth,
            self.present if present is None else present)
        return metrics.identity_switches(labels), metrics.missed_duplicates(duplicate), labels

    def test_clean_tracks_have_no_switch_and_no_duplicate(self):
        switches, duplicates, labels = self.counts(self.truth)
        assert labels.tolist() == [[0, 1]] * 6
        assert (switches, duplicates) == (0, 0)

    def test_swapped_outputs_count_one_switch_each(self):
        pred = self.truth.copy()
        pred[3:] = self.truth[3:, ::-1]
        assert self.counts(pred)[:2] == (2, 0)

    def test_two_outputs_on_one_target_are_duplicates_unless_one_is_lost(self):
        pred = self.truth.copy()
        pred[2:, 1] = self.truth[2:, 0]  # output 2 jumps onto target 1 and stays
        assert self.counts(pred)[:2] == (0, 4)
        pred[2:, 1] = np.nan  # reported lost instead: suppressed, not a duplicate
        assert self.counts(pred)[:2] == (0, 0)

    def test_outputs_passing_through_each_other_keep_their_targets(self):
        # Two birds cross; while their boxes overlap each output is nearer the other's target.
        xs = np.array([0.0, 4, 8, 12, 16, 20])
        truth = np.stack([np.stack([xs, np.zeros(6)], 1), np.stack([20 - xs, np.full(6, 1.0)], 1)],
                         axis=1)
        truth = np.concatenate([truth, np.full((6, 2, 2), 10.0)], axis=2)
        pred = truth.copy()
        pred[2:4, 0, 0] += 3  # output 1 lags onto target 2's side during the pass
        pred[2:4, 1, 0] -= 3
        assert self.counts(pred, truth, np.ones((6, 2), bool))[:2] == (0, 0)

    def test_a_box_far_from_every_target_follows_none(self):
        pred = self.truth.copy()
        pred[:, 0] = (90, 300, 10, 10)
        _, duplicates, labels = self.counts(pred)
        assert (labels[:, 0] == -1).all() and duplicates == 0


def test_time_stats_in_milliseconds():
    ns = np.array([np.nan] + [1e6] * 94 + [9e6] * 6)  # seeding frame untimed
    median, p95 = metrics.time_stats(ns)
    assert median == pytest.approx(1.0)
    assert p95 == pytest.approx(9.0)
