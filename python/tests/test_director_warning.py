"""A twisted cell's result whose (tilt, twist) angles do not resolve its
director warns with DirectorWarning; other representations of the same
director do not."""

import math
import unittest
import warnings

import numpy as np

from _support import norvane as nv

HALF_PI = 0.5 * math.pi


def field_free(n=21):
    """A 90 deg twisted profile: tilt 88 deg, twist 0 .. pi/2."""
    s = np.linspace(0.0, 1.0, n)
    return np.full(n, math.radians(88.0)), HALF_PI * s


class Findings(unittest.TestCase):
    def test_the_same_director_in_other_angles_is_resolved(self):
        tilt, twist = field_free()
        rewritten = [
            ("whole turn", tilt, twist + np.where(np.arange(twist.size) >= 9, 2 * math.pi, 0.0)),
            ("across the normal", np.where(np.arange(tilt.size) == 7, -tilt, tilt),
             np.where(np.arange(twist.size) == 7, twist + math.pi, twist)),
            ("reversed", np.where(np.arange(tilt.size) == 12, math.pi - tilt, tilt),
             np.where(np.arange(twist.size) == 12, twist + math.pi, twist)),
        ]
        self.assertEqual(nv.unresolved_director(tilt, twist, (0.0, HALF_PI)), [])
        for label, t, p in rewritten:
            with self.subTest(label):
                self.assertEqual(nv.unresolved_director(t, p, (0.0, HALF_PI)), [])

    def test_each_kind_of_unresolved_profile_is_named(self):
        tilt, twist = field_free()
        n = tilt.size
        # The twist wound the other way round: -270 deg instead of +90 deg,
        # in steps that stay below a quarter turn.
        wound = -1.5 * math.pi * np.linspace(0.0, 1.0, n)
        wound[-1] = HALF_PI
        wide = twist.copy()
        wide[10:] += 0.6 * math.pi
        near_normal = tilt.copy()
        near_normal[10] = 5e-4
        cases = [("winds", tilt, wound), ("quarter turn", tilt, wide),
                 ("from the normal", near_normal, twist)]
        for word, t, p in cases:
            with self.subTest(word):
                found = nv.unresolved_director(t, p, (0.0, HALF_PI))
                self.assertTrue(any(word in f for f in found), found)


class ReleasedCell(unittest.TestCase):
    def test_a_released_cell_that_came_back_does_not_warn_and_a_wound_start_does(self):
        material = nv.preset("5CB")
        cell = nv.Cell.twisted(thickness=5e-6, nodes=41)
        times = np.concatenate([[0.0], np.arange(1, 51) * 1e-3, 0.05 + np.array([1e-3, 0.3])])
        volts = np.zeros_like(times)
        volts[1:51] = 5.0
        drive = nv.Drive(times=times, voltages=volts, flow=True, flow_y=True)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            run = nv.dynamics(material, cell, drive, integrator="step-doubling")
        self.assertFalse([w for w in caught if issubclass(w.category, nv.DirectorWarning)],
                         [str(w.message) for w in caught])
        self.assertEqual(nv.unresolved_director(run.tilt[-1], run.twist[-1], cell.wall_twist), [])

        # A static solve at 0 V from a wound start only: it is held by the
        # plates and cannot unwind within one solve, so the result warns.
        tilt, _ = field_free(41)
        wound = -1.5 * math.pi * np.linspace(0.0, 1.0, 41)
        wound[-1] = HALF_PI
        still = nv.Drive(times=np.array([0.0]), voltages=np.array([0.0]))
        with self.assertWarns(nv.DirectorWarning) as warned:
            nv.dynamics(material, cell, still, start={"tilt": tilt, "twist": wound},
                        integrator="step-doubling", solver=nv.Solver(max_passes=3))
        self.assertIn("winds", str(warned.warning))


if __name__ == "__main__":
    unittest.main()
