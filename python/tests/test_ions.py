"""Ions measured on the electrodes: the transient current against the
capacitive current and the ions' separated charge and transit time, the
voltage holding ratio against a perfect hold and the ohmic estimate, and the
residual DC against its symmetries.

Cells are small (N = 21, 41) and homeotropic or untilted planar where the
director must stay still, so that every run takes milliseconds. Ions follow
the Einstein relation D = mu kT/e at 300 K."""

import contextlib
import io
import os
import tempfile
import unittest
import warnings

import numpy as np

from _support import norvane as nv
from norvane import ions

MATERIAL = nv.preset("5CB")
D = 5e-6
VT = 0.025852  # kT/e at 300 K, V


def species(density, mobility, charge):
    return nv.IonSpecies(density=density, mobility=mobility, diffusion=mobility * VT,
                         charge=charge)


def pair(density, mobility):
    return (species(density, mobility, 1.0), species(density, mobility, -1.0))


class TransientCurrent(unittest.TestCase):
    def test_ramp_below_threshold_without_ions_is_capacitive(self):
        # An untilted planar cell below its threshold (0.80 V): the director
        # stays, C is that of the discrete layer, eps0 eps_perp / ((N-1) r),
        # and on every ramp J = C dV/dt. The charge comes from solves
        # converged to 1e-9 V per node against a 0.5 V drop (2e-9 relative);
        # the difference over one instant spacing (1/80 of a period) makes
        # that 2e-7 of the current, inside the 1e-6 asked.
        cell = nv.Cell.planar(D, pretilt=0.0, nodes=21)
        f, a = 100.0, 0.5
        run = nv.dynamics(MATERIAL, cell, ions.triangular_wave(a, f, points=80))
        j = ions.transient_current(run)
        n = cell.nodes
        c = nv.EPS0 * MATERIAL.eps_perp / ((n - 1) * D / n)
        slope = np.gradient(run.voltages, run.t)
        # Instants whose neighbours lie on the same ramp (not at a corner).
        ramp = np.isclose(np.abs(slope), 4 * a * f, rtol=1e-9)
        ramp[0] = False
        self.assertGreater(ramp.sum(), 60)
        np.testing.assert_allclose(j.current[ramp], c * slope[ramp], rtol=1e-6)
        self.assertLess(np.abs(j.rest[ramp]).max(), 1e-6 * np.abs(j.current[ramp]).max())
        np.testing.assert_allclose(j.voltage, run.voltages, atol=1e-9)

    def test_step_separates_the_ions_charge(self):
        # A 5 V step (190 kT/e) on a homeotropic cell (the director does not
        # move): the ions end at the electrodes, and the charge that flowed
        # beyond the capacitive part is the separated charge: rho d / 2 for
        # one species starting uniform, rho d for a pair. What the grid
        # leaves: the Boltzmann tail of the layer, e^-P per node with
        # P = V/((N-1) kT/e) = 9.7, induces e^-P/(N-1) = 3e-6 of it on the
        # far electrode; the integration adds its error, about 10 rtol of the
        # species' scale at rtol 1e-6 (at the default 1e-4 the packed layer
        # lags by 9e-5); asked within 2e-5.
        rho, mu, n = 0.01, 1e-10, 21
        transit = ((n - 1) / n) ** 2 * D * D / (mu * 5.0)
        t = np.concatenate([[0.0], np.geomspace(transit * 1e-4, 10 * transit, 120)])
        v = np.full(t.size, 5.0)
        v[0] = 0.0
        for name, cell_ions, separated in (("one species", (species(rho, mu, 1.0),), rho * D / 2),
                                           ("pair", pair(rho, mu), rho * D)):
            with self.subTest(name):
                cell = nv.Cell.homeotropic(D, pretilt=0.0, nodes=n, ions=cell_ions)
                run = nv.dynamics(MATERIAL, cell, nv.Drive(times=t, voltages=v, ac=False),
                                  solver=nv.Solver(rtol=1e-6))
                j = ions.transient_current(run)
                self.assertAlmostEqual(j.separated_charge() / separated, 1.0, delta=2e-5)
                # The capacitive part alone misses it entirely.
                self.assertGreater(abs(j.separated_charge()), 0.9 * separated)

    def test_transit_time_of_a_sheet_of_ions(self):
        # A cation species gathered at the bottom by -5 V, then +5 V: the
        # sheet crosses and its current ends at the transit time, on this
        # grid ((N-1)/N)^2 d^2/(mu V) (the drift covers N-1 links of r at
        # mu V/((N-1) r)). The sheet starts one Boltzmann layer (about a node,
        # 1/(N-1) = 2.5 % of the way) from the electrode: asked within 5 %.
        mu, n = 1e-10, 41
        transit = ((n - 1) / n) ** 2 * D * D / (mu * 5.0)
        gather = np.linspace(0.0, 5 * transit, 20)[1:]
        cross = 5 * transit + np.linspace(0.0, 2 * transit, 300)[1:]
        t = np.concatenate([[0.0], gather, cross])
        v = np.concatenate([[0.0], np.full(gather.size, -5.0), np.full(cross.size, 5.0)])
        cell = nv.Cell.homeotropic(D, pretilt=0.0, nodes=n, ions=(species(0.01, mu, 1.0),))
        run = nv.dynamics(MATERIAL, cell, nv.Drive(times=t, voltages=v, ac=False),
                          solver=nv.Solver(rtol=1e-6))
        j = ions.transient_current(run)
        self.assertAlmostEqual(j.transit_time(gather.size) / transit, 1.0, delta=0.05)

    def test_open_circuit_needs_the_adaptive_integrator(self):
        drive = nv.Drive(times=[0.0, 1e-3], voltages=[0.0, 1.0], ac=False,
                         open_circuit=[False, True])
        with self.assertRaisesRegex(ValueError, "open_circuit"):
            nv.dynamics(MATERIAL, nv.Cell.planar(D, nodes=11), drive,
                        integrator="step-doubling")
        with self.assertRaisesRegex(ValueError, "open_circuit"):
            nv.Drive(times=[0.0, 1e-3], voltages=0.0, open_circuit=[True, False, True])


