"""A chiral x-invariant 2D cell against the 1D chiral cell, column by column:
the pitch of the Material reaches the 2D engine, statics and switching.

The cell is twisted by half a turn between its plates with d/p = 1/2, so
the natural twist of the pitch fits it: chiral, the half turn is the relaxed
state; achiral, it is strained and escapes through the normal once a field
tilts it.

Matching the grids: the 1D field equations space their N nodes by
r = d/N (they span (N - 1) d/N), the 2D rows by h = d/(N - 1). The 1D cell
on the same nodes as a 2D cell of thickness d therefore has the thickness
d N/(N - 1); then the chiral twist per link q0 r and the time term r^2 gamma1
are the 2D engine's, and both engines are second-order discretisations of
one continuum cell. Their difference is C h^2: it must shrink about
fourfold from 21 to 41 nodes (asserted: threefold).
"""

import math
import unittest

import numpy as np

from _support import norvane as nv
from norvane.cell2d import Anchoring

THICKNESS = 4e-6
ACHIRAL = nv.preset("5CB")
CHIRAL = ACHIRAL.replace(pitch=THICKNESS / 0.5)
PLATE_TILT = math.pi / 2 - math.radians(2.0)
BOTTOM, TOP = Anchoring(PLATE_TILT, 0.0), Anchoring(PLATE_TILT, math.pi)
# Threshold of the chiral half turn, pi sqrt((K11 + (K33 - 2 K22) + 2 K22)/(eps0 Delta eps)):
# the chiral term 4 K22 (d/p) (twist/pi) raises it by 2 K22.
EPS0 = 8.854187817e-12
V_TH = math.pi * math.sqrt((ACHIRAL.k11 + ACHIRAL.k33) / (EPS0 * ACHIRAL.eps_delta))


def one_dimensional_cell(nodes):
    """The 1D half-turn cell on the nodes of a 2D cell of THICKNESS with `nodes` rows."""
    return nv.Cell.twisted(THICKNESS * nodes / (nodes - 1), twist=math.pi, nodes=nodes)


def two_dimensional_cell(nodes):
    return nv.Cell2D.uniform(THICKNESS, rows=nodes, bottom=BOTTOM, top=TOP)


def profile_gap(two, one):
    """Largest gap over every column and node: the tilt, and the twist weighted
    by sin(tilt) (the distance it moves the director), modulo a full turn."""
    turn = np.remainder(two.twist - one.twist + math.pi, 2 * math.pi) - math.pi
    return max(np.abs(two.tilt - one.tilt).max(), np.abs(np.sin(two.tilt) * turn).max())


def truncation_scale(nodes, voltage):
    """(h/xi)^2 / 12, the relative truncation of a second difference at the
    field coherence length xi = d/(pi V/V_th)."""
    return (math.pi * max(1.0, voltage / V_TH) / (nodes - 1)) ** 2 / 12


class ChiralColumns(unittest.TestCase):
    def test_equilibrium_of_every_column_is_the_1d_chiral_cell(self):
        """At 1.8 V (1.4 V_th). The achiral 2D cell, strained by the half
        turn, ends far from the chiral one: the pitch did reach the engine."""
        voltage = 1.8
        gaps = []
        for nodes in (21, 41):
            one = nv.equilibrium(CHIRAL, one_dimensional_cell(nodes), voltage)
            two = nv.equilibrium(CHIRAL, two_dimensional_cell(nodes), voltage)
            self.assertTrue(one.converged and two.converged)
            # x-invariant to rounding
            self.assertLess(np.ptp(two.tilt, axis=0).max(), 1e-12)
            self.assertLess(np.ptp(two.twist, axis=0).max(), 1e-12)
            gaps.append(profile_gap(two, one))
            # deformed: the mid-plane well away from the plates' tilt
            self.assertGreater(PLATE_TILT - one.tilt[nodes // 2], 0.5)
            achiral = nv.equilibrium(ACHIRAL, two_dimensional_cell(nodes), voltage)
            self.assertGreater(profile_gap(achiral, one), 30 * gaps[-1])
        # Two independent discretisations, each in error by the relative
        # truncation at the coherence length of a deviation of up to pi/2.
        self.assertLess(gaps[0], 2 * math.pi / 2 * truncation_scale(21, voltage))
        self.assertGreater(gaps[0] / gaps[1], 3.0)

    def test_switching_of_every_column_follows_the_1d_chiral_cell(self):
        """3 V on for 30 ms, then off for 150 ms (five splay times): the 10-90 %
        times of the mid-plane tilt, the on levels from the field-off state to
        the state at the switch-off, the off ones back to the state at the
        end. The relative error of the growth rate, (h/xi)^2/12 per engine, is
        amplified by (V/V_th)^2/((V/V_th)^2 - 1) in the rise; the 2D steps
        (1e-5 rad) and the 1D ones (rtol 1e-7) move the times by under 1e-4."""
        voltage = 3.0
        times = np.linspace(0.0, 0.18, 361)
        volts = np.where((times > 0.0) & (times <= 0.03 + 1e-12), voltage, 0.0)
        drive = nv.Drive(times=times, voltages=volts)
        ratio2 = (voltage / V_TH) ** 2
        gaps = []
        for nodes in (21, 41):
            one = nv.dynamics(CHIRAL, one_dimensional_cell(nodes), drive,
                              solver=nv.Solver(rtol=1e-7), integrator="adaptive")
            two = nv.dynamics(CHIRAL, two_dimensional_cell(nodes), drive,
                              solver=nv.Solver(rtol=1e-5))
            self.assertEqual(two.status, "done")
            self.assertLess(np.ptp(two.tilt, axis=1).max(), 1e-12)  # columns alike
            r1 = nv.response_times(times, one.tilt[:, nodes // 2], volts)
            r2 = nv.response_times(times, two.tilt[:, 0, nodes // 2], volts)
            gap = [abs(r2[k].duration / r1[k].duration - 1.0) for k in ("on", "off")]
            gaps.append(gap)
            bound = truncation_scale(nodes, voltage)
            self.assertLess(gap[0], bound * ratio2 / (ratio2 - 1.0))
            self.assertLess(gap[1], bound)
        for k in range(2):
            self.assertGreater(gaps[0][k] / gaps[1][k], 3.0)


if __name__ == "__main__":
    unittest.main()
