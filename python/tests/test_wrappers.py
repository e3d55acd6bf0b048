"""The wrappers against direct ctypes calls of the two entry points.

The direct calls load the library afresh with plain ctypes arrays, without
the package's argument declarations, and must give bit-identical profiles.
"""

import ctypes
import math
import unittest
import warnings

import numpy as np

from _support import library_path, norvane as nv

D = ctypes.c_double
I = ctypes.c_int32


def darr(values):
    values = list(values)
    return (D * max(1, len(values)))(*values)


MATERIAL = nv.preset("5CB", flexo=0.0)
ION = nv.IonSpecies(density=2e-3, mobility=1e-9, diffusion=2.5e-11, charge=1.0,
                    surface=(1e-4, 3e-4))
# A species without mean density does not move: lcd_state carries its profile.
INERT = nv.IonSpecies(density=0.0, mobility=1e-9, diffusion=2.5e-11, charge=1.0)
SOLVER = nv.Solver(max_passes=40, tolerance=1e-10, min_dt=1e-8, change_tolerance=1e-4,
                   weight=1.0)


def raw_constants(material, cell):
    ions = cell.ions
    return dict(
        thickness=darr([cell.thickness]),
        elastic=darr([material.k11, material.k22, material.k33]),
        viscosity=darr(material.alpha),
        dielectric=darr([material.eps_perp, material.eps_delta]),
        flexo=darr([material.flexo, 0.0]),
        anchoring=darr(cell.anchoring), easy=darr(cell.easy_tilt), reserved=darr([0, 0]),
        twist=darr(cell.wall_twist), species=I(len(ions)),
        density=darr([i.density for i in ions]), mobility=darr([i.mobility for i in ions]),
        diffusion=darr([i.diffusion for i in ions]), charge=darr([i.charge for i in ions]),
        surface=darr([s for i in ions for s in i.surface]))


