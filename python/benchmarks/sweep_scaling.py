"""How a sweep scales with threads and processes (and, optionally, a local Dask cluster).

    /usr/bin/python3 python/benchmarks/sweep_scaling.py [--cases 24] [--workers 1 2 4] [--dask]

Runs the same set of independent switching transients of a twisted cell
serially and over thread pools of increasing size, and prints the wall time
and the speed-up over one thread. The library releases the interpreter lock
for the whole call, so the speed-up is bounded by the free cores. Then a
sweep whose cases are mostly Python work (the transmission spectrum of each
equilibrium, 61 wavelengths) over threads and over processes: the
interpreter lock serialises the threads, the processes do not share it.
"""

import argparse
import os
import sys
import time
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import numpy as np  # noqa: E402

import norvane as nv  # noqa: E402


def cases(count):
    material = nv.preset("5CB")
    cell = nv.Cell.twisted(5e-6, nodes=41)
    return [dict(material=material, cell=cell,
                 drive=nv.Drive.switching(v, 0.05, 0.1, 5e-4))
            for v in np.linspace(1.5, 4.5, count)]


def spectrum(voltage):
    """Python-heavy case: one equilibrium, then its transmission at 61 wavelengths."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", nv.ConvergenceWarning)  # only the timing counts
        state = nv.equilibrium(nv.preset("5CB"), nv.Cell.twisted(5e-6, nodes=41), voltage,
                               method="direct")
    return np.array([nv.transmission(state, nv.Optics(wavelength=w))
                     for w in np.linspace(400e-9, 700e-9, 61)])


def timed(label, call, base=None, repeat=3):
    # Best of `repeat`: the machine is shared, and the fastest run is the one
    # least disturbed by other work.
    elapsed = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        results = call()
        elapsed = min(elapsed, time.perf_counter() - start)
    speed = f"  speed-up {base / elapsed:4.2f}" if base else ""
    print(f"  {label:<24} {elapsed:7.2f} s{speed}")
    return elapsed, results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cases", type=int, default=24)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--dask", action="store_true", help="also run on a 2-worker LocalCluster")
    args = parser.parse_args()
    work = cases(args.cases)
    print(f"{args.cases} switching transients (TN, N = 41, 301 instants), "
          f"{os.cpu_count()} CPUs reported")
    nv.dynamics(**work[0])  # load the library before timing
    base, reference = timed("one thread (serial)", lambda: [nv.dynamics(**c) for c in work])
    for w in args.workers:
        if w == 1:
            continue
        _, results = timed(f"threads = {w}", lambda: nv.sweep(nv.dynamics, work, workers=w), base)
        assert all(np.array_equal(a.tilt, b.tilt) for a, b in zip(results, reference))
    voltages = list(np.linspace(0.5, 4.5, args.cases))
    print(f"{args.cases} transmission spectra (one direct solve, 61 wavelengths each)")
    base, reference = timed("serial", lambda: [spectrum(v) for v in voltages])
    for w in args.workers:
        if w == 1:
            continue
        for pool in ("threads", "processes"):
            _, results = timed(f"{pool} = {w}", lambda: nv.sweep(spectrum, voltages, workers=w,
                                                                 pool=pool), base)
            assert all(np.array_equal(a, b) for a, b in zip(results, reference))
    if args.dask:
        from distributed import Client, LocalCluster
        with LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None,
                          silence_logs=40) as cluster, Client(cluster) as client:
            client.run(lambda: None)
            _, results = timed("dask, 2 processes",
                               lambda: nv.sweep(nv.dynamics, work, client=client), base)
        assert all(np.array_equal(a.tilt, b.tilt) for a, b in zip(results, reference))


if __name__ == "__main__":
    main()
