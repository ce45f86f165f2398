"""Deterministic synthetic sky scenes with exact per-frame ground truth.

A scene is a short video of one or more small targets against the sky: gradient, overcast or
dusk backgrounds with drifting cloud texture, sensor noise, mild camera jitter and a
compression-like blur. Everything is drawn from one seed, so the same name and seed give the
same frames and the same truth on every run and every machine with the same OpenCV build.

    from orvane_tools import scenes
    scene = scenes.generate("two-birds-crossing")
    boxes = scene.initial_boxes()              # integer (x, y, w, h) per target on frame 0
    for index, frame in enumerate(scene):      # uint8 BGR (h, w, 3) or grey (h, w)
        truth = scene.boxes[index]             # (targets, 4) float, nan where absent
        present = scene.present[index]         # (targets,) bool

Ground truth: a target's box is the exact extent of its drawn silhouette, clipped to the frame.
A target counts as present while at least half of its silhouette is visible (inside the frame
and not hidden by an occluding cloud); an absent target has a box of nan.

Scene lengths are part of the scenario: `generate(name, frames=N)` replays the same scenario in
N frames (the targets then move proportionally faster or slower), so a short version still holds
the crossing, the occlusion or the exit of the full one.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Callable, Iterator, Sequence

import cv2
import numpy as np

__all__ = [
    "Scene",
    "SceneInfo",
    "generate",
    "scene_names",
    "describe",
    "STANDARD_SUITE",
    "QUICK_SUITE",
    "DEMO_SCENE",
]

# Fixed-point precision of the polygon corners given to OpenCV's filler (1/16 of a sample).
_SHIFT = 4
# Sub-pixel sampling of target silhouettes per pixel side.
_SUPERSAMPLE = 4
# Fraction of the silhouette that must be visible for the target to count as present.
_PRESENT_FRACTION = 0.5


# --------------------------------------------------------------------------------------------
# Records


@dataclass(frozen=True)
class SceneInfo:
    """Catalogue entry of a named scene: its default geometry and what it shows."""

    name: str
    description: str
    width: int
    height: int
    frames: int
    color: bool
    seed: int
    fps: float = 30.0


@dataclass
class _Target:
    name: str
    kind: str  # "bird", "drone", "aircraft", "missile"
    centers: np.ndarray  # (T, 2) world position of the silhouette's reference point
    sizes: np.ndarray  # (T,) nominal size in pixels (largest extent of the shape)
    headings: np.ndarray  # (T,) radians, image coordinates (y down)
    poses: np.ndarray  # (T,) shape parameter: wing elevation for birds, unused otherwise
    color: np.ndarray  # (3,) BGR float


@dataclass
class _Occluder:
    opacity: np.ndarray  # (h, w) float32 in [0, 1]
    origins: np.ndarray  # (T, 2) world position of the opacity map's top-left corner
    color: np.ndarray  # (3,) BGR float


@dataclass
class _Layout:
    sky: np.ndarray  # (H, W, 3) float32 static gradient
    targets: list[_Target]
    clouds: np.ndarray | None = None  # (h, w) float32 coverage in [0, 1], larger than the frame
    cloud_color: np.ndarray = field(default_factory=lambda: np.array([235.0, 235.0, 235.0]))
    cloud_drift: tuple[float, float] = (0.0, 0.0)  # pixels per frame
    occluders: list[_Occluder] = field(default_factory=list)
    jitter_px: float = 0.6
    noise_sigma: float = 2.5
    blur_sigma: float = 0.7
    jpeg_quality: int | None = 80


# --------------------------------------------------------------------------------------------
# The scene


class Scene:
    """One generated scene: frames on demand plus the exact truth of every frame.

    Attributes:
        name, description, width, height, fps, color (True for BGR, False for grey), seed.
        target_names: one name per target, in the order of the truth arrays.
        boxes: float64 array (frames, targets, 4) of (x, y, w, h), nan where absent.
        present: bool array (frames, targets).
    Frames are rendered when asked for (iteration, `frames()`, `frame(i)`), each independently
    of the others, so any frame can be produced on its own and always looks the same.
    """

    def __init__(self, info: SceneInfo, layout: _Layout, num_frames: int):
        self.name = info.name
        self.description = info.description
        self.width = info.width
        self.height = info.height
        self.fps = info.fps
        self.color = info.color
        self.seed = info.seed
        self.num_frames = num_frames
        self._layout = layout
        self._jitter = _jitter_track(
            np.random.default_rng([info.seed, 7]), num_frames, layout.jitter_px
        )
        self.target_names = tuple(t.name for t in layout.targets)
        self._sprites: list[list[tuple[int, int, np.ndarray]]] = []
        self.boxes = np.full((num_frames, len(layout.targets), 4), np.nan)
        self.present = np.zeros((num_frames, len(layout.targets)), dtype=bool)
        self.visible_fraction = np.zeros((num_frames, len(layout.targets)))
        self._cloud_gap = (layout.cloud_color.astype(np.float32) - layout.sky).astype(np.float32)
        self._compute_truth()

    # -- public API --------------------------------------------------------------------------

    def __len__(self) -> int:
        return self.num_frames

    def __iter__(self) -> Iterator[np.ndarray]:
        return self.frames()

    def frames(self, start: int = 0, stop: int | None = None) -> Iterator[np.ndarray]:
        stop = self.num_frames if stop is None else min(stop, self.num_frames)
        for index in range(start, stop):
            yield self.frame(index)

    def frame(self, index: int) -> np.ndarray:
        if not 0 <= index < self.num_frames:
            raise IndexError(f"frame {index} outside 0..{self.num_frames - 1}")
        return self._render(index)

    def initial_boxes(self) -> list[tuple[int, int, int, int]]:
        """The first frame's truth rounded to whole pixels: the box a user would select."""
        return [round_box(tuple(b)) for b in self.boxes[0]]

    # -- truth ---------------------------------------------------------------------------------

    def _compute_truth(self) -> None:
        width, height = self.width, self.height
        for t_index, target in enumerate(self._layout.targets):
            sprites: list[tuple[int, int, np.ndarray]] = []
            for f in range(self.num_frames):
                offset = self._jitter[f]
                polys = _shape_polygons(target, f, offset)
                pts = np.concatenate(polys)
                x0, y0 = pts.min(axis=0)
                x1, y1 = pts.max(axis=0)
                ox, oy = int(math.floor(x0)) - 2, int(math.floor(y0)) - 2
                pw, ph = int(math.ceil(x1)) + 3 - ox, int(math.ceil(y1)) + 3 - oy
                alpha = _coverage(polys, ox, oy, pw, ph)
                sprites.append((ox, oy, alpha))
                a = alpha.astype(np.float32) / 255.0
                total = float(a.sum())
                visible = self._visible_alpha(a, ox, oy, f)
                fraction = float(visible.sum()) / total if total > 0 else 0.0
                self.visible_fraction[f, t_index] = fraction
                cx0, cy0 = max(x0, 0.0), max(y0, 0.0)
                cx1, cy1 = min(x1, float(width)), min(y1, float(height))
                if fraction >= _PRESENT_FRACTION and cx1 > cx0 and cy1 > cy0:
                    self.present[f, t_index] = True
                    self.boxes[f, t_index] = (cx0, cy0, cx1 - cx0, cy1 - cy0)
            self._sprites.append(sprites)

    def _visible_alpha(self, a: np.ndarray, ox: int, oy: int, f: int) -> np.ndarray:
        """Silhouette coverage that reaches the camera: inside the frame, not behind a cloud."""
        ph, pw = a.shape
        visible = np.zeros_like(a)
        fx0, fy0 = max(ox, 0), max(oy, 0)
        fx1, fy1 = min(ox + pw, self.width), min(oy + ph, self.height)
        if fx1 <= fx0 or fy1 <= fy0:
            return visible
        window = a[fy0 - oy : fy1 - oy, fx0 - ox : fx1 - ox].copy()
        for occ in self._layout.occluders:
            opacity = self._occluder_window(occ, f, fx0, fy0, fx1 - fx0, fy1 - fy0)
            window *= 1.0 - opacity
        visible[fy0 - oy : fy1 - oy, fx0 - ox : fx1 - ox] = window
        return visible

    def _occluder_window(
        self, occ: _Occluder, f: int, x: int, y: int, w: int, h: int
    ) -> np.ndarray:
        # The occluder's opacity sampled on the pixel grid of the window (x, y, w, h).
        ox, oy = occ.origins[f] + self._jitter[f]
        m = np.array([[1, 0, ox - x], [0, 1, oy - y]], np.float32)
        return cv2.warpAffine(
            occ.opacity, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT
        )

    # -- rendering -----------------------------------------------------------------------------

    def _render(self, f: int) -> np.ndarray:
        # Whole-frame arithmetic goes through OpenCV: numpy's broadcasting temporaries cost
        # several times more on 1280 x 720 frames.
        layout = self._layout
        width, height = self.width, self.height
        jx, jy = self._jitter[f]
        if layout.clouds is not None:
            dx, dy = layout.cloud_drift
            # The cloud map is larger than the frame by the whole drift plus a margin; the
            # window slides across it with the drift and shakes with the camera.
            sx = 20 + max(0.0, -dx) * self.num_frames + dx * f
            sy = 20 + max(0.0, -dy) * self.num_frames + dy * f
            m = np.array([[1, 0, jx - sx], [0, 1, jy - sy]], np.float32)
            cover = cv2.warpAffine(
                layout.clouds, m, (width, height), flags=cv2.INTER_LINEAR,
                borderMode=cv2.BORDER_REFLECT,
            )
            image = cv2.add(layout.sky, cv2.multiply(cv2.merge([cover] * 3), self._cloud_gap))
        else:
            image = layout.sky.copy()
        for t_index, target in enumerate(layout.targets):
            ox, oy, alpha = self._sprites[t_index][f]
            _composite(image, alpha.astype(np.float32) / 255.0, ox, oy, target.color)
        for occ in layout.occluders:
            x, y, w, h = self._occluder_extent(occ, f)
            if w > 0 and h > 0:
                opacity = self._occluder_window(occ, f, x, y, w, h)
                _composite(image, opacity, x, y, occ.color)
        if not self.color:
            image = cv2.cvtColor(image, cv2.COLOR_BGR2GRAY)
        if layout.noise_sigma > 0:
            rng = np.random.default_rng([self.seed, f, 1])
            noise = rng.standard_normal((height, width), dtype=np.float32)
            noise *= np.float32(layout.noise_sigma)
            image = cv2.add(image, noise if not self.color else cv2.merge([noise] * 3))
        if layout.blur_sigma > 0:
            image = cv2.GaussianBlur(image, (0, 0), layout.blur_sigma)
        # Rounds to nearest and saturates at 255; the max keeps negatives from folding back.
        out = cv2.convertScaleAbs(cv2.max(image, 0.0))
        if layout.jpeg_quality is not None:
            ok, data = cv2.imencode(".jpg", out, [cv2.IMWRITE_JPEG_QUALITY, layout.jpeg_quality])
            if ok:
                flag = cv2.IMREAD_COLOR if self.color else cv2.IMREAD_GRAYSCALE
                out = cv2.imdecode(data, flag)
        return np.ascontiguousarray(out)

    def _occluder_extent(self, occ: _Occluder, f: int) -> tuple[int, int, int, int]:
        ox, oy = occ.origins[f] + self._jitter[f]
        oh, ow = occ.opacity.shape
        x0, y0 = max(int(math.floor(ox)), 0), max(int(math.floor(oy)), 0)
        x1 = min(int(math.ceil(ox)) + ow + 1, self.width)
        y1 = min(int(math.ceil(oy)) + oh + 1, self.height)
        return x0, y0, x1 - x0, y1 - y0


