"""Runs independent jobs in worker processes and hands back each result as it completes.

One function applied to a list of picklable items. With one worker everything runs in this
process, in order, which is what tests and debugging want; with more, a pool of processes
started fresh (not forked, so no thread or lock of this process is copied half-way) takes the
items in order. A job that raises does not stop the others: its exception is handed back in
place of its result. Ctrl-C cancels the jobs not yet started and stops the pool.
"""

from __future__ import annotations

import multiprocessing
import os
from concurrent.futures import FIRST_COMPLETED, Future, ProcessPoolExecutor, wait
from dataclasses import dataclass
from typing import Any, Callable, Iterator, Sequence


@dataclass(frozen=True)
class Outcome:
    """One finished job: its position in the item list, and its result or its exception."""

    index: int
    result: Any = None
    error: BaseException | None = None


def default_workers() -> int:
    """Every core this process may run on."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:  # not on Linux
        return max(1, os.cpu_count() or 1)


def _single_threaded_opencv() -> None:
    # Each worker is one of many processes on the machine: OpenCV's own thread pool in every one
    # of them would only oversubscribe the cores.
    try:
        import cv2

        cv2.setNumThreads(1)
    except ImportError:
        pass


def run_all(function: Callable[[Any], Any], items: Sequence[Any], workers: int | None = None,
            initializer: Callable[[], None] | None = _single_threaded_opencv
            ) -> Iterator[Outcome]:
    """Apply `function` to every item; yield an Outcome per item in the order they finish."""
    count = default_workers() if workers is None else max(1, int(workers))
    if count == 1 or len(items) <= 1:
        for index, item in enumerate(items):
            try:
                yield Outcome(index, function(item))
            except Exception as error:  # recorded with the job, the others go on
                yield Outcome(index, error=error)
        return
    pool = ProcessPoolExecutor(max_workers=min(count, len(items)),
                               mp_context=multiprocessing.get_context("spawn"),
                               initializer=initializer)
    pending: dict[Future, int] = {}
    try:
        pending = {pool.submit(function, item): i for i, item in enumerate(items)}
        while pending:
            done, _ = wait(pending, return_when=FIRST_COMPLETED)
            for future in done:
                index = pending.pop(future)
                error = future.exception()
                yield Outcome(index, None if error else future.result(), error)
    finally:
        # Reached on completion, on Ctrl-C and when the caller stops early: nothing queued
        # starts after this.
        for future in pending:
            future.cancel()
        pool.shutdown(wait=True, cancel_futures=True)
