"""The equilibrium branch in the voltage through its turning points, from Python:
the S-curve of a 240° supertwisted cell with its hysteresis, the V–T curve with
both stable branches and the unstable one, and the checks of the arguments.

The library's own arrays are compared bit for bit; the transmissions (numpy's
arithmetic in the Jones product) are compared where the same state enters."""

import math
import time
import unittest
import warnings

import numpy as np

from _support import norvane
from norvane.branch import pitch_for, voltage_branch
from norvane.optics import hysteresis_transmission

PRETILT = math.radians(5.0)


def stn(nodes=61, twist_deg=240.0):
    material = norvane.preset("5CB", k11=6.4e-12, k22=3.2e-12, k33=12.8e-12)
    cell = norvane.Cell(thickness=5e-6, nodes=nodes,
                        easy_tilt=(math.pi / 2 - PRETILT, math.pi / 2 - PRETILT),
                        wall_twist=(0.0, math.radians(twist_deg)))
    return material, cell


class SupertwistedCurve(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.material, cls.cell = stn()
        cls.pitch = pitch_for(cls.cell, 0.5)
        cls.voltages = np.linspace(1.0, 1.8, 17)
        start = time.perf_counter()
        cls.curve = norvane.voltage_transmission(cls.material, cls.cell, cls.voltages,
                                                 method="arclength", pitch=cls.pitch)
        cls.seconds = time.perf_counter() - start

    def test_seventeen_voltages_with_the_hysteresis_reported(self):
        c = self.curve
        print(f"\n  17 voltages, N = 61: {self.seconds:.3f} s; switch-up {c.switch_up:.4f} V, "
              f"switch-down {c.switch_down:.4f} V")
        self.assertGreater(c.switch_up - c.switch_down, 0.05)
        self.assertEqual(c.branch.hysteresis, c.switch_up - c.switch_down)
        for k, v in enumerate(self.voltages):
            states = c.branch.states[k]
            inside = c.switch_down < v < c.switch_up
            with self.subTest(voltage=v):
                self.assertEqual(len(states), 3 if inside else 1)
                self.assertEqual([s.stable for s in states],
                                 [True, False, True] if inside else [True])
                self.assertTrue(all(s.correction < 1e-10 for s in states))
                if inside:
                    # The unstable state lies between the stable ones.
                    lo, mid, hi = (s.midplane_tilt for s in states)
                    self.assertGreater(lo, mid)
                    self.assertGreater(mid, hi)
                    self.assertTrue(np.isfinite(c.unstable[k]))
                else:
                    # One state: both sweeps see it.
                    self.assertEqual(c.rising[k], c.falling[k])
                    self.assertTrue(math.isnan(c.unstable[k]))
        # A rising sweep stays on the lower branch (larger tilt from the
        # normal) up to the switch-up voltage.
        inside = (self.voltages > c.switch_down) & (self.voltages < c.switch_up)
        self.assertTrue(np.all(c.midplane_rising[inside] > c.midplane_falling[inside]))

    def test_curve_marks_the_part_between_the_turning_points_unstable(self):
        b = self.curve.branch
        self.assertEqual(list(b.turning_maximum), [True, False])
        self.assertEqual(b.switch_up, b.turning_voltages[0])
        self.assertEqual(b.switch_down, b.turning_voltages[1])
        np.testing.assert_array_equal(b.stable, b.segment != 1)
        # The mid-plane tilt falls (towards the normal) all along the S.
        self.assertTrue(np.all(np.diff(b.midplane_tilt) < 0.0))

    def test_same_call_gives_the_same_arrays(self):
        again = voltage_branch(self.material, self.cell, self.voltages, pitch=self.pitch)
        np.testing.assert_array_equal(again.voltages, self.curve.branch.voltages)
        np.testing.assert_array_equal(again.tilt, self.curve.branch.tilt)
        self.assertEqual(again.switch_up, self.curve.switch_up)

    def test_progress_is_shown_and_can_stop_the_trace(self):
        seen = []
        partial = voltage_branch(self.material, self.cell, [1.0], v_end=1.8, pitch=self.pitch,
                                 progress=lambda v, points: seen.append((v, points)) or
                                 points >= 10)
        self.assertEqual([p for _, p in seen], list(range(2, 11)))
        self.assertFalse(partial.reached_end)
        self.assertEqual(partial.voltages.size, 10)
        np.testing.assert_array_equal(partial.voltages, self.curve.branch.voltages[:10])

    def test_an_error_in_progress_reaches_the_caller(self):
        def broken(v, points):
            raise KeyError("from the callback")
        with self.assertRaises(KeyError):
            voltage_branch(self.material, self.cell, [1.0], pitch=self.pitch, progress=broken)


class IndependentEnergy(unittest.TestCase):
    # The energy per area at constant voltage, written here from the continuum
    # (not from the library's rows): on each link of the grid (spacing d/N,
    # N - 1 links), with n = (sin t cos p, sin t sin p, cos t),
    #   f = K11/2 sin^2 t t'^2 + K22/2 (q0 - sin^2 t p')^2
    #       + K33/2 cos^2 t (t'^2 + sin^2 t p'^2),
    # and the field's part -V^2 / (2 int dz / (eps0 eps_zz)) (D_z uniform).
    # At 1.45 V, inside the hysteresis, the state the library marks unstable
    # lies above both stable ones, and the straight path between the stable
    # ones rises above it (it is the lowest pass between them). The barriers
    # are some 1e-7 J/m^2; this discretisation differs from the library's by
    # O(h^2) (its first differences at the library's states are below 1e-9
    # J/m^2), and numpy's rounding of sums of 60 terms of 1e-7 is below 1e-20.
    def test_unstable_state_is_the_pass_between_the_stable_ones(self):
        material, cell = stn()
        pitch = pitch_for(cell, 0.5)
        q0 = 2.0 * math.pi / pitch
        voltage = 1.45
        low, middle, high = voltage_branch(material, cell, [voltage], v_end=1.8,
                                           pitch=pitch).states[0]
        r = cell.thickness / cell.nodes

        def energy(tilt, twist):
            dt, dp = np.diff(tilt) / r, np.diff(twist) / r
            mid = 0.5 * (tilt[1:] + tilt[:-1])
            s2, c2 = np.sin(mid) ** 2, np.cos(mid) ** 2
            f = (0.5 * material.k11 * s2 * dt ** 2 + 0.5 * material.k22 * (q0 - s2 * dp) ** 2
                 + 0.5 * material.k33 * c2 * (dt ** 2 + s2 * dp ** 2))
            inverse = np.sum(r / (norvane.EPS0 * (material.eps_perp + material.eps_delta * c2)))
            return float(np.sum(f) * r - 0.5 * voltage ** 2 / inverse)

        self.assertEqual([s.stable for s in (low, middle, high)], [True, False, True])
        g = [energy(s.tilt, s.twist) for s in (low, middle, high)]
        self.assertGreater(g[1] - g[0], 1e-7)
        self.assertGreater(g[1] - g[2], 1e-7)
        path = [energy(low.tilt + t * (high.tilt - low.tilt),
                       low.twist + t * (high.twist - low.twist)) for t in np.linspace(0, 1, 101)]
        self.assertGreater(max(path), g[1] + 1e-7)


class UntwistedCell(unittest.TestCase):
    # Without twist and pitch there is no S: one stable state per voltage, the
    # equilibrium the library's continuation reaches. Both converge the same
    # discrete equations, the ramp to correction norms below 1e-9 (scaled by
    # 1/N): the profiles agree to well within 1e-6 rad.
    def test_states_are_the_continuation_equilibria(self):
        material, _ = stn()
        cell = norvane.Cell(thickness=5e-6, nodes=41,
                            easy_tilt=(math.pi / 2 - PRETILT, math.pi / 2 - PRETILT))
        voltages = [0.5, 1.0, 1.5, 3.0]
        branch = voltage_branch(material, cell, voltages)
        self.assertEqual(branch.turning_voltages.size, 0)
        self.assertTrue(math.isnan(branch.switch_up))
        previous = None
        for v, states in zip(voltages, branch.states):
            with self.subTest(voltage=v):
                self.assertEqual(len(states), 1)
                with warnings.catch_warnings():
                    warnings.simplefilter("error")
                    previous = norvane.equilibrium(material, cell, v, start=previous,
                                                   method="continuation")
                np.testing.assert_allclose(states[0].tilt, previous.tilt, rtol=0, atol=1e-6)


class AchiralSupertwist(unittest.TestCase):
    # Without pitch a 270° cell has no upper branch connected to its field-free
    # state: past the turning point the curve falls back to an unstable
    # field-free state at 0 V (a closed loop with its mirror in V -> -V). The
    # trace ends there instead of going round; both sweeps see the stable state.
    def test_the_loop_is_reported_not_followed(self):
        material, cell = stn(nodes=41, twist_deg=270.0)
        branch = voltage_branch(material, cell, [0.5, 1.0], v_end=3.0)
        self.assertTrue(branch.returned)
        self.assertFalse(branch.reached_end)
        self.assertEqual(list(branch.turning_maximum), [True])
        self.assertLess(branch.voltages[-1], 0.0)
        self.assertEqual(branch.stable.tolist(), (branch.segment == 0).tolist())
        for states in branch.states:
            self.assertEqual([s.stable for s in states], [True, False])
        for up, down in zip(branch.rising(), branch.falling()):
            self.assertIs(up, down)
        with self.assertRaisesRegex(RuntimeError, "closed loop"):
            hysteresis_transmission(material, cell, [1.0, 2.0])


class Arguments(unittest.TestCase):
    def test_refused_with_the_name_and_unit(self):
        material, cell = stn(nodes=21)
        with self.assertRaisesRegex(ValueError, "flexo"):
            voltage_branch(material.replace(flexo=1e-11), cell, [1.0])
        with self.assertRaisesRegex(ValueError, r"voltages\[1\]"):
            voltage_branch(material, cell, [1.0, math.nan])
        with self.assertRaisesRegex(ValueError, "pitch"):
            voltage_branch(material, cell, [1.0], pitch=math.inf)
        with self.assertRaisesRegex(ValueError, "d_over_p"):
            pitch_for(cell, 0.0)

    def test_pitch_for_gives_the_grid_span_ratio(self):
        _, cell = stn(nodes=61)
        p = pitch_for(cell, -0.5)
        self.assertAlmostEqual(cell.thickness * 60 / 61 / p, -0.5, delta=1e-15)

    def test_hysteresis_transmission_is_the_method(self):
        material, cell = stn(nodes=31)
        pitch = pitch_for(cell, 0.5)
        a = hysteresis_transmission(material, cell, [1.2, 1.6], pitch=pitch)
        b = norvane.voltage_transmission(material, cell, [1.2, 1.6], method="arclength",
                                         pitch=pitch)
        # The branch is the library's (the same bits); the transmission is
        # numpy's products of Jones matrices over the slabs, whose SIMD kernels
        # change last bits with CPU and alignment: T in [0, 1] from a few
        # hundred unitary slabs agrees to ~1e-13, so 1e-12 absolute.
        np.testing.assert_allclose(a.rising, b.rising, rtol=0.0, atol=1e-12)
        np.testing.assert_array_equal(a.branch.tilt, b.branch.tilt)
        # "auto" traces the branch of a chiral cell, whose pitch no other path
        # carries; the curve has the fields of a VTCurve (the rising sweep).
        c = norvane.voltage_transmission(material, cell, [1.2, 1.6], pitch=pitch)
        self.assertIsInstance(c, norvane.HysteresisCurve)
        self.assertEqual(c.method, "arclength")
        np.testing.assert_allclose(c.transmission, a.transmission, rtol=0.0, atol=1e-12)
        np.testing.assert_array_equal(c.midplane_tilt,
                                      [s.tilt[s.tilt.size // 2] for s in c.states])


if __name__ == "__main__":
    unittest.main()