def round_box(box: Sequence[float]) -> tuple[int, int, int, int]:
    """Round a float box to whole pixels by its edges, at least one pixel wide and high."""
    x, y, w, h = (float(v) for v in box)
    x0, y0 = int(round(x)), int(round(y))
    x1, y1 = int(round(x + w)), int(round(y + h))
    return (x0, y0, max(1, x1 - x0), max(1, y1 - y0))


def _coverage(polys: list[np.ndarray], ox: int, oy: int, pw: int, ph: int) -> np.ndarray:
    """Area coverage (0-255) of the union of polygons on the pixel grid of a patch.

    Filled at 4x resolution and averaged down: OpenCV's anti-aliased filler spreads edges by
    about half a pixel, which would put drawn pixels outside the exact box.
    """
    k = _SUPERSAMPLE
    fine = np.zeros((ph * k, pw * k), np.uint8)
    for poly in polys:
        # OpenCV puts pixel centres on integer coordinates; boxes put them at +0.5.
        fixed = np.round(((poly - (ox, oy)) * k - 0.5) * (1 << _SHIFT)).astype(np.int32)
        cv2.fillPoly(fine, [fixed], 255, lineType=cv2.LINE_8, shift=_SHIFT)
    return cv2.resize(fine, (pw, ph), interpolation=cv2.INTER_AREA)


