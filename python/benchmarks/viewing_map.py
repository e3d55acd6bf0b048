"""Time of a full viewing-angle map of one director profile.

    /usr/bin/python3 python/benchmarks/viewing_map.py [--repeat 5] [--method jones berreman]

The profile is the 90-degree twisted nematic cell of 5CB (d = 5 um, 41 nodes)
at 2 V; the map covers polar 0-80 degrees x azimuth 0-360 degrees at
2.5-degree steps (33 x 145 directions) and 31 wavelengths over 380-780 nm,
one sublayer per grid interval: the transmission between the polarisers at
every direction and wavelength, and its CIE colour. Prints the best and the
median wall time of each method. Pin to one core for the one-core figure:

    OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 taskset -c 0 /usr/bin/python3 ...
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import norvane as nv  # noqa: E402
from norvane.optics import viewing  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--method", nargs="+", default=["jones", "berreman"])
    args = parser.parse_args()
    state = nv.equilibrium(nv.preset("5CB"), nv.Cell.twisted(5e-6, nodes=41), 2.0)
    polar, azimuth = viewing.directions()
    print(f"{polar.size} polar x {azimuth.size} azimuth directions, 31 wavelengths, "
          f"{state.tilt.size} nodes")
    for method in args.method:
        optics = nv.Optics(method=method, dispersion=True)
        times = []
        for _ in range(args.repeat):
            start = time.perf_counter()
            maps = viewing.viewing_maps([state], optics=optics)
            times.append(time.perf_counter() - start)
        print(f"{method:9s} best {min(times):.3f} s, median {statistics.median(times):.3f} s "
              f"(luminance along the normal {maps.luminance[0, 0, 0]:.4f})")


if __name__ == "__main__":
    main()
