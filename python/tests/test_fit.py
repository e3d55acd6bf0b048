"""Fits of material and cell constants to synthetic curves with measurement noise.

The curves are computed by the package for known constants and noise of the
stated size is added (0.1 % in C, 0.005 in T, 1 % in a 10-90 % time), so the
truth is known and the reported uncertainties can be checked against it. The
seeds are fixed: every test is deterministic, and the bounds below say what
fault each one would let through.
"""

import math
import os
import subprocess
import sys
import tempfile
import tomllib
import unittest
import warnings

import numpy as np

from _support import norvane as nv, subprocess_env
from norvane import fit as nf

MATERIAL = nv.preset("5CB")
CELL = nv.Cell.planar(5e-6, nodes=41)
CROSSED_45 = nv.Optics(wavelength=550e-9, polariser=math.radians(45),
                       analyser=math.radians(135))
V_TH = MATERIAL.splay_threshold()
CV_CONSTANTS = ["k11", "k33", "eps_perp", "eps_delta"]


def cv(points=40, top=5.0, area=None):
    """A C-V curve without values, for synthetic() to fill."""
    return nf.CVData(np.linspace(0.2, top, points), area=area)


def vt(points=40, top=5.0):
    return nf.VTData(np.linspace(0.2, top, points), optics=CROSSED_45)


def off(material, factors):
    """The material with each named constant multiplied by its factor."""
    changes = {}
    for name, f in factors.items():
        if name == "delta_n":
            changes["n_e"] = material.n_o + f * material.delta_n
        else:
            changes[name] = f * getattr(material, name)
    return material.replace(**changes)


