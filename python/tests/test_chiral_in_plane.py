"""Chiral, azimuthally anchored and in-plane driven cells from Python: the
model handle's route against the positional entry points where both can
express the cell (bit for bit), the checks of the new parameters against
the library's option list, the sense of the chiral twist, and an IPS cell
(5CB, 4 µm, electrodes 10 µm apart, rubbing 80°) through the V-T curve,
response times and viewing maps unchanged."""

import math
import os
import unittest

import numpy as np

from _support import PACKAGE_ROOT, norvane as nv
from norvane import _lib, _model, cellfile, library, study
from norvane.optics import viewing

FIELDS = ("tilt", "twist", "volt_ac", "volt_dc", "flowx", "flowy")
MATERIAL = nv.preset("5CB")


def ips():
    return nv.Cell.ips(4e-6, gap=10e-6, rubbing=math.radians(80.0))


class SameAsThePositionalRoute(unittest.TestCase):
    def test_run_and_static_solve_bit_for_bit(self):
        # A twisted cell with backflow and a mobile ion pair switched on and
        # off (AC with a DC offset while on): every field and pass count of
        # the handle's run is lcd_dynamics_adaptive's; a static solve from a
        # bent start is norvane_equilibrium's direct solve.
        ions = (nv.IonSpecies(0.05, 1e-9, 2.5e-11, 1.0), nv.IonSpecies(0.05, 1e-9, 2.5e-11, -1.0))
        cell = nv.Cell.twisted(5e-6, nodes=21, ions=ions)
        drive = nv.Drive.switching(3.0, 0.01, 0.01, 0.001, flow=True, dc_offset=0.5)
        solver = nv.Solver()
        seed = library.run_adaptive(MATERIAL, cell, drive, None, solver)
        handle = _model.run(MATERIAL, cell, drive, None, solver)
        for name in FIELDS + ("ions", "surface", "pass_counts", "z", "dz"):
            with self.subTest(name):
                self.assertTrue(np.array_equal(getattr(seed, name), getattr(handle, name)))
        self.assertEqual(seed.steps, handle.steps)
        for cell in (nv.Cell.twisted(5e-6), nv.Cell.planar(5e-6)):
            with self.subTest(repr(cell)):
                args = (MATERIAL, cell, 3.0, "direct", cell.bent_tilt(0.0), None, True, None,
                        0.025, 1e-4, None, 1e-6, solver)
                a, _ = library.equilibrium_call(*args)
                b, _ = _model.equilibrium(*args)
                for name in ("tilt", "twist", "volt_ac"):
                    self.assertTrue(np.array_equal(getattr(a, name), getattr(b, name)), name)
                self.assertEqual(a.passes, b.passes)

    def test_the_route_is_taken_only_when_needed(self):
        cases = [(MATERIAL, nv.Cell.twisted(5e-6), None, False),
                 (MATERIAL.replace(pitch=20e-6), nv.Cell.planar(5e-6), None, True),
                 (MATERIAL, nv.Cell.planar(5e-6, azimuthal_anchoring=(1e-5, 0.0)), None, True),
                 (MATERIAL, ips(), None, True),
                 (MATERIAL, nv.Cell.planar(5e-6), nv.Drive(times=[0.0, 1e-3], voltages=0.0,
                                                           field_y=[0.0, 1e5]), True)]
        for material, cell, drive, expected in cases:
            with self.subTest(repr(cell), drive=drive):
                self.assertIs(_model.needs_handle(material, cell, drive), expected)


class Checks(unittest.TestCase):
    def test_bad_values_are_refused_with_name_unit_and_value(self):
        cases = [
            (lambda: MATERIAL.replace(pitch=2.0), ["material.pitch", "(m)", "2.0"]),
            (lambda: MATERIAL.replace(pitch=0.0), ["material.pitch", "pitch=None"]),
            (lambda: MATERIAL.replace(pitch="5e-6"), ["material.pitch", "(m)", "'5e-6'"]),
            (lambda: nv.Cell(5e-6, azimuthal_anchoring=(1e-5, -1e-6)),
             ["cell.azimuthal_anchoring[1]", "J/m^2", "-1e-06"]),
            (lambda: nv.Cell(5e-6, azimuthal_anchoring=(1e-5,)),
             ["cell.azimuthal_anchoring", "2 values"]),
            (lambda: nv.Cell.ips(4e-6, gap=-1e-5), ["cell.electrode_gap", "(m)", "-1e-05"]),
            (lambda: nv.Drive(times=[0.0, 1.0], voltages=0.0, field_x=[0.0, 2e9]),
             ["drive.field_x[1]", "V/m", "2000000000.0"]),
            (lambda: nv.pitch_for(0.0, 5e-6), ["d_over_p"]),
        ]
        for make, words in cases:
            with self.subTest(words[0]):
                with self.assertRaises(ValueError) as caught:
                    make()
                for word in words:
                    self.assertIn(word, str(caught.exception))

    def test_bounds_are_the_library_option_list(self):
        # One table of bounds: the largest values taken are the library's.
        for name, make in (("pitch", lambda v: MATERIAL.replace(pitch=v)),
                           ("azimuthal_anchoring",
                            lambda v: nv.Cell(5e-6, azimuthal_anchoring=(v, 0.0))),
                           ("field_x", lambda v: nv.Drive(times=[0.0], voltages=0.0,
                                                          field_x=v))):
            with self.subTest(name):
                upper = _lib.option(name)["upper"]
                make(upper)
                with self.assertRaises(ValueError):
                    make(np.nextafter(upper, math.inf))

    def test_presets_keep_no_pitch_and_d_over_p_is_reported(self):
        for name in nv.presets():
            self.assertIsNone(nv.preset(name).pitch, name)
        cell = nv.Cell.twisted(5e-6, twist=math.radians(240.0))
        material = MATERIAL.replace(pitch=nv.pitch_for(0.5, cell.thickness))
        self.assertEqual(material.pitch, 1e-5)
        self.assertEqual(cell.d_over_p(material), 0.5)
        self.assertIn("d/p = 0.5", cell.describe(material))
        self.assertIn("pitch = 10 µm", repr(material))
        self.assertIn("achiral", cell.describe(MATERIAL))


