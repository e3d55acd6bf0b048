"""Speed and statistics of norvane.fit.

    /usr/bin/python3 python/benchmarks/fit_benchmark.py speed [--workers 1 2] [--dask]
    /usr/bin/python3 python/benchmarks/fit_benchmark.py coverage [--draws 100] [--case cv|joint]
    /usr/bin/python3 python/benchmarks/fit_benchmark.py scaling [--draws 10]

speed     the manual's case (docs/fitting.md) (a C-V curve in F with a 1 cm^2 electrode and a V-T
          curve at 45 deg between crossed polarisers, 40 points each, of a
          planar 5CB cell; k11, k33, eps_perp, eps_delta and delta_n started
          20-30 % off), and a C-V fit of four constants to 40 points; best of
          three, over thread counts (and a local Dask cluster of two worker
          processes), with the Jacobian columns started from the unperturbed
          profiles and ramped like the curves
coverage  repeated noise draws (0.1 % in C, 0.005 in T) of the same curves,
          each fitted from the true constants: the fraction of the draws in
          which each constant lies within 2 (and 1) reported standard
          uncertainties of the truth, with its binomial standard error
scaling   the mean reported uncertainty of a C-V fit over 20, 40, 80 and 160
          points on the same voltage range, against 1/sqrt(points)
"""

import argparse
import math
import os
import sys
import time
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import numpy as np  # noqa: E402

import norvane as nv  # noqa: E402
from norvane.fit import CVData, FitWarning, VTData, fit, synthetic  # noqa: E402

MATERIAL = nv.preset("5CB")
CELL = nv.Cell.planar(5e-6, nodes=41)
AREA = 1e-4
OPTICS = nv.Optics(wavelength=550e-9, polariser=math.radians(45), analyser=math.radians(135))
CV_CONSTANTS = ["k11", "k33", "eps_perp", "eps_delta"]
JOINT_CONSTANTS = CV_CONSTANTS + ["delta_n"]


def curves(case, points=40, top=5.0):
    v = np.linspace(0.2, top, points)
    data = [CVData(v, np.ones(points), area=AREA)]
    if case == "joint":
        data.append(VTData(v, np.ones(points), optics=OPTICS))
    return data


def truth(name):
    return getattr(MATERIAL, name)


def off_start():
    m = MATERIAL
    return m.replace(k11=1.3 * m.k11, k33=0.7 * m.k33, eps_perp=1.2 * m.eps_perp,
                     eps_delta=0.8 * m.eps_delta, n_e=m.n_o + 0.8 * m.delta_n)


def quiet_fit(*args, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FitWarning)
        return fit(*args, **kw)


def speed(args):
    start = off_start()
    for case, names in (("cv", CV_CONSTANTS), ("joint", JOINT_CONSTANTS)):
        data = synthetic(MATERIAL, CELL, curves(case), seed=1)
        print(f"{case}: {len(names)} constants, {sum(d.observed.size for d in data)} values")
        if args.dask:
            from distributed import Client, LocalCluster
            with LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None,
                              silence_logs=40) as cluster, Client(cluster) as client:
                client.run(lambda: None)
                best = math.inf
                for _ in range(3):
                    began = time.perf_counter()
                    result = quiet_fit(start, CELL, data, names, client=client)
                    best = min(best, time.perf_counter() - began)
                print(f"  warm columns    dask, 2 processes: {best:6.2f} s, {result.evaluations} "
                      f"model curves, residual variance {result.residual_variance:.3g}")
        for warm in (True, False):
            for w in args.workers:
                best, result = math.inf, None
                for _ in range(3):
                    began = time.perf_counter()
                    result = quiet_fit(start, CELL, data, names, workers=w, warm_jacobian=warm)
                    best = min(best, time.perf_counter() - began)
                label = "warm columns" if warm else "ramped columns"
                print(f"  {label:<15} threads {w}: {best:6.2f} s, {result.evaluations} model "
                      f"curves, residual variance {result.residual_variance:.3g}")


def coverage(args):
    names = CV_CONSTANTS if args.case == "cv" else JOINT_CONSTANTS
    inside2 = {n: 0 for n in names}
    inside1 = {n: 0 for n in names}
    all_inside = 0
    began = time.perf_counter()
    for draw in range(args.draws):
        data = synthetic(MATERIAL, CELL, curves(args.case), seed=1000 + draw)
        r = quiet_fit(MATERIAL, CELL, data, names)
        z = {n: abs(r.values[n] - truth(n)) / r.uncertainties[n] for n in names}
        for n in names:
            inside2[n] += z[n] <= 2.0
            inside1[n] += z[n] <= 1.0
        all_inside += all(z[n] <= 2.0 for n in names)
    elapsed = time.perf_counter() - began
    k = args.draws
    print(f"{args.case}: {k} draws, {elapsed:.0f} s")
    for n in names:
        p2, p1 = inside2[n] / k, inside1[n] / k
        print(f"  {n:>10}: within 2 sigma {100 * p2:5.1f} % (± {100 * math.sqrt(p2 * (1 - p2) / k):.1f}), "
              f"within 1 sigma {100 * p1:5.1f} %")
    total = sum(inside2.values()) / (k * len(names))
    print(f"  all constants: within 2 sigma {100 * total:.1f} % of {k * len(names)} intervals; "
          f"every constant of a draw inside {100 * all_inside / k:.1f} % of draws")


def scaling(args):
    rows = []
    for points in (20, 40, 80, 160):
        sig = {n: [] for n in CV_CONSTANTS}
        for draw in range(args.draws):
            data = synthetic(MATERIAL, CELL, curves("cv", points), seed=2000 + draw)
            r = quiet_fit(MATERIAL, CELL, data, CV_CONSTANTS)
            for n in CV_CONSTANTS:
                sig[n].append(r.uncertainties[n] / truth(n))
        rows.append((points, {n: float(np.mean(v)) for n, v in sig.items()}))
    print("mean relative uncertainty (%) and its ratio to the 20-point value "
          "(1/sqrt(points/20) expected)")
    base = rows[0][1]
    for points, s in rows:
        cells = "  ".join(f"{n} {100 * s[n]:.3g} ({s[n] / base[n]:.3f})" for n in CV_CONSTANTS)
        print(f"  {points:>4} points, expected {math.sqrt(20 / points):.3f}: {cells}")


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="what", required=True)
    s = commands.add_parser("speed")
    s.add_argument("--workers", type=int, nargs="+", default=[1, 2])
    s.add_argument("--dask", action="store_true", help="also on a 2-process LocalCluster")
    c = commands.add_parser("coverage")
    c.add_argument("--draws", type=int, default=100)
    c.add_argument("--case", choices=("cv", "joint"), default="cv")
    g = commands.add_parser("scaling")
    g.add_argument("--draws", type=int, default=10)
    args = parser.parse_args()
    {"speed": speed, "coverage": coverage, "scaling": scaling}[args.what](args)


if __name__ == "__main__":
    main()
