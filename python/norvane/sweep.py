"""Many independent calls at once: over a thread pool, or on a Dask cluster.

Each equilibrium() or dynamics() call builds its own cell model inside the
library and shares nothing with the others, and ctypes releases the
interpreter lock while the library runs, so threads scale with the cores.
A sweep that outgrows one machine passes a dask.distributed Client instead:
every case then runs on one of the cluster's workers, which imports norvane
and loads the library itself (set NORVANE_LIBRARY on the workers when the
library is not found next to the package or in a build tree).
"""

import concurrent.futures
import os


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


def sweep(function, cases, workers=None, client=None):
    """Runs function(case) for every case and returns the results in the order of
    `cases`.

    function  norvane.equilibrium, norvane.dynamics, or any module-level function
              (on a Dask cluster it is sent to the workers by reference)
    cases     an iterable; a dict is passed as keyword arguments, a tuple or list
              as positional arguments, anything else as the single argument
    workers   threads of the local pool (default: the number of CPUs)
    client    a dask.distributed.Client: run the cases on its workers instead

    An exception raised by one case is raised here, after the cases before it.
    """
    cases = list(cases)
    if client is not None:
        from . import _lib
        library = os.environ.get("NORVANE_LIBRARY") or _local_library(_lib)
        futures = client.map(_run_on_worker, [function] * len(cases), cases,
                             [library] * len(cases), pure=False)
        return client.gather(futures)
    if workers is None:
        workers = os.cpu_count() or 1
    workers = max(1, int(workers))
    if workers == 1 or len(cases) <= 1:
        return [_call(function, case) for case in cases]
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(lambda case: _call(function, case), cases))


def _local_library(lib):
    # The path this process loaded, so that workers on the same machine load the
    # same build; workers elsewhere find their own when it does not exist there.
    try:
        path = lib.path()
    except OSError:
        return None
    return os.path.abspath(path) if os.path.exists(path) else None
