"""The manual's switching run (docs/dynamics.md) through both integrators, at several output steps.

    /usr/bin/python3 python/benchmarks/switching_integrators.py [--repeat 3]

A 90° twisted nematic cell of 5CB, 5 µm, N = 41, switched on at 5 V for
0.1 s and off for 0.2 s. For each output step: the wall time of the run
(best of --repeat), the adaptive integrator's step count, and the 10-90 %
on and off times read by switching_times (the run asked again densely over
each switch) and from the run's own instants.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import norvane as nv  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--steps", type=float, nargs="+", default=[2e-5, 1e-4, 5e-4, 1e-3])
    args = parser.parse_args()
    material, cell = nv.preset("5CB"), nv.Cell.twisted(thickness=5e-6, nodes=41)
    print("output step   integrator      run (ms)  steps   on (ms)  off (ms)  raw on (ms)")
    for step in args.steps:
        drive = nv.Drive.switching(5.0, on_time=0.1, off_time=0.2, step=step)
        for integrator in ("adaptive", "step-doubling"):
            best = float("inf")
            for _ in range(args.repeat):
                start = time.perf_counter()
                run = nv.dynamics(material, cell, drive, integrator=integrator)
                best = min(best, time.perf_counter() - start)
            dense = nv.switching_times(run)
            raw = nv.response_times(run.t, nv.transmission(run), run.voltages)
            print(f"{step * 1e3:9.3f} ms  {integrator:14s} {best * 1e3:8.1f}  "
                  f"{run.steps if run.steps is not None else '-':>5}  "
                  f"{dense['on'].duration * 1e3:8.4f}  {dense['off'].duration * 1e3:8.3f}  "
                  f"{raw['on'].duration * 1e3:11.4f}")


if __name__ == "__main__":
    main()
