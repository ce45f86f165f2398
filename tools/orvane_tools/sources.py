"""Frame sources for orvane-track: a video file, a folder or glob of images, or a camera."""

from __future__ import annotations

import glob
import os
from dataclasses import dataclass
from typing import Iterator, Optional

import numpy as np

IMAGE_EXTENSIONS = (".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".webp", ".pgm", ".ppm")
DEFAULT_FOLDER_FPS = 30.0


class SourceError(Exception):
    """An input that cannot be read; the message is shown to the user as it stands."""


@dataclass
class FrameSource:
    """Frames in order, with what is known of their rate and count."""

    kind: str  # "video", "images" or "camera"
    name: str
    fps: Optional[float]
    count: Optional[int]
    _frames: Iterator[np.ndarray]

    def __iter__(self) -> Iterator[np.ndarray]:
        return self._frames


def _cv2():
    try:
        import cv2  # noqa: PLC0415
    except ImportError as exc:  # pragma: no cover - the tools extra brings it
        raise SourceError("OpenCV's Python wheel is missing: pip install 'orvane[tools]'") from exc
    return cv2


def _has_glob_magic(text: str) -> bool:
    return any(ch in text for ch in "*?[")


def _image_frames(paths: list[str]) -> Iterator[np.ndarray]:
    cv2 = _cv2()
    for path in paths:
        frame = cv2.imread(path, cv2.IMREAD_UNCHANGED)
        if frame is None:
            raise SourceError(f"cannot read image: {path}")
        if frame.dtype != np.uint8:
            raise SourceError(f"not an 8-bit image: {path}")
        yield frame


def _capture_frames(capture) -> Iterator[np.ndarray]:
    try:
        while True:
            ok, frame = capture.read()
            if not ok:
                return
            yield frame
    finally:
        capture.release()


def open_images(paths: list[str], name: str) -> FrameSource:
    if not paths:
        raise SourceError(f"no images found: {name}")
    return FrameSource("images", name, None, len(paths), _image_frames(paths))


def _folder_images(path: str) -> list[str]:
    return sorted(
        os.path.join(path, entry)
        for entry in os.listdir(path)
        if entry.lower().endswith(IMAGE_EXTENSIONS)
    )


def _glob_images(pattern: str) -> list[str]:
    return sorted(p for p in glob.glob(pattern) if os.path.isfile(p))


def input_files(path: Optional[str]) -> list[str]:
    """The files that reading this input would open (none for a camera or a missing input)."""
    if path is None:
        return []
    if os.path.isdir(path):
        return _folder_images(path)
    if _has_glob_magic(path) and not os.path.exists(path):
        return _glob_images(path)
    return [path] if os.path.isfile(path) else []


def open_source(path: Optional[str], camera: Optional[int],
                decode_threads: Optional[int] = None) -> FrameSource:
    """Opens the input named on the command line; raises SourceError with a readable message.
    `decode_threads` caps the video decoder's threads (its own choice otherwise)."""
    cv2 = _cv2()
    if camera is not None:
        capture = cv2.VideoCapture(camera)
        if not capture.isOpened():
            raise SourceError(f"cannot open camera {camera}")
        return FrameSource("camera", f"camera {camera}", None, None, _capture_frames(capture))
    assert path is not None
    if os.path.isdir(path):
        return open_images(_folder_images(path), path)
    if _has_glob_magic(path) and not os.path.exists(path):
        return open_images(_glob_images(path), path)
    if not os.path.exists(path):
        raise SourceError(f"input not found: {path}")
    if not os.path.isfile(path) or not os.access(path, os.R_OK):
        raise SourceError(f"cannot read input: {path}")
    if path.lower().endswith(IMAGE_EXTENSIONS):
        return open_images([path], path)
    if decode_threads is None:
        capture = cv2.VideoCapture(path)
    else:
        capture = cv2.VideoCapture(path, cv2.CAP_ANY, [cv2.CAP_PROP_N_THREADS, decode_threads])
    if not capture.isOpened():
        raise SourceError(f"cannot read video: {path}")
    fps = capture.get(cv2.CAP_PROP_FPS)
    count = int(capture.get(cv2.CAP_PROP_FRAME_COUNT))
    return FrameSource(
        "video",
        path,
        fps if fps and fps > 0 and np.isfinite(fps) else None,
        count if count > 0 else None,
        _capture_frames(capture),
    )