class EquilibriumAgainstLcdState(unittest.TestCase):
    def call_direct(self, cell, voltage, start, dt):
        lib = ctypes.CDLL(library_path())
        c = raw_constants(MATERIAL, cell)
        n = cell.nodes
        tilt = darr(start)
        volt_ac, volt_dc = darr([0.0] * n), darr([0.0] * n)
        flowx = darr([1e-7 * i for i in range(n)])  # returned unchanged
        flowy = darr([0.0] * n)
        ions = darr([1e-3 * (1 + 0.01 * k) for i in cell.ions for k in range(n)])
        p = SOLVER.max_passes
        residual, correction = darr([math.nan] * 2 * p), darr([math.nan] * 2 * p)
        b = ctypes.byref
        lib.lcd_state(b(I(n)), b(D(dt)), b(D(voltage)), None, c["thickness"], c["elastic"],
                      c["viscosity"], None, c["dielectric"], c["flexo"], c["anchoring"],
                      c["easy"], c["reserved"], c["twist"], b(D(0.0)), b(D(0.0)),
                      b(c["species"]), c["density"], c["mobility"], c["diffusion"],
                      c["charge"], c["surface"], None, None, tilt, None, volt_ac, volt_dc,
                      flowx, flowy, ions, None, b(I(p)), b(D(SOLVER.tolerance)),
                      b(D(SOLVER.min_dt)), b(D(SOLVER.change_tolerance)),
                      b(D(SOLVER.weight)), residual, correction)
        return {"tilt": np.array(tilt[:n]), "volt_ac": np.array(volt_ac[:n]),
                "volt_dc": np.array(volt_dc[:n]), "flowx": np.array(flowx[:n]),
                "flowy": np.array(flowy[:n]), "ions": np.array(ions[:len(cell.ions) * n]),
                "correction": np.array(correction[:]).reshape(2, p)}

    def test_profiles_and_histories_match_the_direct_call(self):
        cases = [  # (cell, voltage, dt): with an ion profile, weak anchoring, a timed step
            (nv.Cell.planar(5e-6, nodes=21, ions=(INERT,)), 1.6, 0.0),
            (nv.Cell.planar(4e-6, nodes=17, anchoring=(2e-5, 1e-4)), 2.0, 0.0),
            (nv.Cell.homeotropic(5e-6, nodes=15), 0.0, 0.0),
            (nv.Cell.planar(5e-6, nodes=21), 3.0, 2e-3),
        ]
        material = MATERIAL
        for cell, voltage, dt in cases:
            with self.subTest(nodes=cell.nodes, voltage=voltage, dt=dt):
                start = cell.bent_tilt(0.0, 0.3)
                flowx = np.array([1e-7 * i for i in range(cell.nodes)])
                ions = np.array([[1e-3 * (1 + 0.01 * k) for k in range(cell.nodes)]
                                 for i in cell.ions]).reshape(len(cell.ions), cell.nodes)
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", nv.ConvergenceWarning)
                    got = nv.equilibrium(material, cell, voltage, start=start, dt=dt,
                                         solver=SOLVER, flowx=flowx, ions=ions)
                want = self.call_direct(cell, voltage, start, dt)
                for name in ("tilt", "volt_ac", "volt_dc", "flowx", "flowy"):
                    np.testing.assert_array_equal(getattr(got, name), want[name], err_msg=name)
                np.testing.assert_array_equal(got.ions.ravel(), want["ions"])
                # The host's flow and ions come back exactly as passed in.
                np.testing.assert_array_equal(got.flowx, flowx)
                np.testing.assert_array_equal(got.ions, ions)
                for row, direct in zip(got.correction_history, want["correction"]):
                    np.testing.assert_array_equal(row, direct[~np.isnan(direct)])
                if dt == 0.0:
                    # The report of a static solve: passes, the last norms and
                    # whether they met the tolerance, from the direct histories.
                    rows = [direct[~np.isnan(direct)] for direct in want["correction"]]
                    self.assertEqual(got.passes, rows[1].size)
                    self.assertGreaterEqual(got.passes, 2)
                    self.assertEqual(got.last_corrections, (rows[0][-1], rows[1][-1]))
                    self.assertEqual(got.converged,
                                     bool(SOLVER.tolerance > rows[0][-1] and
                                          SOLVER.tolerance > rows[1][-1]))
                else:
                    self.assertIsNone(got.converged)
                np.testing.assert_allclose(got.z[[0, -1]], [0.0, cell.thickness], atol=1e-18)

    def test_continuation_follows_the_deformed_branch_to_a_fixed_point(self):
        # Voltage by voltage, each static solve from the last: the mid-plane tilt
        # falls monotonically once past the threshold, and restarting the solve
        # from the last state does not move it (it is the solution, not merely
        # what came back).
        cell = nv.Cell.planar(5e-6, nodes=31, pretilt=1e-3)
        voltages = np.arange(0.0, 2.0001, 0.025)
        # Near the threshold the pass converges slowly (the soft mode): the
        # default solver has room for it.
        curve = nv.voltage_transmission(MATERIAL, cell, voltages)
        self.assertEqual(curve.method, "continuation")
        self.assertTrue(all(s.converged for s in curve.states))
        mid = curve.midplane_tilt
        self.assertTrue((np.diff(mid) <= 1e-12).all())
        below = voltages < 0.95 * MATERIAL.splay_threshold()
        np.testing.assert_allclose(mid[below], cell.easy_tilt[0], atol=0.02)
        self.assertLess(mid[-1], cell.easy_tilt[0] - 0.8)
        last = curve.states[-1]
        again = nv.equilibrium(MATERIAL, cell, voltages[-1], start=last)
        self.assertEqual(again.passes, 2)
        np.testing.assert_allclose(again.tilt, last.tilt, atol=1e-9)


