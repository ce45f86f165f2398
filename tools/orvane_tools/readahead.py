"""Frames decoded on a thread of their own, a few ahead of the tracker, so that decoding the next
frame overlaps tracking this one (the decoder and the engine both release the interpreter lock).
"""

from __future__ import annotations

import queue
import threading
from typing import Any, Iterator

_END = object()


class _Failed:
    def __init__(self, error: BaseException) -> None:
        self.error = error


class ReadAhead:
    """Iterates `frames` in order, reading at most `depth` frames ahead on a daemon thread.

    The thread owns the frame iterator: it closes it (releasing a video capture) when the frames
    end, fail, or `close` is called. An error while reading is raised where the frame would have
    been handed over.
    """

    def __init__(self, frames: Iterator[Any], depth: int = 3) -> None:
        self._frames = frames
        self._queue: queue.Queue = queue.Queue(maxsize=max(1, depth))
        self._stop = threading.Event()
        self._done = False
        self._thread = threading.Thread(target=self._read, name="orvane-read-ahead", daemon=True)
        self._thread.start()

    def _put(self, item: Any) -> bool:
        while not self._stop.is_set():
            try:
                self._queue.put(item, timeout=0.05)
                return True
            except queue.Full:
                continue
        return False

    def _read(self) -> None:
        try:
            for frame in self._frames:
                if not self._put(frame):
                    return
            self._put(_END)
        except BaseException as error:  # handed to the reader, in place of the next frame
            self._put(_Failed(error))
        finally:
            close = getattr(self._frames, "close", None)
            if close is not None:
                close()

    def __iter__(self) -> "ReadAhead":
        return self

    def __next__(self) -> Any:
        if self._done:
            raise StopIteration
        item = self._queue.get()
        if item is _END:
            self._done = True
            raise StopIteration
        if isinstance(item, _Failed):
            self._done = True
            raise item.error
        return item

    def close(self) -> None:
        """Stops reading and waits for the thread to let go of the frames."""
        self._done = True
        self._stop.set()
        while True:  # unblock a reader waiting for room
            try:
                self._queue.get_nowait()
            except queue.Empty:
                break
        self._thread.join()