def _composite(image: np.ndarray, a: np.ndarray, ox: int, oy: int, color: np.ndarray) -> None:
    height, width = image.shape[:2]
    ph, pw = a.shape
    x0, y0 = max(ox, 0), max(oy, 0)
    x1, y1 = min(ox + pw, width), min(oy + ph, height)
    if x1 <= x0 or y1 <= y0:
        return
    region = image[y0:y1, x0:x1]
    weight = a[y0 - oy : y1 - oy, x0 - ox : x1 - ox, None]
    region += weight * (color.astype(np.float32) - region)


# --------------------------------------------------------------------------------------------
# Shapes: polygons in local units (u forward along the heading, v up), about one unit across.


def _ellipse(cu: float, cv: float, a: float, b: float, n: int = 18) -> np.ndarray:
    angles = np.linspace(0.0, 2.0 * math.pi, n, endpoint=False)
    return np.stack([cu + a * np.cos(angles), cv + b * np.sin(angles)], axis=1)


def _mirror(poly: np.ndarray) -> np.ndarray:
    return poly * np.array([1.0, -1.0])


def _bird_local(elevation: float) -> list[np.ndarray]:
    # Side view: near and far wing rise and fall together, so the silhouette swings between a
    # thin streak (wings level) and a tall V or inverted V.
    body = _ellipse(0.0, 0.0, 0.27, 0.075)
    head = _ellipse(0.30, 0.035, 0.07, 0.06)
    tail = np.array([[-0.22, 0.03], [-0.48, 0.08], [-0.48, -0.05], [-0.22, -0.03]])
    e = elevation
    near = np.array([[0.12, 0.0], [-0.08, 0.0], [-0.16, 0.52 * e], [-0.04, 0.55 * e]])
    far = np.array([[0.08, 0.01], [-0.10, 0.01], [-0.20, 0.42 * e], [-0.10, 0.45 * e]])
    return [body, head, tail, near, far]