class DynamicsAgainstLcdDynamics(unittest.TestCase):
    def test_every_field_matches_the_direct_call(self):
        cases = [  # twisted cell with flow, untwisted cell with an ion species and DC
            (nv.Cell.twisted(4e-6, nodes=13), MATERIAL, True,
             nv.Drive(times=[0.0, 1e-3, 2e-3, 2e-3], voltages=[0.0, 3.0, 3.0, 1.0],
                      ac=True, drive_x=[0, 0, 50.0, 0], flow=True, flow_y=True)),
            (nv.Cell.planar(4e-6, nodes=11, ions=(ION,)), MATERIAL.replace(flexo=2e-11), False,
             nv.Drive(times=[0.0, 1e-3, 3e-3], voltages=[0.5, 2.0, 2.0], ac=[0, 0, 1])),
        ]
        for cell, material, twisted, drive in cases:
            with self.subTest(twisted=twisted):
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", nv.ConvergenceWarning)
                    got = nv.dynamics(material, cell, drive, solver=SOLVER,
                                      integrator="step-doubling")
                want = self.call_direct(material, cell, drive)
                for name in ("z", "dz", "tilt", "twist", "volt_ac", "volt_dc", "flowx",
                             "flowy", "ions", "surface", "pass_counts"):
                    np.testing.assert_array_equal(np.ravel(getattr(got, name)), want[name],
                                                  err_msg=name)
                self.assertEqual(got.tilt.shape, (len(drive.times), cell.nodes))
                self.assertEqual(got.ions.shape, (len(cell.ions), len(drive.times), cell.nodes))
                self.assertTrue((got.pass_counts >= 3).all())

    def call_direct(self, material, cell, drive, solver=SOLVER):
        lib = ctypes.CDLL(library_path())
        c = raw_constants(material, cell)
        n, m, k = cell.nodes, len(drive.times), len(cell.ions)
        per = lambda v: darr(np.broadcast_to(np.asarray(v, dtype=float), (m,)))  # noqa: E731
        tilt = darr(np.tile(cell.undeformed_tilt(), m))
        twist = darr(np.tile(cell.undeformed_twist(), m))
        zeros = [darr([0.0] * m * n) for _ in range(4)]
        z, dz = darr([0.0] * n), darr([0.0] * n)
        ions, surface = darr([0.0] * max(1, k * m * n)), darr([0.0] * max(1, k * m * 2))
        passes = (I * m)()
        ac = darr([1.0 if a else 0.0 for a in np.broadcast_to(drive.ac, (m,))])
        b = ctypes.byref
        lib.lcd_dynamics(b(I(n)), b(I(m)), darr(drive.times), per(drive.voltages), ac,
                         c["thickness"], c["elastic"], c["viscosity"], b(I(int(drive.flow))),
                         b(I(int(drive.flow_y))), c["dielectric"], c["flexo"], c["anchoring"],
                         c["easy"], c["reserved"], c["twist"], per(drive.drive_x),
                         per(drive.drive_y), b(c["species"]), c["density"], c["mobility"],
                         c["diffusion"], c["charge"], c["surface"], z, dz, tilt, twist,
                         zeros[0], zeros[1], zeros[2], zeros[3], ions, surface,
                         b(I(solver.max_passes)), b(D(solver.tolerance)), b(D(solver.min_dt)),
                         b(D(solver.change_tolerance)), b(D(solver.weight)), passes)
        return {"z": np.array(z[:]), "dz": np.array(dz[:]), "tilt": np.array(tilt[:]),
                "twist": np.array(twist[:]), "volt_ac": np.array(zeros[0][:]),
                "volt_dc": np.array(zeros[1][:]), "flowx": np.array(zeros[2][:]),
                "flowy": np.array(zeros[3][:]), "ions": np.array(ions[:k * m * n]),
                "surface": np.array(surface[:k * m * 2]), "pass_counts": np.array(passes[:])}