class HoldingRatio(unittest.TestCase):
    def test_without_ions_the_charge_is_held(self):
        # Below the threshold (untilted cell, 0.5 V) the voltage is held
        # perfectly; above it (2 degree pretilt, 5 V) the director turns and
        # the voltage follows sigma / C(theta) of the held charge, for both
        # definitions. The hold's instants are interpolated from the steps,
        # which carry the local error rtol (1e-6 here) of the tilt's 1 rad
        # scale: charge and voltage follow within 10 rtol.
        solver = nv.Solver(rtol=1e-6)
        for v0, pretilt in ((0.5, 0.0), (5.0, np.radians(2.0))):
            cell = nv.Cell.planar(D, pretilt=pretilt, nodes=21)
            for definition in ions.DEFINITIONS:
                with self.subTest(v0=v0, definition=definition):
                    r = ions.voltage_holding_ratio(MATERIAL, cell, v0=v0, frames=2,
                                                   definition=definition, solver=solver)
                    sigma = ions.electrode_charge(r.run)
                    c = ions.layer_capacitance(r.run)
                    for k in range(2):
                        at = r.frame_of == k
                        held = sigma[at][0]
                        np.testing.assert_allclose(sigma[at], held, rtol=1e-5)
                        np.testing.assert_allclose(r.voltage[at], held / c[at], rtol=1e-5)
                    if v0 < 0.8:
                        np.testing.assert_allclose(r.ratio, 1.0, rtol=1e-9)
                    else:
                        self.assertLess(r.ratio[0], 0.9)  # the director's own drop

    def test_low_density_decay_follows_the_ohmic_estimate(self):
        # A pair at low density in an untilted planar cell below threshold:
        # V(t) = V0 exp(-t/tau), tau = eps0 eps_perp / sum |z| mu c = 5 s.
        # The deficit 1 - VHR (1.7e-3) is compared with the ohmic one. What
        # departs from Ohm: the zones near the electrodes that one species
        # has left, mu V0 T / (2 d^2) of the conduction on average (0.3 % at
        # mu = 2e-11, 1.7 % at 1e-10 m^2/(V s)), and the diffusion layers;
        # asked within twice the first plus 0.5 %.
        for mu, c in ((2e-11, 0.31), (1e-10, 0.062)):
            cell = nv.Cell.planar(D, pretilt=0.0, nodes=21, ions=pair(c, mu))
            tau = ions.ohmic_time_constant(MATERIAL, cell)
            self.assertAlmostEqual(tau, nv.EPS0 * MATERIAL.eps_perp / (2 * mu * c), delta=1e-9)
            for definition in ions.DEFINITIONS:
                with self.subTest(mu=mu, definition=definition):
                    r = ions.voltage_holding_ratio(MATERIAL, cell, v0=0.5, frames=1,
                                                   definition=definition)
                    expected = ions.ohmic_holding_ratio(tau, r.frame - r.charge_time,
                                                        definition)
                    hold = r.frame - r.charge_time
                    bound = 0.005 + mu * 0.5 * hold / D ** 2
                    self.assertAlmostEqual((1 - r.ratio[0]) / (1 - expected), 1.0, delta=bound)

    def test_falls_as_density_and_mobility_rise(self):
        # 5 V on a homeotropic cell, whose director the field holds still:
        # only the ions take the voltage down.
        def cell(mu):
            return nv.Cell.homeotropic(D, pretilt=0.0, nodes=21, ions=pair(1.0, mu))
        by_density = ions.holding_sweep(MATERIAL, cell(1e-10), [0.3, 1.0, 3.0], frames=2)
        by_mobility = [ions.voltage_holding_ratio(MATERIAL, cell(mu), frames=2).last
                       for mu in (3e-11, 1e-10, 3e-10)]
        for name, values in (("density", by_density), ("mobility", by_mobility)):
            with self.subTest(name):
                self.assertTrue(np.all(np.diff(values) < 0.0), values)
                self.assertLess(values[-1], 0.99)


    def test_a_saved_run_measures_the_same(self):
        # The open-circuit instants survive save and load (as open, not AC),
        # so the loaded run gives the same voltages.
        r = ions.voltage_holding_ratio(MATERIAL, nv.Cell.planar(D, nodes=11), frames=2,
                                       points=5)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "vhr.npz")
            r.run.save(path)
            back = nv.load(path)
        np.testing.assert_array_equal(back.drive.arrays()[2], r.run.drive.arrays()[2])
        np.testing.assert_array_equal(ions.cell_voltage(back), r.voltage)


