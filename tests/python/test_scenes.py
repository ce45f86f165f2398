import cv2
import numpy as np
import pytest

from orvane_tools import scenes

SHORT = 40  # frames: the scenarios replayed quickly


def grey(frame):
    return frame if frame.ndim == 2 else cv2.cvtColor(frame, cv2.COLOR_BGR2GRAY)


def inside_and_ring(image, box, ring):
    """Mean grey inside the box's whole pixels and in a ring `ring` pixels wide round it."""
    x, y, w, h = box
    x0, y0 = int(np.floor(x)), int(np.floor(y))
    x1, y1 = int(np.ceil(x + w)), int(np.ceil(y + h))
    img = image.astype(float)
    rx0, ry0 = max(x0 - ring, 0), max(y0 - ring, 0)
    rx1, ry1 = min(x1 + ring, image.shape[1]), min(y1 + ring, image.shape[0])
    outer = img[ry0:ry1, rx0:rx1]
    inner = img[y0:y1, x0:x1]
    ring_mean = (outer.sum() - inner.sum()) / (outer.size - inner.size)
    return inner.mean(), ring_mean


@pytest.fixture(scope="module")
def short_scenes():
    return {name: scenes.generate(name, frames=SHORT) for name in scenes.scene_names()}


class TestTruthLiesOnTheTarget:
    def test_box_differs_from_its_ring_and_a_displaced_box_does_not(self, short_scenes):
        checked = 0
        for name, scene in short_scenes.items():
            for f in (0, SHORT // 2, SHORT - 1):
                image = grey(scene.frame(f))
                for t in range(len(scene.target_names)):
                    if scene.visible_fraction[f, t] < 0.95:
                        continue
                    box = scene.boxes[f, t]
                    others = [scene.boxes[f, k] for k in range(len(scene.target_names)) if k != t]
                    if any(_near(box, o, 6) for o in others if np.isfinite(o[0])):
                        continue  # another target in the ring would blur the contrast
                    inner, ring = inside_and_ring(image, box, ring=4)
                    assert abs(inner - ring) > 12, (name, f, t, inner, ring)
                    # The same box moved off the target shows only sky texture and noise.
                    moved = box + (3 * max(box[2], 8), 0, 0, 0)
                    clear = not any(_near(moved, o, 6) for o in others if np.isfinite(o[0]))
                    if clear and moved[0] + moved[2] + 4 < image.shape[1]:
                        inner2, ring2 = inside_and_ring(image, moved, ring=4)
                        assert abs(inner2 - ring2) < 6, (name, f, t)
                    checked += 1
        assert checked > 20

    def test_box_is_tight_round_the_silhouette(self):
        # Without noise and blur, pixels at least half covered lie within the rounded box and
        # reach each of its sides.
        scene = scenes.generate("aircraft-dusk", frames=SHORT)
        for f in (0, 20):
            ox, oy, alpha = scene._sprites[0][f]
            ys, xs = np.nonzero(alpha >= 128)
            x, y, w, h = scene.boxes[f, 0]
            assert xs.min() + ox == round(x) and xs.max() + ox + 1 == round(x + w)
            assert ys.min() + oy == round(y) and ys.max() + oy + 1 == round(y + h)


def _near(a, b, margin):
    return not (a[0] > b[0] + b[2] + margin or b[0] > a[0] + a[2] + margin
                or a[1] > b[1] + b[3] + margin or b[1] > a[1] + a[3] + margin)


class TestReproducible:
    def test_same_seed_same_frames_and_truth(self):
        a = scenes.generate("flock-of-three", frames=12)
        b = scenes.generate("flock-of-three", frames=12)
        np.testing.assert_array_equal(a.boxes, b.boxes)
        for fa, fb in zip(a, b):
            np.testing.assert_array_equal(fa, fb)

    def test_frames_do_not_depend_on_the_order_they_are_made_in(self):
        scene = scenes.generate("drone-overcast", frames=12)
        later = scene.frame(9)
        in_order = list(scene.frames())
        np.testing.assert_array_equal(in_order[9], later)

    def test_another_seed_gives_another_draw(self):
        a = scenes.generate("bird-clear", frames=12)
        b = scenes.generate("bird-clear", frames=12, seed=a.seed + 1)
        assert not np.allclose(a.boxes, b.boxes)
        assert not np.array_equal(a.frame(3), b.frame(3))


class TestPresence:
    def test_target_leaving_the_frame_is_absent_then_back(self):
        scene = scenes.generate("exit-return", frames=120)
        present = scene.present[:, 0]
        gone = np.flatnonzero(~present)
        assert present[0] and present[-1] and gone.size > 10
        assert np.all(np.diff(gone) == 1)  # one absence, one return
        assert np.isnan(scene.boxes[gone]).all()
        # Just before leaving, the target is at the right edge.
        x, _, w, _ = scene.boxes[gone[0] - 1, 0]
        assert x + w >= scene.width - 1

    def test_target_behind_the_cloud_is_absent_while_hidden(self):
        scene = scenes.generate("behind-cloud", frames=120)
        present = scene.present[:, 0]
        assert present[0] and present[-1] and (~present).sum() > 5
        hidden = scene.visible_fraction[:, 0] < 0.5
        np.testing.assert_array_equal(~present, hidden)

    def test_present_boxes_lie_in_the_frame(self, short_scenes):
        for scene in short_scenes.values():
            b = scene.boxes[scene.present]
            assert np.isfinite(b).all()
            assert (b[:, 0] >= 0).all() and (b[:, 1] >= 0).all()
            assert (b[:, 0] + b[:, 2] <= scene.width + 1e-9).all()
            assert (b[:, 1] + b[:, 3] <= scene.height + 1e-9).all()
            assert (b[:, 2] > 0).all() and (b[:, 3] > 0).all()


class TestCatalogue:
    def test_sizes_lengths_and_suite(self):
        infos = [scenes.describe(n) for n in scenes.scene_names()]
        assert {(i.width, i.height) for i in infos} == {(640, 480), (1280, 720)}
        assert all(150 <= i.frames <= 400 for i in infos)
        assert {i.color for i in infos} == {True, False}
        assert set(scenes.STANDARD_SUITE) <= set(scenes.scene_names())
        assert scenes.DEMO_SCENE in scenes.scene_names()
        with pytest.raises(KeyError, match="unknown scene"):
            scenes.describe("kite")

    @pytest.mark.parametrize("color, shape", [(True, (96, 128, 3)), (False, (96, 128))])
    def test_frame_format_follows_the_options(self, color, shape):
        scene = scenes.generate("two-birds-crossing", frames=5, size=(128, 96), color=color)
        frame = scene.frame(0)
        assert frame.shape == shape and frame.dtype == np.uint8
        assert frame.flags["C_CONTIGUOUS"]
        assert len(scene) == 5 and scene.boxes.shape == (5, 2, 4)

    def test_initial_boxes_round_the_first_truth(self):
        scene = scenes.generate("birds-and-drone", frames=5)
        for (x, y, w, h), truth in zip(scene.initial_boxes(), scene.boxes[0]):
            assert abs(x - truth[0]) <= 0.5 and abs(y - truth[1]) <= 0.5
            assert abs(x + w - truth[0] - truth[2]) <= 0.5
            assert abs(y + h - truth[1] - truth[3]) <= 0.5

    def test_small_bird_changes_silhouette_within_6_to_20_px(self):
        scene = scenes.generate("bird-clear")
        sides = scene.boxes[:, 0, 2:]
        assert 4.0 <= sides.max(axis=1).min() and sides.max() <= 20.0
        assert sides.max() >= 15.0
        aspect = sides[:, 1] / sides[:, 0]
        assert aspect.max() > 2 * aspect.min()  # wings up vs wings level
