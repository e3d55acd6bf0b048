"""Many independent calls at once: over threads, processes, or a Dask cluster.

Each equilibrium() or dynamics() call builds its own cell model inside the
library and shares nothing with the others, and ctypes releases the
interpreter lock while the library runs, so a sweep of library calls scales
over threads. A sweep whose cases do much of their work in Python (optics
of many profiles, fits, post-processing) holds the interpreter lock for that
part and does not: it scales over processes, each loading the library
itself. A sweep that outgrows one machine passes a dask.distributed Client
(set NORVANE_LIBRARY on the workers when the library is not found next to
the package or in a build tree).
"""

from __future__ import annotations

import concurrent.futures
import os
import pickle
from typing import Any, Callable, Iterable, Optional

# Calls that spend their time inside the library, with the interpreter lock
# released: threads are enough for them (by qualified name, so that this
# module need not import the layers above it).
_LIBRARY_BOUND = {("norvane.paths", "equilibrium"), ("norvane.transient", "dynamics"),
                  ("norvane.capacitance", "cv_curve")}
POOLS = ("auto", "threads", "processes")


def _call(function, case):
    if isinstance(case, dict):
        return function(**case)
    if isinstance(case, (tuple, list)):
        return function(*case)
    return function(case)


def _run_on_worker(function, case, library):
    # A worker process decides where its library comes from before the first
    # call loads it.
    if library and not os.environ.get("NORVANE_LIBRARY") and os.path.exists(library):
        os.environ["NORVANE_LIBRARY"] = library
    return _call(function, case)


def _picklable(function) -> bool:
    try:
        pickle.dumps(function)
    except Exception:  # lambdas, closures, bound methods of local objects
        return False
    return True


def choose_pool(function: Callable) -> str:
    """The pool a sweep of `function` runs on by default.

    Threads for the library's own calls (equilibrium, dynamics, cv_curve),
    which release the interpreter lock; processes for any other module-level
    function, whose Python work would hold it; threads for functions that
    cannot be sent to another process (lambdas, closures)."""
    key = (getattr(function, "__module__", None), getattr(function, "__qualname__", None))
    if key in _LIBRARY_BOUND:
        return "threads"
    return "processes" if _picklable(function) else "threads"


def sweep(function: Callable, cases: Iterable[Any], workers: Optional[int] = None,
          client: Any = None, pool: str = "auto") -> list:
    """Runs function(case) for every case, in parallel.

    Parameters
    ----------
    function : callable
        norvane.equilibrium, norvane.dynamics, or any module-level function
        (for processes and Dask it is sent to the workers by reference).
    cases : iterable
        A dict is passed as keyword arguments, a tuple or list as positional
        arguments, anything else as the single argument.
    workers : int, optional
        Threads or processes of the local pool (default: the number of CPUs).
    client : dask.distributed.Client, optional
        Run the cases on its workers instead.
    pool : {"auto", "threads", "processes"}
        The local pool. "auto" (default) takes threads for the library's own
        calls and processes for other functions (see `choose_pool`).

    Returns
    -------
    list
        The results in the order of `cases`. An exception raised by one case
        is raised here, after the cases before it.
    """
    if pool not in POOLS:
        raise ValueError(f"pool must be one of {', '.join(POOLS)}, got {pool!r}")
    cases = list(cases)
    if client is not None:
        library = os.environ.get("NORVANE_LIBRARY") or _local_library()
        futures = client.map(_run_on_worker, [function] * len(cases), cases,
                             [library] * len(cases), pure=False)
        return client.gather(futures)
    if workers is None:
        workers = os.cpu_count() or 1
    workers = max(1, int(workers))
    if workers == 1 or len(cases) <= 1:
        return [_call(function, case) for case in cases]
    if pool == "auto":
        pool = choose_pool(function)
    if pool == "processes":
        library = os.environ.get("NORVANE_LIBRARY") or _local_library()
        with concurrent.futures.ProcessPoolExecutor(max_workers=min(workers, len(cases))) as ex:
            return list(ex.map(_run_on_worker, [function] * len(cases), cases,
                               [library] * len(cases)))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as ex:
        return list(ex.map(lambda case: _call(function, case), cases))


def _local_library():
    # The path this process loaded, so that workers on the same machine load the
    # same build; workers elsewhere find their own when it does not exist there.
    from . import _lib
    try:
        path = _lib.path()
    except OSError:
        return None
    return os.path.abspath(path) if os.path.exists(path) else None
