"""The default equilibrium follows the branch connected to the field-free cell:
continuation and relaxation in time reach the same state, a coarse ramp
halves its step back onto the branch, a ramp that stalls is finished by
relaxation or says why, and the planar cell switches at the Freedericksz
threshold of the discrete cell, weak anchoring included."""

import math
import unittest
import warnings

import numpy as np

from _support import norvane as nv

MATERIAL = nv.preset("5CB")


def quiet(call):
    """The result of call(), failing the test on any ConvergenceWarning."""
    with warnings.catch_warnings():
        warnings.simplefilter("error", nv.ConvergenceWarning)
        return call()


class Paths(unittest.TestCase):
    def test_continuation_and_relaxation_agree(self):
        v_tn = nv.threshold(MATERIAL, nv.Cell.twisted(5e-6, nodes=21))
        cases = [  # (cell, voltages): untwisted, weak anchoring, twisted near and far
            (nv.Cell.planar(5e-6, nodes=21), (0.6, 1.2, 3.0)),
            (nv.Cell.planar(4e-6, nodes=21, anchoring=(1e-5, 1e-5)), (1.0, 2.5)),
            (nv.Cell.homeotropic(5e-6, nodes=21), (2.0,)),
            (nv.Cell.twisted(5e-6, nodes=21), (0.95 * v_tn, 1.05 * v_tn, 2.0, 4.0)),
        ]
        material = {False: MATERIAL, True: nv.preset("negative")}
        for cell, voltages in cases:
            m = material[cell.easy_tilt[0] < 0.5]
            for v in voltages:
                with self.subTest(twisted=cell.twisted_cell, anchoring=cell.anchoring, v=v):
                    a = quiet(lambda: nv.equilibrium(m, cell, v, method="continuation"))
                    b = quiet(lambda: nv.equilibrium(m, cell, v, method="relaxation"))
                    self.assertTrue(a.converged and b.converged)
                    self.assertIn(a.method, ("continuation", "continuation+relaxation"))
                    self.assertEqual(b.method, "relaxation")
                    self.assertGreater(a.solves, 1)
                    self.assertGreater(b.solves, 1)
                    np.testing.assert_allclose(a.tilt, b.tilt, atol=1e-6)
                    np.testing.assert_allclose(a.twist, b.twist, atol=1e-6)
                    # On the branch of the field-free cell: tilted towards the
                    # field on the side of the pretilt, never past it.
                    toward = 0.0 if m.eps_delta > 0 else 0.5 * math.pi
                    low, high = sorted((toward, cell.easy_tilt[0]))
                    self.assertTrue((a.tilt >= low - 1e-9).all() and (a.tilt <= high + 1e-9).all())

    def test_default_path_by_cell_and_start(self):
        planar, twisted = nv.Cell.planar(5e-6, nodes=21), nv.Cell.twisted(5e-6, nodes=21)
        v_tn = nv.threshold(MATERIAL, twisted)
        self.assertEqual(nv.equilibrium(MATERIAL, planar, 2.0).method, "continuation")
        self.assertEqual(nv.equilibrium(MATERIAL, twisted, 2.0).method, "continuation")
        for v in (0.91 * v_tn, 1.09 * v_tn):
            self.assertEqual(nv.equilibrium(MATERIAL, twisted, v).method, "relaxation")
        self.assertEqual(nv.equilibrium(MATERIAL, planar, 2.0, start=planar.undeformed_tilt())
                         .method, "direct")
        # A previous result is ramped from its own voltage: a short ramp.
        at_2 = nv.equilibrium(MATERIAL, planar, 2.0)
        at_21 = nv.equilibrium(MATERIAL, planar, 2.1, start=at_2)
        self.assertEqual(at_21.method, "continuation")
        self.assertLessEqual(at_21.solves, 6)
        np.testing.assert_allclose(at_21.tilt, nv.equilibrium(MATERIAL, planar, 2.1).tilt,
                                   atol=1e-8)

    def test_coarse_ramp_halves_its_step_onto_the_branch(self):
        # One static solve at 5 V from the undeformed planar cell converges, but
        # onto a stationary state bent against its pretilt; a ramp of one 5 V
        # step must halve until it follows the branch.
        cell = nv.Cell.planar(5e-6, nodes=21)
        fine = nv.equilibrium(MATERIAL, cell, 5.0)
        direct = nv.equilibrium(MATERIAL, cell, 5.0, method="direct")
        self.assertTrue(direct.converged)
        self.assertGreater(direct.tilt.max(), cell.easy_tilt[0] + 0.01)
        coarse = quiet(lambda: nv.equilibrium(MATERIAL, cell, 5.0, step=5.0))
        self.assertTrue(coarse.converged)
        self.assertGreater(coarse.solves, 4)
        np.testing.assert_allclose(coarse.tilt, fine.tilt, atol=1e-8)

    def test_stalled_ramp_finishes_by_relaxation_or_says_why(self):
        # Weak anchoring: the library's surface row changes form where the
        # surface tilt deviates 0.6854 rad from its easy axis, and the two
        # forms do not join. For this cell that happens at 1.0396 V, and up
        # to about 1.15 V the discrete cell has no equilibrium at all.
        cell = nv.Cell.planar(4e-6, nodes=21, anchoring=(1e-5, 1e-5))
        beyond = quiet(lambda: nv.equilibrium(MATERIAL, cell, 1.5))
        self.assertEqual(beyond.method, "continuation+relaxation")
        self.assertTrue(beyond.converged)
        self.assertTrue(1.03 < beyond.stalled_at < 1.05)
        self.assertGreater(abs(beyond.tilt[0] - cell.easy_tilt[0]), 0.6854)
        again = nv.equilibrium(MATERIAL, cell, 1.5, start=beyond.tilt, method="direct")
        self.assertEqual(again.passes, 2)  # a fixed point of the static solve
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", nv.ConvergenceWarning)
            inside = nv.equilibrium(MATERIAL, cell, 1.08)
        self.assertFalse(inside.converged)
        self.assertEqual(len(caught), 1)
        message = str(caught[0].message)
        for words in ("1.08 V", "stalled at 1.03", "surface row", "0.6854",
                      "no equilibrium there"):
            self.assertIn(words, message)

    def test_planar_cell_switches_at_the_threshold_of_the_discrete_cell(self):
        # Without pretilt the undeformed cell is an equilibrium at any voltage;
        # it must stay there below the threshold and leave it just above. With
        # weak anchoring the threshold is q d sqrt(K11 / (eps0 delta eps)) with
        # q d = 2 atan(W / (K11 q)) on the (N - 1) d / N the nodes span.
        for anchoring in (0.0, 1e-5, 1e-4):
            cell = nv.Cell.planar(5e-6, nodes=41, pretilt=0.0, anchoring=(anchoring, anchoring))
            v_th = nv.threshold(MATERIAL, cell)
            with self.subTest(anchoring=anchoring, threshold=v_th):
                if anchoring == 0.0:
                    self.assertAlmostEqual(v_th, MATERIAL.splay_threshold(), places=12)
                else:
                    self.assertLess(v_th, 0.98 * MATERIAL.splay_threshold())
                below = quiet(lambda: nv.equilibrium(MATERIAL, cell, 0.99 * v_th))
                self.assertLess(np.abs(below.tilt - math.pi / 2).max(), 1e-6)
                above = quiet(lambda: nv.equilibrium(MATERIAL, cell, 1.01 * v_th))
                self.assertGreater(np.abs(above.tilt - math.pi / 2).max(), 0.05)
        # Strong anchoring: just above the threshold the amplitude of the
        # voltage-driven splay transition, V/V_th = 1 + (kappa + gamma + 1)
        # theta_m^2 / 4 with kappa = (K33 - K11)/K11, gamma = delta eps/eps_perp.
        cell = nv.Cell.planar(5e-6, nodes=41, pretilt=0.0)
        above = quiet(lambda: nv.equilibrium(MATERIAL, cell, 1.03 * MATERIAL.splay_threshold()))
        kappa = (MATERIAL.k33 - MATERIAL.k11) / MATERIAL.k11
        gamma = MATERIAL.eps_delta / MATERIAL.eps_perp
        amplitude = math.sqrt(4 * 0.03 / (kappa + gamma + 1))
        self.assertAlmostEqual(math.pi / 2 - above.tilt[20], amplitude, delta=0.03 * amplitude)

    def test_ramp_step_grows_where_the_profile_hardly_moves(self):
        # At a fixed step of 0.025 V a ramp to 100 V made 4000 solves. Far
        # above the threshold the step doubles; the result must still be the
        # equilibrium on the branch: a fixed point of the static solve, bent
        # towards the field without passing it.
        for cell, voltage in ((nv.Cell.planar(5e-6, nodes=21), 100.0),
                              (nv.Cell.planar(5e-6, nodes=21), 1000.0),
                              (nv.Cell.planar(5e-6, nodes=21, anchoring=(1e-4, 1e-4)), 1000.0)):
            with self.subTest(voltage=voltage, anchoring=cell.anchoring):
                state = nv.equilibrium(MATERIAL, cell, voltage)
                self.assertTrue(state.converged)
                self.assertLess(state.solves, 200)
                again = nv.equilibrium(MATERIAL, cell, voltage, start=state, method="direct")
                self.assertEqual(again.passes, 2)
                self.assertTrue((state.tilt >= 0.0).all())
                self.assertLess(state.tilt[10], 1e-3)
                self.assertEqual(state.method, "continuation")

    def test_negative_voltage_acts_as_its_magnitude(self):
        # The AC (rms) drive couples through E^2.
        cell = nv.Cell.planar(5e-6, nodes=21)
        a = nv.equilibrium(MATERIAL, cell, 1.5)
        b = nv.equilibrium(MATERIAL, cell, -1.5)
        np.testing.assert_allclose(a.tilt, b.tilt, atol=1e-9)


if __name__ == "__main__":
    unittest.main()