def _drone_local() -> list[np.ndarray]:
    body = _ellipse(0.0, 0.0, 0.16, 0.09)
    arm = np.array([[-0.42, 0.02], [0.42, 0.02], [0.42, 0.07], [-0.42, 0.07]])
    rotor_l = _ellipse(-0.38, 0.09, 0.13, 0.03)
    rotor_r = _ellipse(0.38, 0.09, 0.13, 0.03)
    leg_l = np.array([[-0.07, -0.06], [-0.04, -0.06], [-0.12, -0.2], [-0.15, -0.2]])
    leg_r = leg_l * np.array([-1.0, 1.0])
    return [body, arm, rotor_l, rotor_r, leg_l, leg_r]


def _aircraft_local() -> list[np.ndarray]:
    # Planform seen from below: fuselage, swept wings and tailplane.
    fuselage = _ellipse(0.0, 0.0, 0.5, 0.055, n=24)
    wing = np.array([[0.10, 0.03], [-0.10, 0.46], [-0.19, 0.46], [-0.07, 0.03]])
    tail = np.array([[-0.36, 0.02], [-0.46, 0.17], [-0.50, 0.17], [-0.45, 0.02]])
    return [fuselage, wing, _mirror(wing), tail, _mirror(tail)]


def _missile_local() -> list[np.ndarray]:
    body = _ellipse(0.0, 0.0, 0.5, 0.065, n=24)
    fin = np.array([[-0.34, 0.04], [-0.5, 0.15], [-0.5, 0.04]])
    canard = np.array([[0.22, 0.04], [0.16, 0.09], [0.14, 0.04]])
    return [body, fin, _mirror(fin), canard, _mirror(canard)]


_STATIC_SHAPES = {
    "drone": _drone_local(),
    "aircraft": _aircraft_local(),
    "missile": _missile_local(),
}


def _shape_polygons(target: _Target, f: int, offset: np.ndarray) -> list[np.ndarray]:
    if target.kind == "bird":
        local = _bird_local(float(target.poses[f]))
    else:
        local = _STATIC_SHAPES[target.kind]
    theta = float(target.headings[f])
    forward = np.array([math.cos(theta), math.sin(theta)])
    up = np.array([math.sin(theta), -math.cos(theta)])
    if target.kind in ("bird", "drone") and forward[0] < 0:
        # Keep the back up when flying left: mirror the shape instead of turning it upside down.
        up = -up
    basis = np.stack([forward, up]) * float(target.sizes[f])
    center = target.centers[f] + offset
    return [poly @ basis + center for poly in local]


# --------------------------------------------------------------------------------------------
# Building blocks of scene layouts


def _gradient_sky(width: int, height: int, top: Sequence[float], bottom: Sequence[float],
                  tilt: float = 0.0) -> np.ndarray:
    ys = np.linspace(0.0, 1.0, height, dtype=np.float32)[:, None]
    xs = np.linspace(-0.5, 0.5, width, dtype=np.float32)[None, :]
    u = np.clip(ys + np.float32(tilt) * xs, 0.0, 1.0)[..., None]
    top_c = np.asarray(top, np.float32)
    bottom_c = np.asarray(bottom, np.float32)
    return (top_c + (bottom_c - top_c) * u).astype(np.float32)


