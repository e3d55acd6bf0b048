"""The default equilibrium path of cells twisted beyond half a turn."""

import math
import unittest
import warnings

import numpy as np

from _support import norvane as nv


class SupertwistedDefaultPath(unittest.TestCase):
    def test_default_method_converges_on_the_planar_branch(self):
        # A ramp of static solves leaves the planar branch of these cells even
        # at 0 V (the tilt rose past 100° from the normal at 240° and 270°);
        # the default path relaxes them instead, and the field-free state of
        # a cell without pretilt changes lies in the plane within the pretilt.
        material = nv.preset("5CB")
        for twist in (240.0, 270.0):
            cell = nv.Cell.twisted(5e-6, twist=math.radians(twist), nodes=41)
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                state = nv.equilibrium(material, cell, 0.0)
            self.assertEqual(state.method, "relaxation", twist)
            self.assertTrue(state.converged, twist)
            pretilt = math.pi / 2 - cell.easy_tilt[0]
            self.assertLess(float(np.max(np.abs(state.tilt - math.pi / 2))), pretilt + 1e-9)


if __name__ == "__main__":
    unittest.main()
