"""Results written with save() and read with norvane.load(): every array
bit for bit, the scalars, and the metadata complete enough to run the same
cell again and get the same answer."""

import math
import os
import shutil
import tempfile
import unittest
import warnings

import numpy as np

from _support import norvane as nv

MATERIAL = nv.preset("5CB")
ION = nv.IonSpecies(density=2e-3, mobility=1e-9, diffusion=2.5e-11, charge=1.0,
                    surface=(1e-4, 3e-4))


class RoundTrip(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="norvane-files-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def assert_same_arrays(self, a, b, names):
        for name in names:
            with self.subTest(name):
                x, y = np.asarray(getattr(a, name)), np.asarray(getattr(b, name))
                self.assertEqual(x.dtype, y.dtype)
                np.testing.assert_array_equal(x, y)

    def test_equilibrium_with_histories_and_optics(self):
        cell = nv.Cell.planar(5e-6, nodes=21, anchoring=(1e-4, 0.0))
        state = nv.equilibrium(MATERIAL, cell, 2.0, solver=nv.Solver(max_passes=60))
        optics = nv.Optics(wavelength=600e-9, polariser=0.25 * math.pi,
                           analyser=0.75 * math.pi)
        path = state.save(os.path.join(self.folder, "state"), optics=optics)
        self.assertTrue(path.endswith("state.npz"))
        back = nv.load(path)
        self.assertIsInstance(back, nv.EquilibriumResult)
        self.assert_same_arrays(state, back, ("z", "dz", "tilt", "twist", "volt_ac", "volt_dc",
                                              "flowx", "flowy", "ions"))
        for name in ("voltage", "passes", "converged", "method", "solves", "equation_names",
                     "last_corrections", "stalled_at", "settle_time"):
            self.assertEqual(getattr(back, name), getattr(state, name), name)
        self.assertEqual(len(back.correction_history), len(state.correction_history))
        for a, b in zip(state.residual_history + state.correction_history,
                        back.residual_history + back.correction_history):
            np.testing.assert_array_equal(a, b)
        self.assertEqual((back.material, back.cell, back.solver, back.optics),
                         (state.material, state.cell, state.solver, optics))
        self.assertEqual(back.metadata["library_version"], nv.__version__)
        # The fields are equal bit for bit (above); the transmission is numpy's
        # product of Jones matrices over the layers, whose SIMD kernels may
        # change the last bits with the arrays' alignment (a few ulps a layer).
        self.assertAlmostEqual(nv.transmission(back, back.optics), nv.transmission(state, optics),
                               delta=1e-12)

    def test_dynamics_with_ions_and_flow_runs_again_identically(self):
        cell = nv.Cell.twisted(5e-6, nodes=11, ions=(ION,))
        drive = nv.Drive(times=[0.0, 1e-4, 2e-4, 4e-4], voltages=[0.0, 3.0, 3.0, 0.0],
                         ac=[True, True, False, True], flow=True, flow_y=True)
        solver = nv.Solver(max_passes=30, change_tolerance=1e-3)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", nv.ConvergenceWarning)
            run = nv.dynamics(MATERIAL, cell, drive, solver=solver)
        back = nv.load(run.save(os.path.join(self.folder, "nested", "run.npz")))
        self.assertIsInstance(back, nv.DynamicsResult)
        self.assert_same_arrays(run, back, ("t", "voltages", "ac", "z", "dz", "tilt", "twist",
                                            "volt_ac", "volt_dc", "flowx", "flowy", "ions",
                                            "surface", "pass_counts", "hit_limit"))
        self.assertEqual(back.ions.shape, (1, 4, 11))
        self.assertIsNone(back.optics)
        # The recorded material, cell, drive and solver are the whole problem.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", nv.ConvergenceWarning)
            again = nv.dynamics(back.material, back.cell, back.drive, solver=back.solver)
        np.testing.assert_array_equal(again.tilt, run.tilt)
        np.testing.assert_array_equal(again.ions, run.ions)
        self.assertTrue(back.drive.flow_y)
        np.testing.assert_array_equal(back.drive.arrays()[2], [1.0, 1.0, 0.0, 1.0])

    def test_files_that_are_not_results_are_refused_by_name(self):
        other = os.path.join(self.folder, "other.npz")
        np.savez(other, tilt=np.zeros(3))
        with self.assertRaises(ValueError) as raised:
            nv.load(other)
        self.assertIn("other.npz", str(raised.exception))
        self.assertIn("metadata", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
