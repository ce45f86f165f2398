"""Runs independent jobs in worker processes and hands back each result as it completes.

One function applied to a list of picklable items, on one of three kinds of workers:
- local processes (the default): forked from a server process started fresh for them, which has
  already imported NumPy, OpenCV and the engine, so no thread or lock of this process is copied
  half-way and no worker pays the imports itself; with one worker everything runs in this
  process, in order;
- a Dask `LocalCluster` started for the run (`local_cluster=True`), with the same worker count;
- a running Dask scheduler (`scheduler="tcp://host:port"`) and whatever workers it has.

Every worker is prepared once, before its first job: one OpenCV and engine thread, and the job
function's module imported. The items are handed out in order or, with more than one worker and
a `cost` function, costliest first (the costs are found while the workers start). A job that
raises does not stop the others: its exception is handed back in place of its result. A local
worker that dies (killed, crashed) fails only the job it was running, with WorkerDied, and
another worker is started in its place for the jobs left. When the
caller stops early (Ctrl-C, or closing the iterator), the jobs not yet started are cancelled and
local workers are stopped at once; the workers of a running scheduler finish the job they are
in, because Dask cannot stop a running task.
"""

from __future__ import annotations

import contextlib
import importlib
import logging
import multiprocessing
import multiprocessing.connection
import os
import signal
import threading
from concurrent.futures import Future, ThreadPoolExecutor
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
    links, which reads it when its pool first starts; `orvane.set_num_threads` sets it outright;
    `cv2.setNumThreads` reaches the Python wheel's (the video decoding)."""
    os.environ.setdefault("OPENCV_FOR_THREADS_NUM", "1")
    try:
        import cv2

        cv2.setNumThreads(1)
    except ImportError:
        pass
    try:
        import orvane

        orvane.set_num_threads(1)
    except ImportError:
        pass


# What every local worker needs, imported once in the server the workers are forked from.
PRELOAD = ("numpy", "cv2", "orvane", "orvane_tools.tracking")


def _start_worker(initializer: Callable[[], None] | None, module: str) -> None:
    """A worker's set-up before its first job: the initializer, then the job function's module
    (unpickling the first job would import it otherwise, on the job's time)."""
    if initializer is not None:
        initializer()
    importlib.import_module(module)


@contextlib.contextmanager
def _threads_of_one_worker(initializer: Callable[[], None] | None) -> Iterator[None]:
    """This process as the single worker, set up as a pool worker is, and restored afterwards."""
    saved = []
    for name, get, put in (("cv2", "getNumThreads", "setNumThreads"),
                           ("orvane", "get_num_threads", "set_num_threads")):
        try:
            module = importlib.import_module(name)
        except ImportError:
            continue
        saved.append((getattr(module, put), getattr(module, get)()))
    try:
        if initializer is not None:
            initializer()
        yield
    finally:
        for put, value in saved:
            put(value)


def ordered(items: Sequence[Any], cost: Callable[[Any], float | None] | None) -> list[int]:
    """The item indexes costliest first; items of unknown cost (None) first of all, since one of
    them may be the longest, and ties in the order given."""
    if cost is None:
        return list(range(len(items)))
    return by_cost(costs_of(cost, items))


def by_cost(costs: Sequence[float | None]) -> list[int]:
    return sorted(range(len(costs)),
                  key=lambda i: (0, 0.0, i) if costs[i] is None else (1, -costs[i], i))


def costs_of(cost: Callable[[Any], float | None], items: Sequence[Any]) -> list[float | None]:
    """Each item's cost, None where it cannot be found (that item is only ordered first)."""
    found: list[float | None] = []
    for item in items:
        try:
            found.append(cost(item))
        except Exception:  # noqa: BLE001
            found.append(None)
    return found