class ResidualDC(unittest.TestCase):
    CELL = nv.Cell.planar(D, nodes=21, ions=pair(1.0, 1e-10))

    def test_zero_without_ions_or_without_offset(self):
        for name, cell, offset in (("no ions", nv.Cell.planar(D, nodes=21), 1.0),
                                   ("no offset", self.CELL, 0.0)):
            with self.subTest(name):
                r = ions.residual_dc(MATERIAL, cell, offset=offset, stress=0.5)
                self.assertLess(np.abs(r.voltage).max(), 1e-12)

    def test_sign_follows_the_offset(self):
        # Equal mobilities of the pair: the cell is symmetric under a change
        # of sign of the offset, and so is its residual DC.
        plus = ions.residual_dc(MATERIAL, self.CELL, offset=1.0, stress=0.5)
        minus = ions.residual_dc(MATERIAL, self.CELL, offset=-1.0, stress=0.5)
        self.assertGreater(plus.peak, 0.01)
        np.testing.assert_allclose(minus.voltage, -plus.voltage, rtol=1e-6,
                                   atol=1e-9 * abs(plus.peak))

    def test_grows_with_stress_time_and_saturates(self):
        # The ions separate over about d^2/(mu V_offset) = 0.25 s.
        peaks = [ions.residual_dc(MATERIAL, self.CELL, offset=1.0, stress=s, record=10.0).peak
                 for s in (0.01, 0.1, 1.0, 10.0)]
        self.assertTrue(np.all(np.diff(peaks[:3]) > 0.0), peaks)
        self.assertLess(abs(peaks[3] - peaks[2]), 0.05 * abs(peaks[2]), peaks)
        self.assertGreater(peaks[2], 2.0 * peaks[0])


class CommandLine(unittest.TestCase):
    CELL = """
[material]
preset = "5CB"
[cell]
thickness = 5e-6
nodes = 21
easy_tilt_deg = [0.0, 0.0]
[[cell.ions]]
density = 3.0
mobility = 1e-10
diffusion = 2.585e-12
charge = 1
[[cell.ions]]
density = 3.0
mobility = 1e-10
diffusion = 2.585e-12
charge = -1
[measurement]
frames = 3
definition = "rms"
stress = 0.2
record = 1.0
"""

    def test_vhr_and_rdc_from_a_cell_file(self):
        # The file's [measurement] table reaches the measurement: the CSV
        # holds the run the function gives for the same arguments.
        from norvane import cli, study
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "cell.toml")
            with open(path, "w") as handle:
                handle.write(self.CELL)
            config = study.load(path)
            del config["measurement"]
            material, cell = study.build(config)[:2]
            self.assertEqual(cell.ions[1].charge, -1.0)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", nv.ConvergenceWarning)
                for kind, expected in (
                        ("vhr", ions.voltage_holding_ratio(material, cell, frames=3,
                                                           definition="rms").voltage),
                        ("rdc", ions.residual_dc(material, cell, stress=0.2,
                                                 record=1.0).voltage)):
                    with self.subTest(kind), contextlib.redirect_stdout(io.StringIO()):
                        out = os.path.join(folder, kind)
                        self.assertEqual(cli.main([kind, path, "--output", out, "--no-plots"]), 0)
                        table = np.loadtxt(os.path.join(out, f"{kind}.csv"), delimiter=",",
                                           skiprows=1)
                        np.testing.assert_allclose(table[:, 1], expected, rtol=1e-12, atol=1e-15)
            with open(path, "a") as handle:
                handle.write("colour = 1\n")
            with contextlib.redirect_stderr(io.StringIO()) as err:
                self.assertEqual(cli.main(["vhr", path, "--output", folder]), 2)
            self.assertIn("colour", err.getvalue())


if __name__ == "__main__":
    unittest.main()
