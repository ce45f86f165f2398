"""The set-up a Dask worker runs once before its first job (imported only where Dask is used)."""

from __future__ import annotations

import importlib
from typing import Callable

from distributed.diagnostics.plugin import WorkerPlugin


class Prepare(WorkerPlugin):
    """The initializer, then the job function's module, as a local pool worker gets them."""

    def __init__(self, initializer: Callable[[], None] | None, module: str) -> None:
        self.initializer = initializer
        self.module = module

    def setup(self, worker) -> None:  # noqa: ARG002 - the worker's own state is not needed
        if self.initializer is not None:
            self.initializer()
        importlib.import_module(self.module)