def quiet(*args, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", nf.FitWarning)
        return nf.fit(*args, **kw)


def deviations(result, material=MATERIAL):
    """|fitted - true| / reported uncertainty, per constant."""
    return {n: abs(result.values[n] - getattr(material, n)) / result.uncertainties[n]
            for n in result.names}


class RecoversConstants(unittest.TestCase):
    """From starts 30 % off the truth, on independent noise draws.

    With correct uncertainties about 5 % of the intervals miss the truth by
    more than 2 sigma (python/benchmarks/fit_benchmark.py coverage: 95.4 %
    of 800 intervals inside, over 200 draws). Of the 20 intervals of five
    draws of four constants, 1 is expected outside; at most 3 are allowed
    (4 or more has a probability of 1.6 % for a correct fit) and none
    beyond 4 sigma. Uncertainties underestimated by a factor 2 put about 6
    outside 2 sigma; a fit stuck at the start is hundreds of sigma away."""

    def test_cv_curve_from_thirty_percent_off(self):
        start = off(MATERIAL, {"k11": 1.3, "k33": 0.7, "eps_perp": 1.3, "eps_delta": 0.7})
        z = []
        for seed in range(5):
            data = nf.synthetic(MATERIAL, CELL, [cv()], seed=seed)
            result = quiet(start, CELL, data, CV_CONSTANTS)
            self.assertTrue(result.success, result.message)
            self.assertFalse(result.misfit, result.notes)
            self.assertEqual(result.poorly_determined, {})
            z.extend(deviations(result).values())
        z = np.array(z)
        self.assertLessEqual(int(np.count_nonzero(z > 2.0)), 3, z)
        self.assertLess(float(z.max()), 4.0, z)

    def test_cv_and_vt_curves_together(self):
        # Both curves of the same cell: the V-T curve brings delta_n, and
        # the fit has to go through a few fringes of the retardation from a
        # start whose birefringence is 20 % low.
        start = off(MATERIAL, {"k11": 1.3, "k33": 0.7, "eps_perp": 1.2, "eps_delta": 0.8,
                               "delta_n": 0.8})
        names = CV_CONSTANTS + ["delta_n"]
        for seed in (11, 12):
            with self.subTest(seed=seed):
                data = nf.synthetic(MATERIAL, CELL, [cv(area=1e-4), vt()], seed=seed)
                result = quiet(start, CELL, data, names)
                z = deviations(result)
                self.assertLess(max(z.values()), 4.0, z)
                self.assertFalse(result.misfit, result.notes)
                # The fitted material carries the constants that were fitted.
                self.assertAlmostEqual(result.material.delta_n, result.values["delta_n"])
                self.assertEqual(result.material.k22, MATERIAL.k22)

    def test_cell_constants_weak_anchoring_and_pretilt(self):
        # The anchoring strength is fitted as log10: its uncertainty is
        # mapped back to J/m^2 and must still cover the truth.
        truth = CELL.replace(anchoring=(2e-4, 2e-4),
                             easy_tilt=(math.pi / 2 - math.radians(3),) * 2)
        start = CELL.replace(anchoring=(6e-4, 6e-4),
                             easy_tilt=(math.pi / 2 - math.radians(2),) * 2)
        data = nf.synthetic(MATERIAL, truth, [cv(), vt()], seed=4)
        result = quiet(off(MATERIAL, {"k11": 1.2}), start, data, ["k11", "anchoring", "pretilt"])
        want = {"k11": MATERIAL.k11, "anchoring": 2e-4, "pretilt": math.radians(3)}
        for n in result.names:
            self.assertLess(abs(result.values[n] - want[n]), 4.0 * result.uncertainties[n], n)
        self.assertEqual(result.cell.anchoring, (result.values["anchoring"],) * 2)

    def test_rotational_viscosity_from_transients(self):
        # A twisted cell between crossed polarisers switched at 3 V: the
        # 10-90 % times of both changes, or the whole curve. gamma1 scales
        # the six Leslie viscosities together.
        # A relaxation record starts in the equilibrium at its first voltage.
        cell = nv.Cell.twisted(5e-6, nodes=41)
        drive = nv.Drive.switching(3.0, on_time=0.05, off_time=0.1, step=5e-4)
        held = np.zeros(201)
        held[0] = 3.0
        relaxation = nv.Drive(times=5e-4 * np.arange(201), voltages=held)
        start = MATERIAL.replace(alpha=tuple(1.3 * a for a in MATERIAL.alpha))
        for label, measured in (("durations", nf.TransientData(drive, durations=(0.01, 0.01))),
                                ("whole curve", nf.TransientData(
                                    drive, transmission=np.ones(drive.times.size))),
                                ("relaxation", nf.TransientData(relaxation, durations=(0.01,)))):
            with self.subTest(label):
                data = nf.synthetic(MATERIAL, cell, [measured], seed=3)
                result = quiet(start, cell, data, ["gamma1"])
                self.assertLess(deviations(result)["gamma1"], 4.0)
                ratio = np.array(result.material.alpha) / np.array(MATERIAL.alpha)
                np.testing.assert_allclose(ratio, ratio[0], rtol=1e-12)


class Uncertainties(unittest.TestCase):
    def test_shrink_as_one_over_root_points(self):
        # Four times the points on the same range: half the uncertainty. The
        # residual variance of one draw scatters by sqrt(2/dof) (18 % at 16
        # degrees of freedom); averaged over three draws the ratio stays
        # within about 12 % of 2, so [1.5, 2.6] passes a correct fit and
        # fails one whose uncertainties do not shrink (1) or shrink as
        # 1/points (4).
        sigma = {}
        for points in (20, 80):
            rows = []
            for seed in range(3):
                data = nf.synthetic(MATERIAL, CELL, [cv(points)], seed=100 + seed)
                result = quiet(MATERIAL, CELL, data, CV_CONSTANTS)
                rows.append([result.uncertainties[n] for n in CV_CONSTANTS])
            sigma[points] = np.mean(rows, axis=0)
        ratio = sigma[20] / sigma[80]
        for name, r in zip(CV_CONSTANTS, ratio):
            with self.subTest(name):
                self.assertGreater(r, 1.5)
                self.assertLess(r, 2.6)

    def test_correlation_matrix_and_covariance_agree(self):
        data = nf.synthetic(MATERIAL, CELL, [cv()], seed=7)
        result = quiet(MATERIAL, CELL, data, CV_CONSTANTS)
        sd = np.array([result.uncertainties[n] for n in CV_CONSTANTS])
        np.testing.assert_allclose(np.diag(result.covariance), sd ** 2, rtol=1e-12)
        np.testing.assert_allclose(np.diag(result.correlation), 1.0, rtol=1e-12)
        np.testing.assert_allclose(result.correlation, result.correlation.T, atol=1e-12)
        self.assertTrue((np.abs(result.correlation) <= 1.0 + 1e-12).all())
        # The residuals are model minus data, in the data's units.
        np.testing.assert_allclose(result.residuals[0],
                                   result.model[0] - data[0].capacitance, rtol=1e-12)


class Identifiability(unittest.TestCase):
    def test_far_elastic_constant_needs_twice_the_threshold(self):
        # (material, cell, curve top as a multiple of V_th, the constant
        # that the field bends into only far above threshold, flagged?)
        homeotropic = nv.Cell.homeotropic(5e-6, nodes=41)
        negative = nv.preset("negative")
        cases = [
            ("planar to 1.5 V_th", MATERIAL, CELL, 1.5 * V_TH, "k33", True),
            ("planar to 6 V_th", MATERIAL, CELL, 6.0 * V_TH, "k33", False),
            ("homeotropic to 1.5 V_th", negative, homeotropic, 1.5 * negative.bend_threshold(),
             "k11", True),
        ]
        for label, material, cell, top, far, flagged in cases:
            with self.subTest(label):
                data = nf.synthetic(material, cell, [cv(top=top)], seed=21)
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always", nf.FitWarning)
                    result = nf.fit(material, cell, data, ["k11", "k33", "eps_delta"])
                named = [str(w.message) for w in caught if far in str(w.message)
                         and "poorly determined" in str(w.message)]
                self.assertEqual(far in result.poorly_determined, flagged,
                                 result.poorly_determined)
                self.assertEqual(bool(named), flagged)

    def test_constants_the_curves_cannot_tell_apart(self):
        # Scaling the permittivities, the elastic constants and the thickness
        # by one factor leaves a C-V curve in F/m^2 as it is (the threshold,
        # the shape and eps0 eps / d are unchanged): fitted together, every
        # one of them must be flagged rather than returned with an error bar.
        names = ["eps_perp", "eps_delta", "k11", "k33", "thickness"]
        data = nf.synthetic(MATERIAL, CELL, [cv()], seed=5)
        result = quiet(MATERIAL, CELL, data, names)
        self.assertEqual(sorted(result.poorly_determined), sorted(names))
        # The same curve without the thickness determines the rest.
        result = quiet(MATERIAL, CELL, data, names[:4])
        self.assertEqual(result.poorly_determined, {})


    def test_constant_stopped_at_its_bound(self):
        # Bounds that keep K33 above its truth: the fit ends on the bound,
        # and that constant is flagged (its one-sided uncertainty is finite
        # and would otherwise pass for a measurement), the free one is not.
        data = nf.synthetic(MATERIAL, CELL, [cv()], seed=6)
        result = quiet(MATERIAL.replace(k33=14e-12), CELL, data, ["k11", "k33"],
                       bounds={"k33": (12e-12, 20e-12)})
        self.assertAlmostEqual(result.values["k33"], 12e-12, delta=1e-16)
        self.assertIn("bound", result.poorly_determined.get("k33", ""))
        self.assertTrue(math.isfinite(result.uncertainties["k33"]))


class Misfit(unittest.TestCase):
    def test_declared_thickness(self):
        # Curves of a 5 µm cell, fitted with eps_perp and delta_n held: a
        # cell declared 10 % thinner cannot reproduce the field-free
        # capacitance and the retardation, and the residuals are far above
        # the noise; the right thickness is not flagged.
        data = nf.synthetic(MATERIAL, CELL, [cv(), vt()], seed=8)
        for thickness, flagged in ((5e-6, False), (4.5e-6, True)):
            with self.subTest(thickness=thickness):
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always", nf.FitWarning)
                    result = nf.fit(MATERIAL, CELL.replace(thickness=thickness), data,
                                    ["k11", "k33", "eps_delta"])
                self.assertEqual(result.misfit, flagged)
                self.assertEqual(any("misfit" in str(w.message) for w in caught), flagged)
                if flagged:
                    self.assertGreater(result.residual_variance, 25.0)
                else:
                    self.assertLess(result.residual_variance, 2.0)


class Admissibility(unittest.TestCase):
    def test_every_corner_of_the_box_is_an_admissible_material(self):
        # least_squares may go to any corner of the bounds: there every
        # constant must still be one the package accepts (a static solve at
        # 1 V runs its checks), with the sign of the anisotropy kept.
        cases = [
            ("positive", MATERIAL, CELL.replace(anchoring=(1e-4, 1e-4)),
             ["eps_perp", "eps_delta", "gamma1", "n_e", "pretilt", "anchoring", "k33"]),
            ("negative", nv.preset("negative"), nv.Cell.homeotropic(5e-6, nodes=11),
             ["eps_perp", "eps_delta", "delta_n", "thickness"]),
            ("negative, eps_delta alone", nv.preset("negative"),
             nv.Cell.homeotropic(5e-6, nodes=11), ["eps_delta"]),
        ]
        for label, material, cell, names in cases:
            with self.subTest(label):
                coords = nf._Coordinates(names, material, cell, {})
                sign = math.copysign(1.0, material.eps_delta)
                for corner in range(2 ** len(names)):
                    u = np.where([(corner >> k) & 1 for k in range(len(names))],
                                 coords.upper, coords.lower)
                    m, c = coords.model(u)
                    self.assertEqual(math.copysign(1.0, m.eps_delta), sign)
                    self.assertGreater(m.eps_perp + m.eps_delta, 0.0)
                    self.assertGreater(m.n_e, 0.0)
                    with warnings.catch_warnings():
                        # Converged or not: only the checks are asked for.
                        warnings.simplefilter("ignore", nv.ConvergenceWarning)
                        nv.equilibrium(m, c, 1.0, start=c.undeformed_tilt())
                self.assertTrue((coords.lower < coords.u0).all() and
                                (coords.u0 < coords.upper).all())


class Checks(unittest.TestCase):
    def test_constructors_and_arguments_name_what_is_wrong(self):
        v = np.linspace(0.5, 2.0, 5)
        measured = nf.CVData(v, np.full(5, 1e-5))
        drive = nv.Drive.switching(3.0, 0.01, 0.01, 1e-3)
        cases = [
            (lambda: nf.CVData(v, np.ones(4)), "CVData.capacitance must hold one value per"),
            (lambda: nf.CVData(v, -np.ones(5)), "CVData.capacitance must be > 0"),
            (lambda: nf.CVData(v, np.ones(5), area=0.0), "CVData.area must be a finite number > 0"),
            (lambda: nf.CVData([0.5, math.nan], [1, 1]), "CVData.voltages must hold finite"),
            (lambda: nf.VTData(v, np.ones(5), noise=-1), "VTData.noise must be a finite"),
            (lambda: nf.TransientData(drive), "either transmission"),
            (lambda: nf.TransientData(drive, durations=(1e-3,)), "one entry per change"),
            (lambda: nf.TransientData(drive, durations=(None, None)), "no measured duration"),
            (lambda: nf.fit(MATERIAL, CELL, [measured], ["k12"]), "parameters must be distinct"),
            (lambda: nf.fit(MATERIAL, CELL, [measured], ["k11", "k11"]), "parameters must be"),
            (lambda: nf.fit(MATERIAL, CELL, [measured], ["delta_n", "n_e"]), "same constant"),
            (lambda: nf.fit(MATERIAL, CELL, [measured], ["anchoring"]),
             "anchoring needs a finite"),
            (lambda: nf.fit(MATERIAL, CELL, [measured], ["k33"],
                            bounds={"k33": (1e-12, 5e-12)}), "must hold the start"),
            (lambda: nf.fit(MATERIAL, CELL, [], ["k11"]), "data must hold at least one"),
            (lambda: nf.fit(MATERIAL, CELL, [cv(5)], ["k11"]), "holds no measured values"),
        ]
        for call, message in cases:
            with self.subTest(message):
                with self.assertRaises(ValueError) as caught:
                    call()
                self.assertIn(message, str(caught.exception))


class CommandLine(unittest.TestCase):
    """python3 -m norvane fit CELL.toml DATA.csv: the CSV as documented, the
    fitted material as a TOML table that a cell file takes again."""

    CELL_TOML = """title = "planar 5CB, start 25 % off"
[material]
preset = "5CB"
k11 = 8.0e-12
k33 = 7.5e-12
[cell]
thickness = 5e-6
nodes = 41
easy_tilt_deg = [88.0, 88.0]
[optics]
polariser_deg = 45.0
analyser_deg = 135.0
[fit]
parameters = ["k11", "k33", "eps_delta"]
area = 1e-4
"""

    def test_fit_from_files(self):
        data = nf.synthetic(MATERIAL, CELL, [cv(30, area=1e-4), vt(30)], seed=9)
        with tempfile.TemporaryDirectory() as folder:
            cell_path = os.path.join(folder, "cell.toml")
            with open(cell_path, "w") as handle:
                handle.write(self.CELL_TOML)
            csv_path = os.path.join(folder, "curves.csv")
            with open(csv_path, "w") as handle:
                handle.write("# a C-V curve in F and a V-T curve sharing the voltages\n")
                handle.write("voltage_V,capacitance_F,transmission\n")
                for k, v in enumerate(data[0].voltages):
                    # The V-T value of the first point is left out.
                    t = "" if k == 0 else repr(data[1].transmission[k])
                    handle.write(f"{v!r},{data[0].capacitance[k]!r},{t}\n")
            out = os.path.join(folder, "fitted.toml")
            png = os.path.join(folder, "fit.png")
            done = subprocess.run(
                [sys.executable, "-m", "norvane", "fit", cell_path, csv_path, "--output", out,
                 "--plot", png], env=subprocess_env(), capture_output=True, text=True,
                timeout=300)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn("k33 =", done.stdout)
            with open(out, "rb") as handle:
                fitted = tomllib.load(handle)
            for name in ("k11", "k33", "eps_delta"):
                self.assertAlmostEqual(fitted["material"][name] / getattr(MATERIAL, name), 1.0,
                                       delta=0.02, msg=name)
            self.assertEqual(fitted["material"]["eps_perp"], MATERIAL.eps_perp)
            self.assertGreater(os.path.getsize(png), 10000)
            # The fitted table is a material a cell file takes.
            from norvane import study
            material = study.build({"material": fitted["material"],
                                    "cell": {"thickness": 5e-6}})[0]
            self.assertEqual(material.k33, fitted["material"]["k33"])

            # Read back by the module: the missing V-T value is left out.
            curves = nf.read_csv(csv_path, area=1e-4, optics=CROSSED_45)
            self.assertEqual([type(c).__name__ for c in curves], ["CVData", "VTData"])
            self.assertEqual(curves[1].voltages.size, curves[0].voltages.size - 1)

    def test_bad_input_exits_with_a_message(self):
        no_area = self.CELL_TOML.replace("area = 1e-4\n", "")
        cases = [
            (no_area, "voltage_V,capacitance_F\n1.0,1e-9\n", "capacitance_F needs the electrode"),
            (no_area, "voltage_V,charge_C\n1.0,1e-9\n", "unknown column(s) charge_C"),
            (no_area, "voltage_V,transmission\n1.0,abc\n", "transmission = 'abc' is not a number"),
            (no_area + "areas = 2\n", "voltage_V,transmission\n1.0,0.5\n",
             "[fit] has unknown key(s) areas"),
            (no_area.replace("k33 = 7.5e-12", "k33 = -1.0"), "voltage_V,transmission\n1,0.5\n",
             "k33"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            cell_path = os.path.join(folder, "cell.toml")
            csv_path = os.path.join(folder, "curves.csv")
            for cell_text, csv_text, message in cases:
                with self.subTest(message):
                    with open(cell_path, "w") as handle:
                        handle.write(cell_text)
                    with open(csv_path, "w") as handle:
                        handle.write(csv_text)
                    done = subprocess.run(
                        [sys.executable, "-m", "norvane", "fit", cell_path, csv_path],
                        env=subprocess_env(), capture_output=True, text=True, timeout=120)
                    self.assertEqual(done.returncode, 2, done.stderr)
                    self.assertIn(message, done.stderr)
                    self.assertTrue(cell_path in done.stderr or csv_path in done.stderr,
                                    done.stderr)


if __name__ == "__main__":
    unittest.main()
