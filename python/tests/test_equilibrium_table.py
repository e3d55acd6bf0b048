"""Acceptance of the default equilibrium path over a table of ordinary cells.

Sixty planar (positive anisotropy) and homeotropic (negative anisotropy)
cells with constants drawn from ordinary ranges: K11, K22, K33 4-20 pN,
eps_perp 3-8 with eps_parallel > 2, |delta eps| 2-12, the 5CB or MBBA
Leslie set scaled by 0.5-2, flexoelectric sum 0 or up to 3e-11 C/m of
either sign, anchoring fixed or 1e-6, 1e-5, 1e-4 J/m^2, pretilt 1-5
degrees, 3-8 µm, N = 21, 0.5-6 V. A static solve from a crude start runs
away for some of these; equilibrium() must not: every result converged,
finite, between the easy tilt and the field direction, and equal to the
state the same cell relaxes to in time under lcd_dynamics.

The reference is computed here, independently of the package's paths: the
field switched on at t = 0, instants at 1e-5 s x 2^k, and the state taken
at the first instant after 10 s over whose interval the profile moved less
than 1e-7 rad.
"""

import math
import sys
import unittest
import warnings

import numpy as np

from _support import norvane as nv

FIVE_CB = (-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, -0.0208)
MBBA = (-0.0065, -0.0775, -0.0012, 0.0832, 0.0463, -0.0324)
REFERENCE_TIMES = np.concatenate([[0.0], 1e-5 * 2.0 ** np.arange(28)])  # up to 1342 s


def draw_cases(count=60, seed=20240610):
    rng = np.random.default_rng(seed)
    cases = []
    for k in range(count):
        planar = k % 2 == 0
        k11, k22, k33 = rng.uniform(4e-12, 20e-12, 3)
        eps_perp = rng.uniform(3.0, 8.0)
        while True:
            size = rng.uniform(2.0, 12.0)
            if planar or eps_perp - size > 2.0:
                break
            eps_perp = rng.uniform(3.0, 8.0)
        base = FIVE_CB if rng.random() < 0.5 else MBBA
        scale = rng.uniform(0.5, 2.0)
        flexo = 0.0 if rng.random() < 0.5 else rng.uniform(-3e-11, 3e-11)
        anchoring = float(rng.choice([0.0, 1e-6, 1e-5, 1e-4]))
        pretilt = math.radians(rng.uniform(1.0, 5.0))
        thickness = rng.uniform(3e-6, 8e-6)
        voltage = rng.uniform(0.5, 6.0)
        material = nv.Material(name=f"case {k}", k11=k11, k22=k22, k33=k33,
                               alpha=tuple(scale * a for a in base), eps_perp=eps_perp,
                               eps_delta=size if planar else -size, flexo=flexo)
        make = nv.Cell.planar if planar else nv.Cell.homeotropic
        cell = make(thickness, pretilt=pretilt, nodes=21, anchoring=(anchoring, anchoring))
        cases.append((material, cell, voltage))
    return cases


def relaxed_reference(material, cell, voltage):
    """(tilt, change over its interval) at the first settled instant, or
    (None, smallest change seen)."""
    drive = nv.Drive(times=REFERENCE_TIMES, voltages=np.r_[0.0, np.full(REFERENCE_TIMES.size - 1,
                                                                           voltage)])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", nv.ConvergenceWarning)
        run = nv.dynamics(material, cell, drive, integrator="step-doubling")
    changes = np.abs(np.diff(run.tilt, axis=0)).max(axis=1)  # interval ending at c + 1
    for c in range(1, REFERENCE_TIMES.size):
        if REFERENCE_TIMES[c] >= 10.0 and changes[c - 1] < 1e-7:
            return run.tilt[c], changes[c - 1]
    return None, float(np.min(changes[1:]))


class DefaultPathOverOrdinaryCells(unittest.TestCase):
    def test_every_cell_converges_on_the_relaxed_state(self):
        runaways, unconverged, unsettled, paths, worst = [], [], [], {}, 0.0
        for k, (material, cell, voltage) in enumerate(draw_cases()):
            with self.subTest(case=k, anchoring=cell.anchoring[0], flexo=material.flexo,
                              voltage=round(voltage, 3)):
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always", nv.ConvergenceWarning)
                    result = nv.equilibrium(material, cell, voltage)
                paths[result.method] = paths.get(result.method, 0) + 1
                easy = cell.easy_tilt[0]
                toward = 0.0 if material.eps_delta > 0 else 0.5 * math.pi
                low, high = min(easy, toward) - 1e-6, max(easy, toward) + 1e-6
                if not (np.isfinite(result.tilt).all() and low <= result.tilt.min()
                        and result.tilt.max() <= high):
                    runaways.append(k)
                if not result.converged or caught:
                    unconverged.append(k)
                reference, change = relaxed_reference(material, cell, voltage)
                if reference is None:
                    unsettled.append(k)
                    continue
                difference = float(np.max(np.abs(result.tilt - reference)))
                worst = max(worst, difference)
                self.assertLess(difference, 1e-4)
        print(f"\n{len(draw_cases())} cells: runaways {runaways}, not converged {unconverged}, "
              f"reference not settled {unsettled}, paths {paths}, largest difference from the "
              f"relaxed reference {worst:.3g} rad", file=sys.stderr)
        self.assertEqual(runaways, [])
        self.assertEqual(unconverged, [])
        self.assertEqual(unsettled, [])


if __name__ == "__main__":
    unittest.main()