class ChiralSense(unittest.TestCase):
    def test_a_positive_pitch_twists_like_a_positive_wall_twist(self):
        # Plates rubbed alike, weak azimuthal anchoring, no field: the chiral
        # torque twists the bulk by the same uniform rate t at every node, held
        # at each wall by K22 (t - q0) = -(W/2) sin 2(phi_wall - phi_easy)
        # (twist over the span d' = 2 (phi_d - phi_easy)). Positive pitch:
        # the azimuth grows from z = 0 to z = d, like a positive wall twist.
        w, d = 2e-5, 5e-6
        cell = nv.Cell.planar(5e-6, pretilt=0.0, nodes=41, azimuthal_anchoring=(w, w))
        span = d * 40 / 41
        for sign in (1.0, -1.0):
            with self.subTest(sign=sign):
                material = MATERIAL.replace(pitch=sign * nv.pitch_for(0.25, d))
                state = nv.equilibrium(material, cell, 0.0, method="direct")
                self.assertTrue(state.converged)
                total = state.twist[-1] - state.twist[0]
                self.assertGreater(sign * total, 0.0)
                # The closed form for the uniform twist: solve
                # K22 (t - q0) = -(W/2) sin(t d') for t.
                q0 = material.q0
                low, high = sorted((0.0, q0))  # f rises through 0 between 0 and q0
                for _ in range(200):
                    t = 0.5 * (low + high)
                    f = MATERIAL.k22 * (t - q0) + 0.5 * w * math.sin(t * span)
                    low, high = (t, high) if f < 0.0 else (low, t)
                # The discrete rows hold a uniform twist exactly (the wall row's
                # elastic torque is K22 (difference / spacing - q0)): rounding only.
                self.assertAlmostEqual(total, t * span, delta=1e-12)
                steps = np.diff(state.twist)
                np.testing.assert_allclose(steps, steps.mean(), rtol=1e-6)