# Dask's workers (and the scheduler of the run's own cluster) as these jobs want them: glibc's default heap trimming (distributed sets a low
# threshold, which makes every freed frame go back to the system and be faulted in again), one
# OpenCV thread, no statistical profiler sampling the job's thread a hundred times a second, and
# the event loop's health and system checks (20 ms and 500 ms; diagnostics only) and the memory
# limits' check (100 ms) once a second or less: together they took 5-10% of the jobs' time.
DASK_WORKER_CONFIG = {
    "distributed.nanny.pre-spawn-environ.MALLOC_TRIM_THRESHOLD_": None,
    "distributed.nanny.pre-spawn-environ.OPENCV_FOR_THREADS_NUM": "1",
    "distributed.worker.profile.enabled": False,
    "distributed.admin.tick.interval": "1s",
    "distributed.admin.system-monitor.interval": "5s",
    "distributed.worker.memory.monitor-interval": "1s",
    # A job that kills its worker would kill the next one too: it fails at once instead of being
    # tried on three more. Each worker holds only the job it runs, so no other job is lost with
    # it (the jobs are long: a worker waits for its next one a few milliseconds at most).
    "distributed.scheduler.allowed-failures": 0,
    "distributed.scheduler.worker-saturation": 1.0,
}


def run_all(function: Callable[[Any], Any], items: Sequence[Any], workers: int | None = None,
            scheduler: str | None = None, local_cluster: bool = False,
            initializer: Callable[[], None] | None = single_threaded_opencv,
            timeout: float = DEFAULT_SCHEDULER_TIMEOUT,
            cost: Callable[[Any], float | None] | None = None,
            isolated: bool = False) -> Iterator[Outcome]:
    """Apply `function` to every item; yield an Outcome per item in the order they finish.

    `function`, the items and the results must pickle; on Dask the function must be importable
    by the workers. `timeout` is how long a running scheduler gets to answer. `cost(item)` (a
    number, or None when unknown) orders the items costliest first: local workers find the
    costs as their first work (so it must pickle too; opening videos in threads of one process
    is no faster than one after the other), otherwise a thread of this process finds them while
    the cluster starts. One worker takes as long in any order: it starts at once, in the order
    given, in this process unless `isolated` (then in a worker process of its own, so that a job
    that kills its process fails alone there too).
    """
    count = default_workers() if workers is None else max(1, int(workers))
    if scheduler is not None or local_cluster:
        finder = ThreadPoolExecutor(max_workers=1)
        order = finder.submit(ordered, items, cost)
        finder.shutdown(wait=False)
        try:
            yield from _dask(function, items, count, scheduler, initializer, timeout, order)
        finally:
            order.cancel()
    elif (count == 1 or len(items) <= 1) and not isolated:
        yield from _here(function, items, initializer)
    else:
        yield from _pool(function, items, count, initializer, cost)


def _here(function: Callable[[Any], Any], items: Sequence[Any],
          initializer: Callable[[], None] | None) -> Iterator[Outcome]:
    with _threads_of_one_worker(initializer):
        for index, item in enumerate(items):
            try:
                result = function(item)
            except Exception as error:  # recorded with the job, the others go on
                yield Outcome(index, error=error)
            else:
                yield Outcome(index, result)


