"""The default equilibrium follows the branch connected to the field-free cell:
continuation and relaxation in time reach the same state, and the planar
cell switches at the Freedericksz threshold pi sqrt(K11 / (eps0 delta eps))."""

import math
import unittest
import warnings

import numpy as np

from _support import norvane as nv

MATERIAL = nv.preset("5CB")


class Paths(unittest.TestCase):
    def test_continuation_and_relaxation_agree(self):
        cases = [  # (cell, voltages): untwisted and twisted, weak anchoring, homeotropic
            (nv.Cell.planar(5e-6, nodes=21), (0.6, 1.2, 3.0)),
            (nv.Cell.planar(4e-6, nodes=21, anchoring=(1e-5, 1e-5)), (1.0, 2.5)),
            (nv.Cell.twisted(5e-6, nodes=21), (2.0, 4.0)),
        ]
        for cell, voltages in cases:
            for v in voltages:
                with self.subTest(twisted=cell.twisted_cell, anchoring=cell.anchoring, v=v):
                    with warnings.catch_warnings():
                        warnings.simplefilter("error", nv.ConvergenceWarning)
                        a = nv.equilibrium(MATERIAL, cell, v, path="continuation")
                        b = nv.equilibrium(MATERIAL, cell, v, path="relax")
                    self.assertTrue(a.converged and b.converged)
                    self.assertEqual((a.method, b.method), ("continuation", "relax"))
                    self.assertGreater(a.solves, 1)
                    np.testing.assert_allclose(a.tilt, b.tilt, atol=1e-4)
                    np.testing.assert_allclose(a.twist, b.twist, atol=1e-4)
                    # On the branch of the field-free cell: tilted towards the
                    # field on the same side as the pretilt, never past the normal.
                    self.assertTrue((a.tilt > -1e-9).all() and (a.tilt <= math.pi / 2).all())

    def test_default_path_by_cell(self):
        planar, twisted = nv.Cell.planar(5e-6, nodes=21), nv.Cell.twisted(5e-6, nodes=21)
        self.assertEqual(nv.equilibrium(MATERIAL, planar, 2.0).method, "continuation")
        self.assertEqual(nv.equilibrium(MATERIAL, twisted, 2.0).method, "relax")
        self.assertEqual(nv.equilibrium(MATERIAL, planar, 2.0, start=planar.undeformed_tilt())
                         .method, "direct")

    def test_planar_cell_switches_at_the_splay_threshold(self):
        # Without pretilt the undeformed cell is an equilibrium at any voltage;
        # it must stay there below the threshold, and just above it take the
        # small-amplitude deformation of the voltage-driven splay transition,
        # V/V_th = 1 + (kappa + gamma + 1) theta_m^2 / 4 with
        # kappa = (K33 - K11)/K11 and gamma = delta eps / eps_perp.
        cell = nv.Cell.planar(5e-6, nodes=41, pretilt=0.0)
        v_th = MATERIAL.splay_threshold()
        below = nv.equilibrium(MATERIAL, cell, 0.97 * v_th)
        self.assertLess(abs(below.tilt[20] - math.pi / 2), 1e-6)
        # Close to the threshold the pass converges slowly (the soft mode).
        above = nv.equilibrium(MATERIAL, cell, 1.03 * v_th, solver=nv.Solver(max_passes=400))
        self.assertTrue(above.converged)
        kappa = (MATERIAL.k33 - MATERIAL.k11) / MATERIAL.k11
        gamma = MATERIAL.eps_delta / MATERIAL.eps_perp
        amplitude = math.sqrt(4 * 0.03 / (kappa + gamma + 1))
        self.assertAlmostEqual(math.pi / 2 - above.tilt[20], amplitude, delta=0.03 * amplitude)

    def test_negative_voltage_acts_as_its_magnitude(self):
        # The AC (rms) drive couples through E^2.
        cell = nv.Cell.planar(5e-6, nodes=21)
        a = nv.equilibrium(MATERIAL, cell, 1.5)
        b = nv.equilibrium(MATERIAL, cell, -1.5)
        np.testing.assert_allclose(a.tilt, b.tilt, atol=1e-9)


if __name__ == "__main__":
    unittest.main()