class InPlaneSwitching(unittest.TestCase):
    def test_the_gap_makes_the_in_plane_field(self):
        # A voltage across the gap of the IPS cell is the field V / gap of a
        # drive given in V/m on the same cell without electrodes, bit for bit.
        cell = ips()
        drive = nv.Drive.switching(6.0, 0.02, 0.02, 0.002)
        by_gap = nv.dynamics(MATERIAL, cell, drive, progress=False)
        plain = cell.replace(electrode_gap=None)
        by_field = nv.dynamics(MATERIAL, plain, nv.Drive(times=drive.times, voltages=0.0,
                                                         field_x=drive.voltages / 10e-6),
                               progress=False)
        for name in FIELDS:
            self.assertTrue(np.array_equal(getattr(by_gap, name), getattr(by_field, name)), name)
        # An equilibrium under a field given in V/m follows the branch of the
        # field-free cell (its ramp raises the field from 0; one static solve
        # at the full field from the rubbing lands elsewhere): the same
        # state as the gap's ramp in voltage, to the solves' tolerance.
        by_gap = nv.equilibrium(MATERIAL, cell, 5.0)
        by_field = nv.equilibrium(MATERIAL, plain, 0.0, field=(5.0 / 10e-6, 0.0))
        np.testing.assert_allclose(by_field.twist, by_gap.twist, atol=1e-7)
        self.assertLess(by_gap.twist[20], math.radians(2.0))
        with self.assertRaises(ValueError) as caught:
            nv.dynamics(MATERIAL, cell, nv.Drive(times=[0.0, 1e-3], voltages=1.0, ac=False))
        self.assertIn("AC (rms) voltage only", str(caught.exception))

    def test_vt_curve_and_release_of_the_ips_cell(self):
        # Black at 0 V between crossed polarisers along the rubbing; the
        # rubbing at 80° to the field has no threshold, so light leaks in
        # already below the threshold of a director across the field.
        cell = ips()
        v_th = nv.threshold(MATERIAL, cell)
        curve = nv.voltage_transmission(MATERIAL, cell, [0.0, 0.5 * v_th, 4.0, 5.5])
        self.assertLess(curve.transmission[0], 1e-12)
        self.assertGreater(curve.transmission[1], 1e-5)
        self.assertGreater(curve.transmission[3], 0.5)
        for state in curve.states:
            self.assertTrue(state.converged)
            np.testing.assert_array_equal(state.tilt, math.pi / 2)  # in the plane
        # Released from 6 V the director returns to the rubbing at the slowest
        # twist mode's rate 1/tau, tau = gamma1 d'^2 / (pi^2 K22) (the
        # continuum in the nodes' span; the grid's second difference changes
        # the rate by pi^2/(12 M^2) = 5e-4 at M = 40). Measured 3 to 5 decay
        # times after the release, where the next mode is e^-24 below it.
        tau = nv.relaxation_time(MATERIAL, cell)
        self.assertAlmostEqual(tau, MATERIAL.gamma1 * (4e-6 * 40 / 41) ** 2
                               / (math.pi ** 2 * MATERIAL.k22), delta=1e-12 * tau)
        times = np.concatenate([[0.0, 0.05], 0.05 + tau * np.array([3.0, 5.0])])
        run = nv.dynamics(MATERIAL, cell, nv.Drive(times=times, voltages=[0.0, 6.0, 0.0, 0.0]),
                          solver=nv.Solver(rtol=1e-8), progress=False)
        deviation = run.twist[:, 20] - math.radians(80.0)
        rate = math.log(deviation[2] / deviation[3]) / (2.0 * tau)
        self.assertAlmostEqual(rate * tau, 1.0, delta=2e-3)
        times = nv.switching_times(nv.dynamics(MATERIAL, cell,
                                               nv.Drive.switching(6.0, 0.08, 0.2, 5e-4),
                                               progress=False))
        for side in ("on", "off"):
            self.assertTrue(0.0 < times[side].duration < 10 * tau, side)

    def test_viewing_map_is_wider_than_the_tn_map(self):
        # Grey levels black (0 V) and white: the contrast of IPS stays high over
        # a far wider cone than that of a 90° TN cell between crossed
        # polarisers (white at 0 V, black at 5 V).
        step = math.radians(5.0)
        polar, azimuth = viewing.directions(math.radians(60.0), step)
        wavelengths = np.linspace(380e-9, 780e-9, 9)
        cell = ips()
        ips_maps = viewing.viewing_maps(
            [nv.equilibrium(MATERIAL, cell, v) for v in (0.0, 5.5)], polar=polar,
            azimuth=azimuth, wavelengths=wavelengths)
        tn = nv.Cell.twisted(5e-6)
        tn_maps = viewing.viewing_maps(
            [nv.equilibrium(MATERIAL, tn, v) for v in (0.0, 5.0)], polar=polar,
            azimuth=azimuth, wavelengths=wavelengths)
        wide = {name: float(np.mean(maps.contrast >= 10.0))
                for name, maps in (("ips", ips_maps), ("tn", tn_maps))}
        self.assertGreater(wide["ips"], 0.9)
        self.assertGreater(wide["ips"], wide["tn"] + 0.3)
        # Symmetric under a half turn of the view: every director lies in the
        # plates' plane, so a half turn about the normal maps the layer (and
        # the polarisers) onto itself. The azimuths run 0 ... 360° in 5° steps:
        # column k and k + 36 look from opposite sides. Compared where the
        # contrast is below 1e4 (a darker black is round-off of numpy's
        # arithmetic, not optics), to 1e-6 relative.
        self.assertEqual(azimuth.size, 73)
        contrast = np.minimum(ips_maps.contrast, 1e4)
        np.testing.assert_allclose(contrast[:, 36:], contrast[:, :37], rtol=1e-6)
        self.assertFalse(np.allclose(np.minimum(tn_maps.contrast, 1e4)[:, 36:],
                                     np.minimum(tn_maps.contrast, 1e4)[:, :37], rtol=0.1))


class CellFiles(unittest.TestCase):
    def test_the_ips_example_and_the_chiral_keys(self):
        config = cellfile.read(os.path.join(PACKAGE_ROOT, "examples", "ips_5cb.toml"))
        material, cell, optics, _, _, _ = study.build(config)
        self.assertEqual(cell.electrode_gap, 10e-6)
        self.assertAlmostEqual(cell.wall_twist[0], math.radians(80.0), delta=1e-15)
        self.assertEqual(optics.axes(cell)[0], cell.wall_twist[0])
        chiral = {"material": {"preset": "5CB", "d_over_p": 0.25},
                  "cell": {"thickness": 5e-6, "azimuthal_anchoring": [1e-5, 2e-5]}}
        material, cell, *_ = study.build(chiral)
        self.assertEqual(material.pitch, 2e-5)
        self.assertEqual(cell.azimuthal_anchoring, (1e-5, 2e-5))
        both = {"material": {"preset": "5CB", "d_over_p": 0.25, "pitch": 2e-5},
                "cell": {"thickness": 5e-6}}
        with self.assertRaises(ValueError) as caught:
            study.build(both)
        self.assertIn("pitch or d_over_p", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
