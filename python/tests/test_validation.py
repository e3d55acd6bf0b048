"""Arguments are refused before the library is called, with a message that names
the argument and the range it must lie in."""

import math
import unittest
from unittest import mock

import numpy as np

from _support import norvane as nv
from norvane import _lib

MATERIAL = nv.preset("5CB")
CELL = nv.Cell.planar(5e-6, nodes=11)
DRIVE = nv.Drive.switching(2.0, 2e-3, 2e-3, 1e-3)


def _fail_if_called():
    raise AssertionError("the library was called with arguments that should have been refused")


class Refusals(unittest.TestCase):
    def test_bad_arguments_raise_value_error_naming_the_argument(self):
        nan, inf = math.nan, math.inf
        eq = nv.equilibrium
        dyn = nv.dynamics
        cases = [
            # (description, call, words the message must contain)
            ("one node", lambda: eq(MATERIAL, CELL.replace(nodes=1), 1.0),
             ["cell.nodes", "[2,", "got 1"]),
            ("fractional node count", lambda: eq(MATERIAL, CELL.replace(nodes=10.5), 1.0),
             ["cell.nodes", "integer"]),
            ("node count beyond int32", lambda: eq(MATERIAL, CELL.replace(nodes=2 ** 31), 1.0),
             ["cell.nodes", "2147483647"]),
            ("negative thickness", lambda: eq(MATERIAL, CELL.replace(thickness=-5e-6), 1.0),
             ["cell.thickness", "> 0", "(m)", "-5e-06"]),
            ("NaN elastic constant", lambda: eq(MATERIAL.replace(k22=nan), CELL, 1.0),
             ["material.k22", "finite"]),
            ("infinite viscosity", lambda: dyn(MATERIAL.replace(
                alpha=(0, -0.08, inf, 0.06, 0.06, 0)), CELL, DRIVE),
             ["material.alpha", "finite", "index 2"]),
            ("five viscosities", lambda: eq(MATERIAL.replace(alpha=(1, 2, 3, 4, 5)), CELL, 1.0),
             ["material.alpha", "6 values", "got 5"]),
            ("NaN permittivity", lambda: eq(MATERIAL.replace(eps_delta=nan), CELL, 1.0),
             ["material.eps_delta", "finite"]),
            ("NaN voltage", lambda: eq(MATERIAL, CELL, nan), ["voltage", "finite"]),
            ("three anchoring values", lambda: eq(MATERIAL, CELL.replace(
                anchoring=(0, 0, 0)), 1.0), ["cell.anchoring", "2 values", "got 3"]),
            ("negative anchoring", lambda: eq(MATERIAL, CELL.replace(
                anchoring=(-1e-5, 0)), 1.0), ["cell.anchoring", ">= 0"]),
            ("start of wrong length", lambda: eq(MATERIAL, CELL, 1.0, start=np.zeros(7)),
             ["start", "11 values", "got 7"]),
            ("ion profile of wrong shape", lambda: eq(MATERIAL, CELL.replace(ions=(
                nv.IonSpecies(0.0, 1e-9, 2.5e-11, 1),)), 1.0, ions=np.zeros((2, 11))),
             ["ions", "(1, 11)"]),
            ("ion profiles for mobile ions", lambda: eq(MATERIAL, CELL.replace(ions=(
                nv.IonSpecies(1e-3, 1e-9, 2.5e-11, 1),)), 1.0, ions=np.zeros((1, 11))),
             ["ions", "lcd_dynamics", "mean densities"]),
            ("timed step of a twisted cell", lambda: eq(MATERIAL, nv.Cell.twisted(5e-6, nodes=11),
                                                        1.0, dt=1e-3),
             ["dt > 0", "dynamics()"]),
            ("zero ramp step", lambda: eq(MATERIAL, CELL, 1.0, step=0.0), ["step", "> 0", "(V)"]),
            ("negative smallest step", lambda: eq(MATERIAL, CELL, 1.0, min_step=-1e-3),
             ["min_step", "> 0"]),
            ("zero settle tolerance", lambda: eq(MATERIAL, CELL, 1.0, method="relaxation",
                                                 settle_tolerance=0.0),
             ["settle_tolerance", "> 0", "(rad)"]),
            ("NaN start voltage", lambda: eq(MATERIAL, CELL, 1.0, start=CELL.undeformed_tilt(),
                                             start_voltage=nan), ["start_voltage", "finite"]),
            ("unknown method", lambda: eq(MATERIAL, CELL, 1.0, method="ramp"),
             ["method", "continuation", "relaxation", "'ramp'"]),
            ("active species without diffusion", lambda: dyn(MATERIAL, CELL.replace(ions=(
                nv.IonSpecies(1e-3, 1e-9, 0.0, 1),)), DRIVE),
             ["cell.ions[0].diffusion", "> 0"]),
            ("zero min_dt with advancing times", lambda: dyn(MATERIAL, CELL, DRIVE,
                                                              solver=nv.Solver(min_dt=0.0)),
             ["solver.min_dt", "> 0", "advance"]),
            ("zero min_dt with a timed equilibrium", lambda: eq(
                MATERIAL, CELL, 1.0, dt=1e-3, solver=nv.Solver(min_dt=-1.0)),
             ["solver.min_dt", "> 0"]),
            ("zero pass limit", lambda: eq(MATERIAL, CELL, 1.0, solver=nv.Solver(max_passes=0)),
             ["solver.max_passes", "[1,"]),
            ("weight above one", lambda: eq(MATERIAL, CELL, 1.0, solver=nv.Solver(weight=1.5)),
             ["solver.weight", "[0, 1]"]),
            ("voltages of the wrong length", lambda: dyn(MATERIAL, CELL, nv.Drive(
                times=[0, 1e-3, 2e-3], voltages=[1.0, 2.0])),
             ["drive.voltages", "1 or 3 values", "got 2"]),
            ("no instants", lambda: dyn(MATERIAL, CELL, nv.Drive(times=[], voltages=[])),
             ["drive.times", "at least 1"]),
            ("NaN time", lambda: dyn(MATERIAL, CELL, nv.Drive(times=[0, nan], voltages=1.0)),
             ["drive.times", "finite", "instant 1"]),
            ("start profiles of the wrong shape", lambda: dyn(
                MATERIAL, CELL, DRIVE, start={"twist": np.zeros((2, 11))}),
             ["start['twist']", "11 values", "x 11"]),
            ("unknown start field", lambda: dyn(MATERIAL, CELL, DRIVE, start={"tlit": 0}),
             ["start", "tilt", "tlit"]),
            ("not a material", lambda: eq({"k11": 1}, CELL, 1.0), ["material", "Material"]),
            # Admissibility: constants the equations cannot be solved with.
            ("zero twist constant", lambda: eq(MATERIAL.replace(k22=0.0), CELL, 1.0),
             ["material.k22", "> 0"]),
            ("negative eps_perp", lambda: eq(MATERIAL.replace(eps_perp=-1.0), CELL, 1.0),
             ["material.eps_perp", "> 0"]),
            ("negative eps_parallel", lambda: eq(MATERIAL.replace(eps_perp=3.0, eps_delta=-4.0),
                                                 CELL, 1.0),
             ["eps_delta", "-4.0", "eps_perp + eps_delta > 0"]),
            ("negative rotational viscosity", lambda: dyn(MATERIAL.replace(
                alpha=(0.0, 0.01, -0.01, 0.06, 0.06, 0.0)), CELL, DRIVE),
             ["gamma1 = alpha3 - alpha2", "-0.02", "> 0"]),
            # alpha6 from Parodi: -0.08 - 0.0036 + 0.01 = -0.0736, so
            # (alpha3 + alpha4 + alpha6)/2 = (-0.0036 + 0.06 - 0.0736)/2 < 0.
            ("indefinite x-y shear viscosity", lambda: dyn(MATERIAL.replace(
                alpha=(0.0, -0.08, -0.0036, 0.06, 0.01, 0.5)), CELL, DRIVE),
             ["(alpha3 + alpha4 + alpha6)/2", "-0.0086", "alpha6 = alpha2 + alpha3 + alpha5"]),
            # alpha5 = 0 splits alpha4: (alpha4 + alpha5 - alpha2)/2 with the halves.
            ("split alpha4 checked as halves", lambda: dyn(MATERIAL.replace(
                alpha=(0.0, 0.05, 0.06, -0.02, 0.0, 0.0)), CELL, DRIVE),
             ["(alpha4 + alpha5 - alpha2)/2", "-0.035", "alpha4 = -0.01, alpha5 = -0.01"]),
            ("species without charge", lambda: dyn(MATERIAL, CELL.replace(ions=(
                nv.IonSpecies(1e-3, 1e-9, 2.5e-11, 0),)), DRIVE),
             ["cell.ions[0].charge", "non-zero"]),
        ]
        with mock.patch.object(_lib, "load", side_effect=_fail_if_called):
            for description, call, words in cases:
                with self.subTest(description):
                    with self.assertRaises(ValueError) as raised:
                        call()
                    message = str(raised.exception)
                    for word in words:
                        self.assertIn(word, message)

    def test_constructors_refuse_bad_values_where_they_are_written(self):
        # Each value is refused by the class that holds it, before any solve,
        # with the parameter's name, its unit and the value.
        good_alpha = MATERIAL.alpha
        cases = [
            ("thickness as a string", lambda: nv.Cell.planar("5e-6"),
             ["cell.thickness", "(m)", "'5e-6'", "str"]),
            ("elastic constant as a string", lambda: nv.preset("5CB", k11="6e-12"),
             ["material.k11", "(N)", "'6e-12'"]),
            ("negative thickness", lambda: nv.Cell.planar(-5e-6), ["cell.thickness", "> 0"]),
            ("negative splay constant", lambda: nv.Material(
                "x", -6e-12, 3e-12, 1e-11, good_alpha, 7.0, 11.0),
             ["material.k11", "> 0", "(N)", "-6e-12"]),
            ("pretilt in degrees", lambda: nv.Cell.planar(5e-6, pretilt=2.0),
             ["pretilt", "2.0", "radians; use math.radians()"]),
            ("easy tilt in degrees", lambda: nv.Cell(5e-6, easy_tilt=(88, 88)),
             ["cell.easy_tilt[0]", "88", "radians; use math.radians()"]),
            ("wall twist in degrees", lambda: nv.Cell(5e-6, wall_twist=(0, 90)),
             ["cell.wall_twist[1]", "90", "radians; use math.radians()"]),
            ("twist angle in degrees", lambda: nv.Cell.twisted(5e-6, twist=90),
             ["twist", "radians; use math.radians()"]),
            ("homeotropic pretilt in degrees", lambda: nv.Cell.homeotropic(5e-6, pretilt=88.0),
             ["pretilt", "radians; use math.radians()"]),
            ("negative ion density", lambda: nv.IonSpecies(-1e-3, 1e-9, 2.5e-11, 1),
             ["ion.density", ">= 0", "(C/m^3", "-0.001"]),
            ("ion given as a tuple with a bad value", lambda: nv.Cell(5e-6, ions=[
                (1e-3, -1e-9, 2.5e-11, 1)]), ["cell.ions[0].mobility", ">= 0"]),
            ("ion of the wrong kind", lambda: nv.Cell(5e-6, ions=[1.0]),
             ["cell.ions[0]", "IonSpecies"]),
            ("zero switching step", lambda: nv.Drive.switching(5.0, 0.1, 0.2, step=0),
             ["step", "> 0", "(s)", "got 0"]),
            ("negative switching step", lambda: nv.Drive.switching(5.0, 0.1, 0.2, step=-1e-3),
             ["step", "> 0", "-0.001"]),
            ("decreasing times", lambda: nv.Drive(times=[0.0, 2e-3, 1e-3], voltages=1.0),
             ["drive.times", "decrease", "instant 2"]),
            ("voltage beyond what a cell carries", lambda: nv.Drive(times=[0.0], voltages=1e5),
             ["drive.voltages[0]", "(V)", "100000"]),
            ("pass limit as a float", lambda: nv.Solver(max_passes=4.5),
             ["solver.max_passes", "integer"]),
            ("change tolerance below round-off", lambda: nv.Solver(change_tolerance=1e-300),
             ["solver.change_tolerance", "1e-14"]),
            ("anchoring beyond any surface", lambda: nv.Cell(5e-6, anchoring=(1e300, 1e300)),
             ["cell.anchoring", "<= 1000", "(J/m^2"]),
            ("flow flag as a word", lambda: nv.Drive(times=[0.0], voltages=0.0, flow="yes"),
             ["drive.flow", "True or False"]),
        ]
        for description, call, words in cases:
            with self.subTest(description):
                with self.assertRaises(ValueError) as raised:
                    call()
                message = str(raised.exception)
                for word in words:
                    self.assertIn(word, message)

    def test_absurd_magnitudes_are_refused_before_the_library_runs_without_end(self):
        # Values that made the library return NaN after minutes, grow to GB, or
        # raise IndexError: each is now refused with its name and bound.
        cases = [
            ("1e300 V", lambda: nv.equilibrium(MATERIAL, CELL, 1e300, method="direct"),
             ["voltage", "(V)", "1e+300"]),
            ("1e300 m thick", lambda: nv.Cell.planar(1e300), ["cell.thickness", "<= 1", "(m)"]),
            ("a denormal splay constant", lambda: MATERIAL.replace(k11=5e-324),
             ["material.k11", "1e-16", "(N)"]),
            ("easy tilt 1e300", lambda: nv.Cell(5e-6, easy_tilt=(1e300, 1.5)),
             ["cell.easy_tilt[0]", "radians"]),
            ("wall twist 1e300", lambda: nv.Cell(5e-6, wall_twist=(0.0, 1e300)),
             ["cell.wall_twist[1]", "radians"]),
            ("surface amount 1e300", lambda: nv.IonSpecies(1e-3, 1e-9, 2.5e-11, 1,
                                                           surface=(1e300, 0.0)),
             ["ion.surface", "<= 1e+06", "C/m^3"]),
            ("4e8 passes", lambda: nv.Solver(max_passes=4e8),
             ["solver.max_passes", "1000000"]),
            ("continuation to 1e300 V", lambda: nv.equilibrium(MATERIAL, CELL, 1e300),
             ["voltage", "10000"]),
        ]
        with mock.patch.object(_lib, "load", side_effect=_fail_if_called):
            for description, call, words in cases:
                with self.subTest(description):
                    with self.assertRaises(ValueError) as raised:
                        call()
                    for word in words:
                        self.assertIn(word, str(raised.exception))

    def test_non_finite_results_warn(self):
        # A timed step of 5e-324 s returns NaN profiles from the library:
        # the result says so instead of passing them on silently.
        with self.assertWarns(nv.ConvergenceWarning) as caught:
            state = nv.equilibrium(MATERIAL, CELL, 1.0, dt=5e-324)
        self.assertFalse(np.isfinite(state.tilt).all())
        self.assertFalse(state.converged)
        self.assertIn("non-finite", str(caught.warning))

    def test_valid_values_are_stored_as_plain_numbers(self):
        # numpy scalars and integers are accepted and stored as floats, tuples
        # and IonSpecies, so that results and saved files carry plain values.
        cell = nv.Cell(np.float64(5e-6), nodes=np.int64(11), anchoring=[0, 1e-5],
                       ions=[(1e-3, 1e-9, 2.5e-11, 1)])
        self.assertIsInstance(cell.thickness, float)
        self.assertIsInstance(cell.nodes, int)
        self.assertEqual(cell.anchoring, (0.0, 1e-5))
        self.assertIsInstance(cell.ions[0], nv.IonSpecies)
        self.assertEqual(nv.Cell.planar(5e-6, pretilt=math.radians(2)).easy_tilt[0],
                         0.5 * math.pi - math.radians(2))

    def test_deprecated_path_keyword_still_reaches_the_same_method(self):
        with self.assertWarns(DeprecationWarning):
            old = nv.equilibrium(MATERIAL, CELL, 1.0, path="direct")
        new = nv.equilibrium(MATERIAL, CELL, 1.0, method="direct")
        np.testing.assert_array_equal(old.tilt, new.tilt)
        with self.assertWarns(DeprecationWarning):
            relaxed = nv.equilibrium(MATERIAL, CELL, 0.5, method="relax")
        self.assertEqual(relaxed.method, "relaxation")

    def test_static_instants_accept_any_min_dt(self):
        # A step floor matters only when the times advance: a run of repeated
        # instants (all static solves) is served with min_dt = 0.
        run = nv.dynamics(MATERIAL, CELL, nv.Drive(times=[0.0, 0.0], voltages=[0.0, 1.0]),
                          solver=nv.Solver(min_dt=0.0))
        self.assertEqual(run.tilt.shape, (2, 11))

    def test_presets_are_admissible_and_unknown_names_list_them(self):
        for name in nv.presets():
            with self.subTest(name):
                nv.preset(name).replace()  # constructed again: checked again
        with self.assertRaises(ValueError) as raised:
            nv.preset("7CB")
        self.assertIn("5CB", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
