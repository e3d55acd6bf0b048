"""Cost of a voltage-holding-ratio run: 10 frames at N = 51.

    /usr/bin/python3 python/benchmarks/ions_vhr.py [--repeat 5] [--frames 10] [--nodes 51]

A planar 5CB cell, 5 µm, 2° pretilt, a ± ion pair of 1 C/m³ each with
μ = 1e-10 m²/(V s): charged to ±5 V for 64 µs at the start of each 16.7 ms
frame and held open-circuit for the rest, 100 instants per hold. Prints the
wall time (best and median of --repeat), the adaptive integrator's steps,
the instants and the VHR of the last frame, for the area and rms
definitions.
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import norvane as nv  # noqa: E402
from norvane import ions  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--frames", type=int, default=10)
    parser.add_argument("--nodes", type=int, default=51)
    args = parser.parse_args()
    material = nv.preset("5CB")
    pair = tuple(nv.IonSpecies(density=1.0, mobility=1e-10, diffusion=2.585e-12, charge=z)
                 for z in (1.0, -1.0))
    cell = nv.Cell.planar(5e-6, nodes=args.nodes, ions=pair)
    for definition in ions.DEFINITIONS:
        times = []
        for _ in range(args.repeat):
            start = time.perf_counter()
            r = ions.voltage_holding_ratio(material, cell, frames=args.frames,
                                           definition=definition)
            times.append(time.perf_counter() - start)
        print(f"{args.frames} frames, N = {args.nodes}, {definition}: best "
              f"{1e3 * min(times):.1f} ms, median {1e3 * statistics.median(times):.1f} ms, "
              f"{r.run.steps} steps, {len(r.run)} instants, last frame {100 * r.last:.3f} %")


if __name__ == "__main__":
    main()