def _fractal_noise(rng: np.random.Generator, width: int, height: int, base_cells: int,
                   octaves: int = 5) -> np.ndarray:
    """Smooth noise in roughly [-1, 1]: octaves of random grids enlarged with cubic filtering."""
    total = np.zeros((height, width), np.float32)
    amplitude, norm = 1.0, 0.0
    cells = base_cells
    for _ in range(octaves):
        gw = max(2, int(round(width / cells)) + 2)
        gh = max(2, int(round(height / cells)) + 2)
        grid = rng.standard_normal((gh, gw)).astype(np.float32)
        layer = cv2.resize(grid, (width, height), interpolation=cv2.INTER_CUBIC)
        total += np.float32(amplitude) * layer
        norm += amplitude
        amplitude *= 0.5
        cells = max(2, cells // 2)
    return total / np.float32(norm)


def _cloud_cover(rng: np.random.Generator, width: int, height: int, coverage: float,
                 softness: float, strength: float, base_cells: int = 160) -> np.ndarray:
    noise = _fractal_noise(rng, width, height, base_cells)
    noise /= max(float(np.std(noise)), 1e-6)
    threshold = float(np.quantile(noise, 1.0 - coverage))
    cover = np.clip((noise - threshold) / softness, 0.0, 1.0)
    return (cover * strength).astype(np.float32)


def _cloud_map(rng: np.random.Generator, width: int, height: int, frames: int,
               drift: tuple[float, float], **kw) -> np.ndarray:
    # Large enough for the frame plus the whole drift and the jitter margin.
    extra_w = int(abs(drift[0]) * frames) + 40
    extra_h = int(abs(drift[1]) * frames) + 40
    return _cloud_cover(rng, width + extra_w, height + extra_h, **kw)


def _jitter_track(rng: np.random.Generator, frames: int, amplitude: float) -> np.ndarray:
    """Mild camera shake: smoothed random offsets with standard deviation `amplitude` px."""
    if amplitude <= 0:
        return np.zeros((frames, 2))
    raw = rng.standard_normal((frames + 24, 2))
    kernel = np.exp(-0.5 * (np.arange(-12, 13) / 3.0) ** 2)
    smooth = np.stack([np.convolve(raw[:, k], kernel, mode="valid")[:frames] for k in range(2)],
                      axis=1)
    smooth -= smooth[0]
    scale = max(float(np.std(smooth)), 1e-9)
    return smooth * (amplitude / scale)


def _wander(rng: np.random.Generator, frames: int, start: Sequence[float],
            end: Sequence[float], wobble: float, modes: int = 3, pin: float | None = None
            ) -> np.ndarray:
    """A path from start to end with smooth sideways wobble and uneven pace.

    With `pin`, the wobble vanishes at that phase (0..1), so two paths built to meet there do.
    """
    u = np.linspace(0.0, 1.0, frames)
    p0, p1 = np.asarray(start, float), np.asarray(end, float)
    direction = p1 - p0
    length = max(float(np.hypot(*direction)), 1e-9)
    normal = np.array([-direction[1], direction[0]]) / length
    pace = u.copy()
    side = np.zeros(frames)
    ref = 0.0 if pin is None else pin
    for _ in range(modes):
        freq = rng.uniform(0.6, 2.5)
        phase = rng.uniform(0, 2 * math.pi) if pin is None else 0.0
        side += rng.uniform(0.4, 1.0) * wobble * np.sin(2 * math.pi * freq * (u - ref) + phase)
        pace += rng.uniform(0.0, 0.03) * np.sin(2 * math.pi * freq * (u - ref))
    if pin is None:
        side -= side[0]
    return p0 + np.outer(pace, direction) + np.outer(side, normal)


def _headings(centers: np.ndarray, pitch_gain: float = 1.0) -> np.ndarray:
    """Direction of travel; with pitch_gain < 1 the nose follows climbs and dives only partly."""
    step = np.gradient(centers, axis=0)
    pitch = np.arctan2(step[:, 1], np.abs(step[:, 0])) * pitch_gain
    return np.where(step[:, 0] >= 0, pitch, math.pi - pitch)


def _flapping(rng: np.random.Generator, frames: int, fps: float) -> np.ndarray:
    """Wing elevation per frame: bouts of flapping at 3-6 Hz with short glides between."""
    elevation = np.empty(frames)
    phase = 0.5 * math.pi  # start with the wings raised
    freq = rng.uniform(3.0, 6.0)
    gliding, left = False, int(rng.integers(25, 60))
    for f in range(frames):
        if left <= 0:
            gliding = not gliding
            left = int(rng.integers(6, 16)) if gliding else int(rng.integers(25, 60))
            freq = rng.uniform(3.0, 6.0)
        if gliding:
            elevation[f] = 0.3
        else:
            elevation[f] = math.sin(phase)
            phase += 2.0 * math.pi * freq / fps
        left -= 1
    return elevation


def _bird(rng: np.random.Generator, name: str, centers: np.ndarray, sizes: np.ndarray,
          fps: float, shade: float) -> _Target:
    frames = len(centers)
    color = np.array([shade + 4.0, shade, shade - 4.0])
    return _Target(name, "bird", centers, sizes, _headings(centers, 0.35),
                   _flapping(rng, frames, fps), color)


# --------------------------------------------------------------------------------------------
# The catalogue

_CLEAR_TOP = (205.0, 150.0, 85.0)
_CLEAR_BOTTOM = (240.0, 222.0, 200.0)


def _bird_clear(rng, w, h, n, fps):
    sky = _gradient_sky(w, h, _CLEAR_TOP, _CLEAR_BOTTOM, tilt=0.2)
    centers = _wander(rng, n, (0.15 * w, 0.6 * h), (0.85 * w, 0.3 * h), wobble=0.08 * h)
    u = np.linspace(0.0, 1.0, n)
    sizes = 13.0 - 7.0 * np.cos(2 * math.pi * (u + 0.2))  # 6 to 20 px, starts near 11
    return _Layout(sky, [_bird(rng, "bird", centers, sizes, fps, 55.0)])


def _bird_overcast(rng, w, h, n, fps):
    sky = _gradient_sky(w, h, (182.0, 178.0, 172.0), (210.0, 208.0, 204.0))
    drift = (0.35, 0.08)
    clouds = _cloud_map(rng, w, h, n, drift, coverage=0.55, softness=1.2, strength=0.55)
    centers = _wander(rng, n, (0.8 * w, 0.35 * h), (0.2 * w, 0.55 * h), wobble=0.06 * h)
    u = np.linspace(0.0, 1.0, n)
    sizes = 12.0 + 4.0 * np.sin(2 * math.pi * 1.5 * u)
    return _Layout(sky, [_bird(rng, "bird", centers, sizes, fps, 70.0)], clouds=clouds,
                   cloud_color=np.array([242.0, 242.0, 240.0]), cloud_drift=drift,
                   noise_sigma=3.0, jpeg_quality=75)


def _drone_overcast(rng, w, h, n, fps):
    sky = _gradient_sky(w, h, (176.0, 170.0, 165.0), (212.0, 210.0, 206.0))
    drift = (-0.25, 0.05)
    clouds = _cloud_map(rng, w, h, n, drift, coverage=0.6, softness=1.5, strength=0.5)
    # Hover, dash, hover: waypoints joined by smooth steps.
    points = np.array([[0.3, 0.4], [0.32, 0.42], [0.6, 0.3], [0.62, 0.31], [0.45, 0.55],
                       [0.7, 0.5]]) * (w, h)
    u = np.linspace(0.0, 1.0, n) * (len(points) - 1)
    k = np.minimum(u.astype(int), len(points) - 2)
    s = u - k
    s = s * s * (3 - 2 * s)
    centers = points[k] + (points[k + 1] - points[k]) * s[:, None]
    centers += rng.normal(0.0, 0.15, size=centers.shape).cumsum(axis=0) * 0.2
    velocity = np.gradient(centers[:, 0])
    tilt = np.clip(velocity * 0.08, -0.3, 0.3)
    sizes = np.full(n, 22.0)
    drone = _Target("drone", "drone", centers, sizes, tilt, np.zeros(n),
                    np.array([38.0, 36.0, 34.0]))
    return _Layout(sky, [drone], clouds=clouds, cloud_color=np.array([238.0, 238.0, 236.0]),
                   cloud_drift=drift, noise_sigma=2.5, jpeg_quality=75)


def _aircraft_dusk(rng, w, h, n, fps):
    sky = _gradient_sky(w, h, (70.0, 35.0, 38.0), (70.0, 120.0, 205.0), tilt=-0.15)
    drift = (0.2, 0.0)
    clouds = _cloud_map(rng, w, h, n, drift, coverage=0.3, softness=2.0, strength=0.35)
    centers = _wander(rng, n, (0.1 * w, 0.45 * h), (0.9 * w, 0.3 * h), wobble=0.03 * h)
    sizes = np.linspace(28.0, 36.0, n)
    plane = _Target("aircraft", "aircraft", centers, sizes, _headings(centers), np.zeros(n),
                    np.array([200.0, 228.0, 248.0]))
    return _Layout(sky, [plane], clouds=clouds, cloud_color=np.array([90.0, 95.0, 150.0]),
                   cloud_drift=drift, noise_sigma=2.0, jpeg_quality=80)


def _missile(rng, w, h, n, fps):
    sky = _gradient_sky(w, h, _CLEAR_TOP, _CLEAR_BOTTOM, tilt=-0.1)
    u = np.linspace(0.0, 1.0, n)
    # Accelerating along a gentle curve while closing in: the apparent size grows 6 to 70 px.
    pace = u ** 2.2
    start = np.array([0.2 * w, 0.75 * h])
    end = np.array([0.78 * w, 0.3 * h])
    bend = np.array([0.0, -0.12 * h]) * np.sin(math.pi * pace)[:, None]
    centers = start + np.outer(pace, end - start) + bend
    centers += rng.normal(0.0, 0.05, size=(n, 2))
    sizes = 6.0 * np.exp(np.log(70.0 / 6.0) * u ** 1.5)
    missile = _Target("missile", "missile", centers, sizes, _headings(centers), np.zeros(n),
                      np.array([92.0, 90.0, 88.0]))
    return _Layout(sky, [missile], noise_sigma=2.5, jpeg_quality=80)


def _behind_cloud(rng, w, h, n, fps):
    sky = _gradient_sky(w, h, _CLEAR_TOP, _CLEAR_BOTTOM, tilt=0.1)
    centers = _wander(rng, n, (0.1 * w, 0.42 * h), (0.9 * w, 0.5 * h), wobble=0.03 * h)
    drone = _Target("drone", "drone", centers, np.full(n, 18.0),
                    np.clip(np.gradient(centers[:, 0]) * 0.08, -0.3, 0.3), np.zeros(n),
                    np.array([40.0, 38.0, 36.0]))
    # A dense cloud: opaque core, ragged soft edge, drifting slowly.
    cw, ch = int(0.2 * w), int(0.22 * h)
    yy, xx = np.mgrid[0:ch, 0:cw].astype(np.float32)
    r = np.sqrt(((xx - cw / 2) / (cw / 2)) ** 2 + ((yy - ch / 2) / (ch / 2)) ** 2)
    ragged = _fractal_noise(rng, cw, ch, max(8, cw // 4), octaves=3) * 0.25
    opacity = np.clip((1.0 - r + ragged) / 0.3, 0.0, 1.0).astype(np.float32)
    origins = np.stack([np.full(n, 0.5 * w - cw / 2) + np.linspace(0, 0.02 * w, n),
                        np.full(n, 0.46 * h - ch / 2)], axis=1)
    occ = _Occluder(opacity, origins, np.array([246.0, 246.0, 244.0]))
    return _Layout(sky, [drone], occluders=[occ], noise_sigma=2.5, jpeg_quality=80)


def _exit_return(rng, w, h, n, fps):
    sky = _gradient_sky(w, h, (196.0, 160.0, 120.0), (236.0, 226.0, 214.0))
    u = np.linspace(0.0, 1.0, n)
    peak, x_start, x_end, turn = w + 60.0, 0.2 * w, 0.3 * w, 0.42
    x = np.where(u < turn, peak - (peak - x_start) * ((turn - u) / turn) ** 2,
                 peak - (peak - x_end) * (np.abs(u - turn) / (1 - turn)) ** 1.6)
    y = h * (0.45 - 0.12 * np.sin(math.pi * u)) + 0.03 * h * np.sin(2 * math.pi * 2.0 * u)
    centers = np.stack([x, y], axis=1)
    sizes = np.full(n, 14.0)
    return _Layout(sky, [_bird(rng, "bird", centers, sizes, fps, 60.0)], noise_sigma=2.5,
                   jpeg_quality=80)


def _crossing_pair(rng, w, h, n, fps, y_mid=0.475):
    a = _wander(rng, n, (0.15 * w, (y_mid - 0.13) * h), (0.85 * w, (y_mid + 0.13) * h),
                wobble=0.03 * h, pin=0.5)
    b = _wander(rng, n, (0.85 * w, (y_mid - 0.09) * h), (0.15 * w, (y_mid + 0.09) * h),
                wobble=0.03 * h, pin=0.5)
    b = b + np.array([0.0, 4.0])  # pass close, with overlapping boxes, not exactly through
    return [
        _bird(rng, "bird-1", a, np.full(n, 13.0), fps, 55.0),
        _bird(rng, "bird-2", b, np.full(n, 12.0), fps, 60.0),
    ]


def _two_birds_crossing(rng, w, h, n, fps):
    sky = _gradient_sky(w, h, _CLEAR_TOP, _CLEAR_BOTTOM, tilt=0.1)
    return _Layout(sky, _crossing_pair(rng, w, h, n, fps), noise_sigma=2.5, jpeg_quality=80)


def _flock_of_three(rng, w, h, n, fps):
    sky = _gradient_sky(w, h, (190.0, 175.0, 160.0), (222.0, 218.0, 212.0))
    drift = (0.3, 0.0)
    clouds = _cloud_map(rng, w, h, n, drift, coverage=0.4, softness=1.5, strength=0.4)
    lead = _wander(rng, n, (0.12 * w, 0.5 * h), (0.88 * w, 0.4 * h), wobble=0.06 * h)
    u = np.linspace(0.0, 1.0, n)
    birds = []
    for k, (radius, speed, phase) in enumerate([(0.0, 0.0, 0.0), (30.0, 1.3, 0.5),
                                               (42.0, -0.9, 2.4)]):
        # Members circle the leader slowly, so their order changes and they pass close.
        angle = phase + 2 * math.pi * speed * u
        offset = np.stack([radius * np.cos(angle), 0.6 * radius * np.sin(angle)], axis=1)
        sizes = np.full(n, (12.0, 10.0, 11.0)[k])
        birds.append(_bird(rng, f"bird-{k + 1}", lead + offset, sizes, fps, 58.0 + 6 * k))
    return _Layout(sky, birds, clouds=clouds, cloud_color=np.array([240.0, 240.0, 238.0]),
                   cloud_drift=drift, noise_sigma=2.5, jpeg_quality=80)


def _birds_and_drone(rng, w, h, n, fps):
    sky = _gradient_sky(w, h, _CLEAR_TOP, _CLEAR_BOTTOM, tilt=0.1)
    drift = (0.25, 0.0)
    clouds = _cloud_map(rng, w, h, n, drift, coverage=0.25, softness=1.5, strength=0.45)
    birds = _crossing_pair(rng, w, h, n, fps, y_mid=0.55)
    centers = _wander(rng, n, (0.3 * w, 0.25 * h), (0.6 * w, 0.2 * h), wobble=0.05 * h)
    drone = _Target("drone", "drone", centers, np.full(n, 24.0),
                    np.clip(np.gradient(centers[:, 0]) * 0.08, -0.3, 0.3), np.zeros(n),
                    np.array([36.0, 34.0, 32.0]))
    return _Layout(sky, birds + [drone], clouds=clouds, cloud_drift=drift, noise_sigma=2.5,
                   jpeg_quality=80)


_Builder = Callable[[np.random.Generator, int, int, int, float], _Layout]

_CATALOGUE: dict[str, tuple[SceneInfo, _Builder]] = {}


def _register(info: SceneInfo, builder: _Builder) -> None:
    _CATALOGUE[info.name] = (info, builder)


_register(SceneInfo("bird-clear", "small dark flapping bird (6-20 px) on a clear gradient sky",
                    640, 480, 300, True, 1101), _bird_clear)
_register(SceneInfo("bird-overcast-grey", "bird under drifting overcast clouds, grey frames",
                    1280, 720, 300, False, 1102), _bird_overcast)
_register(SceneInfo("drone-overcast", "hovering and dashing drone against overcast clouds",
                    1280, 720, 300, True, 1103), _drone_overcast)
_register(SceneInfo("aircraft-dusk", "bright aircraft crossing a dark dusk sky",
                    1280, 720, 300, True, 1104), _aircraft_dusk)
_register(SceneInfo("missile", "fast, accelerating missile growing from 6 to 70 px",
                    1280, 720, 200, True, 1105), _missile)
_register(SceneInfo("behind-cloud", "drone passing behind a dense cloud", 640, 480, 300, True,
                    1106), _behind_cloud)
_register(SceneInfo("exit-return", "bird leaving the frame on the right and coming back",
                    640, 480, 350, False, 1107), _exit_return)
_register(SceneInfo("two-birds-crossing", "two similar birds crossing with overlapping boxes",
                    1280, 720, 250, True, 1108), _two_birds_crossing)
_register(SceneInfo("flock-of-three", "three birds circling within a small flock", 640, 480,
                    300, True, 1109), _flock_of_three)
_register(SceneInfo("birds-and-drone", "two crossing birds and a drone", 1280, 720, 300, True,
                    1110), _birds_and_drone)

STANDARD_SUITE: tuple[str, ...] = (
    "bird-clear",
    "bird-overcast-grey",
    "drone-overcast",
    "aircraft-dusk",
    "missile",
    "behind-cloud",
    "exit-return",
    "two-birds-crossing",
    "flock-of-three",
)
# Short versions (name, frames, size) for a smoke run: the same scenarios in fewer frames, so
# the targets move faster than in the full scenes.
QUICK_SUITE: tuple[tuple[str, int, tuple[int, int] | None], ...] = (
    ("bird-clear", 100, None),
    ("behind-cloud", 100, None),
    ("two-birds-crossing", 100, (640, 480)),
)
DEMO_SCENE = "birds-and-drone"


def scene_names() -> list[str]:
    return list(_CATALOGUE)


def describe(name: str) -> SceneInfo:
    try:
        return _CATALOGUE[name][0]
    except KeyError:
        raise KeyError(f"unknown scene: {name}") from None


def generate(name: str, *, seed: int | None = None, frames: int | None = None,
             size: tuple[int, int] | None = None, color: bool | None = None) -> Scene:
    """Build the named scene.

    Args:
        name: one of `scene_names()`.
        seed: replaces the catalogue seed (another draw of the same scenario).
        frames: number of frames; the scenario is replayed in that many frames.
        size: (width, height) in pixels instead of the catalogue size.
        color: True for BGR frames, False for grey.
    """
    info, builder = _CATALOGUE[describe(name).name]
    width, height = size if size is not None else (info.width, info.height)
    n = info.frames if frames is None else int(frames)
    if n < 2:
        raise ValueError("a scene needs at least 2 frames")
    if width < 64 or height < 64:
        raise ValueError("scene frames must be at least 64 x 64")
    info = SceneInfo(info.name, info.description, int(width), int(height), n,
                     info.color if color is None else bool(color),
                     info.seed if seed is None else int(seed), info.fps)
    layout = builder(np.random.default_rng(info.seed), info.width, info.height, n, info.fps)
    return Scene(info, layout, n)
