"""The equilibrium paths of the cells that need the library's model handle
(a chiral pitch, weak azimuthal anchoring, an in-plane field), which the
library runs in one call (norvane_model_equilibrium): the path each method
takes, the paths' agreement on one equilibrium, a stalled ramp of an IPS
cell reported in the voltage across its gap, and refusals by name."""

import math
import unittest
import warnings

import numpy as np

from _support import norvane as nv

MATERIAL = nv.preset("5CB")


def decay_time(material, cell):
    """gamma1 d^2 / (pi^2 K), K the smallest elastic constant, s."""
    k = min(material.k11, material.k22, material.k33)
    return material.gamma1 * cell.thickness ** 2 / (math.pi ** 2 * k)


class Paths(unittest.TestCase):
    def test_a_chiral_supertwisted_cell_relaxes_by_default(self):
        # 240 degrees with d/p = 2/3: auto relaxes every twisted cell in one
        # run of 26 instants (0, tau/1000 * 2^k for k < log2 10^7, the
        # horizon 10^4 tau) and polishes it; at 0 V and at 1 V (below the
        # threshold) the director stays in the plane within its pretilt.
        cell = nv.Cell.twisted(5e-6, twist=math.radians(240.0), nodes=21)
        material = MATERIAL.replace(pitch=nv.pitch_for(2.0 / 3.0, cell.thickness))
        pretilt = math.pi / 2 - cell.easy_tilt[0]
        for voltage, start in ((0.0, cell.bent_tilt(0.0)), (1.0, None)):
            with self.subTest(voltage=voltage):
                with warnings.catch_warnings():
                    warnings.simplefilter("error")
                    state = nv.equilibrium(material, cell, voltage, start=start,
                                           start_voltage=0.0 if start is not None else None)
                self.assertEqual(state.method, "relaxation")
                self.assertTrue(state.converged)
                # The library's horizon is the same arithmetic: equal.
                self.assertEqual(state.settle_time, 1e4 * decay_time(material, cell))
                self.assertEqual(state.solves, 27)
                self.assertLess(float(np.max(np.abs(state.tilt - math.pi / 2))),
                                pretilt + 1e-9)

    def test_a_weakly_anchored_cell_ramps_to_the_relaxed_equilibrium(self):
        # Auto ramps an untwisted cell; relaxing the same cell from the same
        # start reaches the same state. Both results are static solves of the
        # target that met the Newton tolerance (1e-9 rad) on one branch, so
        # 1e-7 rad bounds their difference.
        cell = nv.Cell.planar(5e-6, azimuthal_anchoring=(1e-5, 2e-5), nodes=31)
        material = MATERIAL.replace(pitch=4e-5)
        ramp = nv.equilibrium(material, cell, 2.0)
        relaxed = nv.equilibrium(material, cell, 2.0, method="relaxation")
        self.assertEqual((ramp.method, relaxed.method), ("continuation", "relaxation"))
        self.assertTrue(ramp.converged and relaxed.converged)
        self.assertGreater(ramp.solves, 2)
        for name in ("tilt", "twist"):
            np.testing.assert_allclose(getattr(ramp, name), getattr(relaxed, name), rtol=0,
                                       atol=1e-7, err_msg=name)
        self.assertLess(ramp.tilt[15], math.pi / 2 - 0.3)  # deformed by the field

    def test_a_stalled_ramp_of_an_ips_cell_is_reported_across_its_gap(self):
        # Two passes converge no static solve: the ramp from 1 V across the
        # electrodes stalls at its start and relaxes from there. The library
        # ramps the field of the electrodes; the stall is reported as the
        # voltage across the gap, the start's 1 V exactly (a fraction 0 of
        # the way).
        cell = nv.Cell.ips(4e-6, gap=10e-6, rubbing=math.radians(80.0), nodes=21)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            state = nv.equilibrium(MATERIAL, cell, 5.0, start=cell.undeformed_tilt(),
                                   start_voltage=1.0, solver=nv.Solver(max_passes=2),
                                   method="continuation")
        self.assertEqual(state.method, "continuation+relaxation")
        self.assertEqual(state.stalled_at, 1.0)
        self.assertIsNotNone(state.settle_time)

    def test_refusals_name_the_value(self):
        cell = nv.Cell.planar(5e-6, azimuthal_anchoring=(1e-5, 0.0), nodes=21)
        cases = [
            (dict(method="relaxation", solver=nv.Solver(min_dt=0.0)), ["min_dt = 0 s"]),
            (dict(step=2.0 ** -10, voltage=1e4), ["step = 0.0009765625 V", "1e+07"]),
        ]
        for extra, words in cases:
            with self.subTest(words[0]):
                kwargs = dict(voltage=1.0)
                kwargs.update(extra)
                with self.assertRaises(ValueError) as caught:
                    nv.equilibrium(MATERIAL, cell, kwargs.pop("voltage"), **kwargs)
                for word in words:
                    self.assertIn(word, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
