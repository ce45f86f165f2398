"""Runs independent jobs in worker processes and hands back each result as it completes.

One function applied to a list of picklable items, on one of three kinds of workers:
- local processes (the default): a pool started fresh, not forked, so that no thread or lock of
  this process is copied half-way; with one worker everything runs in this process, in order;
- a Dask `LocalCluster` started for the run (`local_cluster=True`), with the same worker count;
- a running Dask scheduler (`scheduler="tcp://host:port"`) and whatever workers it has.

The items are handed out in order. A job that raises does not stop the others: its exception is
handed back in place of its result. When the caller stops early (Ctrl-C, or closing the
iterator), the jobs not yet started are cancelled and local workers are stopped at once; the
workers of a running scheduler finish the job they are in, because Dask cannot stop a running
task.
"""

from __future__ import annotations

import contextlib
import logging
import multiprocessing
import os
from concurrent.futures import FIRST_COMPLETED, Future, ProcessPoolExecutor, wait
from dataclasses import dataclass
from typing import Any, Callable, Iterator, Sequence


DEFAULT_SCHEDULER_TIMEOUT = 30.0  # seconds a running scheduler gets to answer


class ClusterError(Exception):
    """The Dask scheduler cannot be reached; the message says where and how long it waited."""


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


def single_threaded_opencv() -> None:
    """Each worker is one of many processes on the machine: OpenCV's own thread pool in every one
    of them would only oversubscribe the cores. The variable reaches the OpenCV build the engine
    links, which reads it when its pool first starts; the call reaches the Python wheel's."""
    os.environ.setdefault("OPENCV_FOR_THREADS_NUM", "1")
    try:
        import cv2

        cv2.setNumThreads(1)
    except ImportError:
        pass


_prepared = False


def _call_prepared(function: Callable[[Any], Any], item: Any,
                   initializer: Callable[[], None] | None) -> Any:
    """The job as a Dask worker runs it: the per-process set-up once, then the function."""
    global _prepared
    if not _prepared and initializer is not None:
        initializer()
        _prepared = True
    return function(item)


def run_all(function: Callable[[Any], Any], items: Sequence[Any], workers: int | None = None,
            scheduler: str | None = None, local_cluster: bool = False,
            initializer: Callable[[], None] | None = single_threaded_opencv,
            timeout: float = DEFAULT_SCHEDULER_TIMEOUT) -> Iterator[Outcome]:
    """Apply `function` to every item; yield an Outcome per item in the order they finish.

    `function`, the items and the results must pickle; on Dask the function must be importable
    by the workers. `timeout` is how long a running scheduler gets to answer.
    """
    count = default_workers() if workers is None else max(1, int(workers))
    if scheduler is not None or local_cluster:
        yield from _dask(function, items, count, scheduler, initializer, timeout)
    elif count == 1 or len(items) <= 1:
        yield from _here(function, items)
    else:
        yield from _pool(function, items, count, initializer)


def _here(function: Callable[[Any], Any], items: Sequence[Any]) -> Iterator[Outcome]:
    for index, item in enumerate(items):
        try:
            result = function(item)
        except Exception as error:  # recorded with the job, the others go on
            yield Outcome(index, error=error)
        else:
            yield Outcome(index, result)


def _pool(function: Callable[[Any], Any], items: Sequence[Any], count: int,
          initializer: Callable[[], None] | None) -> Iterator[Outcome]:
    pool = ProcessPoolExecutor(max_workers=min(count, len(items)),
                               mp_context=multiprocessing.get_context("spawn"),
                               initializer=initializer)
    pending: dict[Future, int] = {}
    finished = False
    try:
        pending = {pool.submit(function, item): i for i, item in enumerate(items)}
        while pending:
            done, _ = wait(pending, return_when=FIRST_COMPLETED)
            for future in sorted(done, key=lambda f: pending[f]):
                index = pending.pop(future)
                error = future.exception()
                yield Outcome(index, None if error else future.result(), error)
        finished = True
    finally:
        for future in pending:
            future.cancel()
        if not finished:
            # Stopped early: the running jobs are not waited for. The pool has no public way to
            # stop its workers, so they are terminated through the process table it keeps.
            for process in list(getattr(pool, "_processes", {}).values()):
                process.terminate()
        pool.shutdown(wait=True, cancel_futures=True)


def _quiet_dask_logs() -> None:
    logging.getLogger("distributed").setLevel(logging.CRITICAL)


def _close_quietly(client, cluster) -> None:
    """Closes a LocalCluster of this run: the client, then the workers, then the scheduler.
    While it closes, a worker may still beat its heart against the scheduler that is going, or
    a nanny lose its worker, and Dask logs that as an error with a traceback although nothing
    is wrong; so Dask's logs are silenced in every process of the cluster first (this one holds
    the scheduler), for the shutdown only."""
    logger = logging.getLogger("distributed")
    level = logger.level
    with contextlib.suppress(Exception):
        client.run(_quiet_dask_logs)
        client.run(_quiet_dask_logs, nanny=True)
    logger.setLevel(logging.CRITICAL)
    try:
        client.close()
        cluster.close()
    finally:
        logger.setLevel(level)


def connect(scheduler: str, timeout: float = DEFAULT_SCHEDULER_TIMEOUT):
    """A client of a running scheduler; raises ClusterError when it does not answer in time."""
    try:
        from distributed import Client
    except ImportError:
        raise RuntimeError("Dask's distributed is not installed: pip install 'orvane[tools]'") \
            from None
    try:
        return Client(scheduler, timeout=timeout)
    except (OSError, TimeoutError, ValueError) as exc:
        reason = str(exc).strip().splitlines()[0] if str(exc).strip() else type(exc).__name__
        raise ClusterError(f"no Dask scheduler answered at {scheduler} within {timeout:g} s "
                           f"({reason})") from None


def _dask(function: Callable[[Any], Any], items: Sequence[Any], count: int,
          scheduler: str | None, initializer: Callable[[], None] | None,
          timeout: float) -> Iterator[Outcome]:
    try:
        from distributed import Client, LocalCluster, as_completed
    except ImportError:
        raise RuntimeError("Dask's distributed is not installed: pip install 'orvane[tools]'") \
            from None
    cluster = None
    if scheduler is None:
        # No dashboard, and the scheduler's own web server on any free loopback port, so that
        # a second run on the machine does not warn about port 8787.
        cluster = LocalCluster(n_workers=count, threads_per_worker=1, processes=True,
                               dashboard_address=None,
                               scheduler_kwargs={"dashboard_address": "127.0.0.1:0"})
        client = Client(cluster)
    else:
        client = connect(scheduler, timeout)
    futures: dict[Any, int] = {}
    try:
        for index, item in enumerate(items):
            # pure=False: two equal items are still two jobs. The priority keeps manifest order.
            future = client.submit(_call_prepared, function, item, initializer, pure=False,
                                   priority=-index)
            futures[future] = index
        for future in as_completed(list(futures)):
            index = futures.pop(future)
            if future.status == "error":
                yield Outcome(index, error=future.exception())
            elif future.status == "cancelled":
                yield Outcome(index, error=RuntimeError("cancelled by the scheduler"))
            else:
                yield Outcome(index, future.result())
    finally:
        if futures:
            client.cancel(list(futures))
        if cluster is None:
            client.close()
        else:
            _close_quietly(client, cluster)