class ConvergenceReported(unittest.TestCase):
    def test_pass_limit_warns_and_converged_solves_do_not(self):
        cell = nv.Cell.planar(5e-6, nodes=21)
        cases = [  # (call, words the one warning must contain, or None)
            (lambda: nv.equilibrium(MATERIAL, cell, 2.0, solver=nv.Solver(max_passes=3),
                                    method="direct"),
             ["equilibrium at 2.0 V", "2 passes", "tolerance 1e-09", "last corrections",
              "Raise solver.max_passes"]),
            (lambda: nv.equilibrium(MATERIAL, cell, 0.5), None),
            (lambda: nv.dynamics(MATERIAL, cell, nv.Drive.switching(3.0, 2e-3, 2e-3, 1e-3),
                                 solver=nv.Solver(max_passes=4, tolerance=1e-14),
                                 integrator="step-doubling"),
             ["4 of 5 instants reached the pass limit of 4", "instant 1 (t = 0.001 s, 3 V)",
              "raise solver.max_passes"]),
            (lambda: nv.dynamics(MATERIAL, cell, nv.Drive.switching(3.0, 2e-3, 2e-3, 1e-3)),
             None),
        ]
        for call, words in cases:
            with self.subTest(words=words):
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    result = call()
                found = [w for w in caught if issubclass(w.category, nv.ConvergenceWarning)]
                if words is None:
                    self.assertEqual(found, [])
                    self.assertTrue(np.all(result.converged))
                else:
                    self.assertEqual(len(found), 1)
                    for word in words:
                        self.assertIn(word, str(found[0].message))
                    self.assertFalse(np.all(result.converged))
                    self.assertTrue(issubclass(nv.ConvergenceWarning, UserWarning))

    def test_pass_counts_tell_a_solve_converged_on_its_last_pass(self):
        # lcd_dynamics reports only the pass counter, which reaches the limit
        # both when the last allowed pass met the tolerance and when it did
        # not. A twisted cell's static solve that needs c - 1 passes must be
        # reported converged with max_passes = c and not with c - 1.
        cell = nv.Cell.twisted(5e-6, nodes=21)
        start = cell.bent_tilt(0.0, 0.3)
        free = nv.equilibrium(MATERIAL, cell, 2.0, start=start, method="direct",
                              solver=nv.Solver(max_passes=1000))
        self.assertTrue(free.converged)
        count = free.passes + 1
        self.assertGreater(count, 5)
        self.assertIsNone(free.last_corrections)  # lcd_dynamics keeps no norms
        for limit, converged in ((count, True), (count - 1, False)):
            with self.subTest(max_passes=limit):
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always", nv.ConvergenceWarning)
                    got = nv.equilibrium(MATERIAL, cell, 2.0, start=start, method="direct",
                                         solver=nv.Solver(max_passes=limit))
                self.assertEqual(got.converged, converged)
                self.assertEqual(got.passes, limit - 1)
                self.assertEqual(len(caught), 0 if converged else 1)
                if converged:
                    np.testing.assert_array_equal(got.tilt, free.tilt)

    def test_dynamics_reports_passes_and_convergence_per_instant(self):
        cell = nv.Cell.planar(5e-6, nodes=21)
        drive = nv.Drive.switching(3.0, 4e-3, 4e-3, 1e-3)
        for limit in (5, 100):  # some instants at the limit, then none
            with self.subTest(max_passes=limit):
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", nv.ConvergenceWarning)
                    run = nv.dynamics(MATERIAL, cell, drive,
                                      solver=nv.Solver(max_passes=limit, tolerance=1e-12),
                                      integrator="step-doubling")
                want = self.call_direct_counts(cell, drive, limit)
                self.assertEqual(bool((want >= limit).any()), limit == 5)
                np.testing.assert_array_equal(run.passes, want - 1)
                np.testing.assert_array_equal(run.converged, want < limit)

    def call_direct_counts(self, cell, drive, limit):
        call = DynamicsAgainstLcdDynamics.call_direct
        solver = nv.Solver(max_passes=limit, tolerance=1e-12, min_dt=SOLVER.min_dt,
                           change_tolerance=SOLVER.change_tolerance)
        return call(None, MATERIAL, cell, drive, solver)["pass_counts"]


if __name__ == "__main__":
    unittest.main()
