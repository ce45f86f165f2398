"""Synthetic skies with a target, drawn with NumPy, shared by the Python tests."""

import numpy as np

SKY = 190
TARGET = 40


def sky(height=120, width=160, level=SKY, noise=0.0, seed=0):
    """A grey sky with a gentle vertical gradient and optional Gaussian noise."""
    rows = np.linspace(level - 8, level + 8, height, dtype=np.float64)[:, None]
    img = np.repeat(rows, width, axis=1)
    if noise > 0:
        img = img + np.random.default_rng(seed).normal(0.0, noise, img.shape)
    return np.clip(np.rint(img), 0, 255).astype(np.uint8)


def with_blob(frame, cx, cy, radius, level=TARGET):
    """A copy of `frame` with a filled disc of `level` centred on (cx, cy), sub-pixel exact."""
    out = frame.copy()
    yy, xx = np.mgrid[0 : out.shape[0], 0 : out.shape[1]]
    inside = (xx + 0.5 - cx) ** 2 + (yy + 0.5 - cy) ** 2 <= radius**2
    out[inside] = level
    return out


def blob_box(cx, cy, radius, pad=2):
    """The integer (x, y, w, h) selection box around a disc, with a small margin."""
    x0 = int(np.floor(cx - radius)) - pad
    y0 = int(np.floor(cy - radius)) - pad
    side = int(np.ceil(2 * radius)) + 2 * pad
    return (x0, y0, side, side)


def bgr(grey):
    """Three identical channels."""
    return np.repeat(grey[:, :, None], 3, axis=2)


def moving_sequence(n, start, step, radius=5, height=120, width=160, noise=2.0):
    """`n` frames of one disc moving by `step` pixels per frame from `start`; yields
    (frame, (cx, cy))."""
    base = sky(height, width, noise=noise)
    for i in range(n):
        cx = start[0] + step[0] * i
        cy = start[1] + step[1] * i
        yield with_blob(base, cx, cy, radius), (cx, cy)