@contextlib.contextmanager
def _hangup_ignored() -> Iterator[None]:
    """The helper processes multiprocessing starts (its fork server and resource tracker) and
    the workers ignore SIGINT and SIGTERM, which the run handles, but not SIGHUP: at a closed
    terminal they would die first and print tracebacks while the run stops. Started while this
    process ignores SIGHUP, they inherit that; the run itself takes SIGHUP again right after."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    previous = signal.signal(signal.SIGHUP, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(signal.SIGHUP, previous)


class WorkerDied(RuntimeError):
    """A local worker process ended while it ran a job (killed, crashed or exited): that job
    fails with this error and the others go on, on a worker started in its place."""


def _death(exitcode: int | None, how: str = "") -> str:
    if how:
        pass
    elif exitcode is not None and exitcode < 0:
        try:
            how = f"killed by {signal.Signals(-exitcode).name}"
        except ValueError:
            how = f"killed by signal {-exitcode}"
    else:
        how = f"exit code {exitcode}"
    return f"the worker process died while running the job ({how})"


def _serve(connection, function: Callable[[Any], Any],
           initializer: Callable[[], None] | None) -> None:
    """A local worker: set up once, then one message at a time until the run closes the pipe.
    A message is (kind, payload): "job" applies the function to an item, "costs" finds the
    costs of a share of the items. Each is answered with (result, error)."""
    # The helper processes multiprocessing starts ignore SIGHUP (see _hangup_ignored), and the
    # worker started in place of one that died must too; SIGINT stays, since a job ends itself
    # cleanly on Ctrl-C (a stop that reaches the worker).
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    with contextlib.suppress(KeyboardInterrupt):  # Ctrl-C at the terminal while it is idle
        _start_worker(initializer, function.__module__)
        while _answer(connection, function):
            pass


def _answer(connection, function: Callable[[Any], Any]) -> bool:
    """One message answered; False when the worker is to end."""
    try:
        kind, payload = connection.recv()
    except (EOFError, OSError):  # the run is done with this worker
        return False
    going_on = True
    try:
        reply = (function(payload) if kind == "job" else costs_of(*payload), None)
    except Exception as error:  # noqa: BLE001 - handed back with the job
        reply = (None, error)
    except KeyboardInterrupt as interrupt:  # the run is stopping: answer, then end
        reply, going_on = (None, interrupt), False
    try:
        connection.send(reply)
    except Exception as error:  # noqa: BLE001 - a result or an error that does not pickle
        what = "result" if reply[1] is None else "error"
        connection.send((None, RuntimeError(f"the job's {what} cannot be handed back: {error}")))
    return going_on


class _Worker:
    """One local worker process, its end of the pipe, and the message it is working on."""

    def __init__(self, context, function: Callable[[Any], Any],
                 initializer: Callable[[], None] | None) -> None:
        self.connection, theirs = context.Pipe()
        self.process = context.Process(target=_serve, args=(theirs, function, initializer),
                                       name="orvane-worker")
        self.process.start()
        theirs.close()
        self.task: tuple[str, int, Any] | None = None  # (kind, index, payload) in progress

    def give(self, task: tuple[str, int, Any]) -> None:
        self.connection.send((task[0], task[2]))
        self.task = task

    def stop(self) -> None:
        if self.process.is_alive():
            self.process.kill()
        self.process.join()
        self.connection.close()


def _dispatch(workers: list[_Worker], tasks: Sequence[tuple[str, int, Any]],
              replace: Callable[[], _Worker]) -> Iterator[tuple[tuple[str, int, Any], Any, Any]]:
    """Hands the tasks out in order, one at a time to each idle worker, and yields (task, result,
    error) as each is answered. A worker that dies fails the task it had with WorkerDied and is
    replaced while tasks remain."""
    queue = list(reversed(tasks))
    while True:
        for worker in workers:
            if worker.task is None and queue and worker.process.is_alive():
                try:
                    worker.give(queue[-1])
                except OSError:  # it died just now: its sentinel says so, the task waits
                    continue
                queue.pop()
        busy = [w for w in workers if w.task is not None]
        if not busy and not queue:
            return
        waits = [w.connection for w in busy] + [w.process.sentinel for w in workers]
        ready = set(multiprocessing.connection.wait(waits))
        for worker in list(workers):
            broken = False
            if worker.task is not None and worker.connection in ready:
                task = worker.task
                try:
                    result, error = worker.connection.recv()
                except (EOFError, OSError):
                    broken = True  # it died before answering
                except Exception as failure:  # noqa: BLE001 - an answer that does not unpickle
                    worker.task = None
                    yield task, None, RuntimeError(f"the job's answer cannot be read: {failure}")
                else:
                    worker.task = None
                    yield task, result, error
            if not broken and worker.process.sentinel not in ready:
                continue
            worker.process.join(timeout=5)
            exitcode = worker.process.exitcode
            worker.stop()
            position = workers.index(worker)
            if queue:
                workers[position] = replace()
            else:
                del workers[position]
            if worker.task is not None:
                yield worker.task, None, WorkerDied(_death(exitcode))


def _pool(function: Callable[[Any], Any], items: Sequence[Any], count: int,
          initializer: Callable[[], None] | None,
          cost: Callable[[Any], float | None] | None) -> Iterator[Outcome]:
    context = multiprocessing.get_context("forkserver")
    context.set_forkserver_preload(list(PRELOAD))  # once, when the server first starts
    size = min(count, len(items))
    workers: list[_Worker] = []

    def replace() -> _Worker:
        return _Worker(context, function, initializer)

    try:
        with _hangup_ignored():  # the fork server and every worker start now, inside the guard
            workers += [replace() for _ in range(size)]
        order = list(range(len(items)))
        if cost is not None and size > 1:  # a share of the items for each worker
            step = -(-len(items) // size)
            shares = [("costs", i, (cost, items[i:i + step])) for i in range(0, len(items), step)]
            costs: list[float | None] = [None] * len(items)  # unknown where a worker died
            for (_, first, (_, share)), found, _ in _dispatch(workers, shares, replace):
                if found is not None:
                    costs[first:first + len(share)] = found
            order = by_cost(costs)
        for (_, index, _), result, error in _dispatch(
                workers, [("job", i, items[i]) for i in order], replace):
            yield Outcome(index, None if error is not None else result, error)
    finally:
        # Done, or stopped early: the running jobs are not waited for.
        for worker in workers:
            worker.stop()


@contextlib.contextmanager
def _dask_logs_quiet() -> Iterator[None]:
    """While the run's own cluster works, Dask's logs in this process (its scheduler, nannies
    and client) stay quiet: a worker that dies is reported with its job, not as Dask's warnings
    and errors about restarting it and rescheduling."""
    logger = logging.getLogger("distributed")
    level = logger.level
    logger.setLevel(logging.CRITICAL)
    try:
        yield
    finally:
        logger.setLevel(level)


def _quiet_dask_logs() -> None:
    logging.getLogger("distributed").setLevel(logging.CRITICAL)


def _leave_ctrl_c_to_the_run() -> None:
    """Run in each worker of the run's own LocalCluster. A Ctrl-C at the terminal reaches every
    process of the run, but the stopping is the run's to do (it closes the cluster); a worker
    that took it too would print its own traceback."""
    import signal

    with contextlib.suppress(ValueError):  # not the worker's main thread: nothing to change
        signal.signal(signal.SIGINT, signal.SIG_IGN)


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
          timeout: float, order: Future) -> Iterator[Outcome]:
    try:
        import dask
        from distributed import Client, KilledWorker, LocalCluster, as_completed

        from orvane_tools.dask_worker import Prepare
    except ImportError:
        raise RuntimeError("Dask's distributed is not installed: pip install 'orvane[tools]'") \
            from None
    cluster = None
    if scheduler is None:
        # No dashboard, and the scheduler's own web server on any free loopback port, so that
        # a second run on the machine does not warn about port 8787.
        with dask.config.set(DASK_WORKER_CONFIG):
            cluster = LocalCluster(n_workers=count, threads_per_worker=1, processes=True,
                                   dashboard_address=None,
                                   scheduler_kwargs={"dashboard_address": "127.0.0.1:0"})
        client = Client(cluster)
        with contextlib.suppress(Exception):
            client.run(_leave_ctrl_c_to_the_run)
    else:
        client = connect(scheduler, timeout)
    pending: dict[Any, tuple[Any, int]] = {}  # by key: the future and its item's index
    quiet = _dask_logs_quiet() if cluster is not None else contextlib.nullcontext()
    quiet.__enter__()
    try:
        # Every worker, and any that joins later, prepared before it takes a job.
        client.register_plugin(Prepare(initializer, function.__module__), name="orvane-prepare")
        indexes = order.result()
        # One graph for all the jobs, in the order found; pure=False: two equal items are still
        # two jobs. Each result is fetched as it completes and then released, so a worker that
        # dies later loses nothing and runs no finished job again.
        submitted = client.map(function, [items[i] for i in indexes], pure=False)
        pending = {f.key: (f, i) for f, i in zip(submitted, indexes)}
        done = as_completed(submitted, with_results=True, raise_errors=False)
        del submitted
        for future, result in done:
            index = pending.pop(future.key)[1]
            if future.status == "error":
                error = result[1] if isinstance(result, tuple) else result
                if isinstance(error, KilledWorker):
                    worker = getattr(getattr(error, "last_worker", None), "address", "")
                    error = WorkerDied(_death(None, f"on the Dask worker {worker}"
                                              if worker else "a Dask worker"))
                yield Outcome(index, error=error)
            elif future.status == "cancelled":
                yield Outcome(index, error=RuntimeError("cancelled by the scheduler"))
            else:
                yield Outcome(index, result)
            del future, result
    finally:
        try:
            if pending:
                client.cancel([f for f, _ in pending.values()])
            if cluster is None:
                client.close()
            else:
                _close_quietly(client, cluster)
        finally:
            quiet.__exit__(None, None, None)
