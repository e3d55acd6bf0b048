"""A Cell2D through the library's model handle: the equilibrium and the run
equal the plain 2D entry points (norvane2d.h) bit for bit, both being the
library's own arrays; the progress callback sees every accepted step,
cancels, and Ctrl-C gives the partial result."""

import ctypes
import signal
import unittest

import numpy as np

from _support import norvane as nv
from norvane import _lib, solve2d
from norvane.transient import DynamicsInterrupted
from norvane.cell2d import Anchoring, Layer

MATERIAL = nv.preset("5CB")
# A coarse FFS cell with weak anchoring at the top plate and a passivation
# layer over the liquid crystal: every part of the cell the handle carries.
CELL = nv.Cell2D.ffs(columns=15, rows=9,
                     top=Anchoring(tilt=1.5, azimuth=1.3, polar=1e-4, azimuthal=2e-5),
                     above=(Layer(0.2e-6, 3.5, 2),))
DRIVE = nv.Drive(times=np.array([0.0, 2e-3, 4e-3, 8e-3]), voltages=np.full(4, 5.0))


def direct_equilibrium(cell, voltage, steps, tolerance, start):
    arrays = solve2d._Arrays(MATERIAL, cell)
    director = start.copy()
    potential = np.zeros((cell.stack_rows, cell.columns))
    energy, iterations = ctypes.c_double(), ctypes.c_int32()
    status = _lib.load().norvane2d_equilibrium(
        *arrays.common(), _lib.pointer(cell.potentials(voltage)),
        ctypes.byref(ctypes.c_int32(steps)), ctypes.byref(ctypes.c_double(tolerance)),
        _lib.pointer(director), _lib.pointer(potential), ctypes.byref(energy),
        ctypes.byref(iterations))
    return status, director, potential, energy.value, iterations.value


def direct_run(cell, drive, tolerance, start):
    arrays = solve2d._Arrays(MATERIAL, cell)
    m = len(drive)
    potentials = np.ascontiguousarray(np.stack([cell.potentials(v) for v in drive.voltages]))
    directors = np.zeros((m, cell.rows, cell.columns, 3))
    potential = np.zeros((m, cell.stack_rows, cell.columns))
    energies = np.zeros(m)
    status = _lib.load().norvane2d_run(
        *arrays.common(), ctypes.byref(ctypes.c_int32(m)),
        _lib.pointer(np.ascontiguousarray(drive.times, dtype=float)), _lib.pointer(potentials),
        ctypes.byref(ctypes.c_double(tolerance)), _lib.pointer(start.copy()),
        _lib.pointer(directors), _lib.pointer(potential), _lib.pointer(energies))
    return status, directors, potential, energies


def easy_axes(cell):
    start = np.zeros((cell.rows, cell.columns, 3))
    start.flat[0] = np.nan
    return start


class SameAsThePlainEntryPoints(unittest.TestCase):
    def test_equilibrium_bit_for_bit(self):
        solver = nv.Solver(tolerance=1e-10)
        ramp = nv.equilibrium(MATERIAL, CELL, 3.0, solver=solver, ramp_steps=3)
        status, director, potential, energy, iterations = direct_equilibrium(
            CELL, 3.0, 3, 1e-10, easy_axes(CELL))
        self.assertEqual(status, 0)
        np.testing.assert_array_equal(ramp.director, director)
        np.testing.assert_array_equal(ramp.potential, potential)
        self.assertEqual(ramp.energy, energy)
        self.assertEqual(ramp.iterations, iterations)
        # From a given start (the last result, at a higher voltage).
        again = nv.equilibrium(MATERIAL, CELL, 4.0, start=ramp, solver=solver, ramp_steps=2)
        status, director, _, energy, _ = direct_equilibrium(CELL, 4.0, 2, 1e-10,
                                                            ramp.director)
        np.testing.assert_array_equal(again.director, director)
        self.assertEqual(again.energy, energy)
        self.assertFalse(np.array_equal(again.director, ramp.director))

    def test_run_bit_for_bit(self):
        solver = nv.Solver(rtol=1e-3)
        run = nv.dynamics(MATERIAL, CELL, DRIVE, solver=solver, progress=False)
        status, directors, potential, energies = direct_run(CELL, DRIVE, 1e-3, easy_axes(CELL))
        self.assertEqual(status, 0)
        self.assertEqual(run.status, "done")
        self.assertEqual(run.reached, len(DRIVE))
        np.testing.assert_array_equal(run.director, directors)
        np.testing.assert_array_equal(run.potential, potential)
        np.testing.assert_array_equal(run.energies, energies)
        self.assertGreater(run.steps, len(DRIVE) - 1)


class Progress(unittest.TestCase):
    def test_callback_sees_every_step_and_cancels(self):
        seen = []
        full = nv.dynamics(MATERIAL, CELL, DRIVE, progress=lambda t, s: seen.append((t, s)))
        self.assertEqual([s for _, s in seen], list(range(1, full.steps + 1)))
        self.assertEqual(seen[-1][0], DRIVE.times[-1])

        run = nv.dynamics(MATERIAL, CELL, DRIVE, progress=lambda t, s: s >= 3)
        self.assertEqual(run.status, "cancelled")
        self.assertEqual(run.steps, 3)
        self.assertLess(run.reached, len(DRIVE))
        np.testing.assert_array_equal(run.director[:run.reached], full.director[:run.reached])
        self.assertTrue(np.isnan(run.director[run.reached:]).all())

    def test_ctrl_c_gives_the_partial_result(self):
        before = signal.getsignal(signal.SIGINT)

        def interrupt_at_two(time, count):
            if count == 2:
                signal.raise_signal(signal.SIGINT)
            return False

        with self.assertRaises(DynamicsInterrupted) as raised:
            nv.dynamics(MATERIAL, CELL, DRIVE, progress=interrupt_at_two)
        result = raised.exception.result
        self.assertEqual(result.status, "cancelled")
        self.assertEqual(result.steps, 3)  # stopped at the step after the signal
        self.assertIn("cancelled", str(raised.exception))
        self.assertIs(signal.getsignal(signal.SIGINT), before)

    def test_step_budget_warns(self):
        with self.assertWarns(nv.ConvergenceWarning) as caught:
            run = nv.dynamics(MATERIAL, CELL, DRIVE, solver=nv.Solver(max_steps=2),
                              progress=False)
        self.assertEqual(run.status, "step budget")
        self.assertEqual(run.steps, 2)
        self.assertIn("max_steps = 2", str(caught.warning))

    def test_a_value_the_library_refuses_names_the_option(self):
        # What Cell2D did not catch the handle refuses with the option's
        # name and unit.
        from norvane import _model2d
        model = _model2d.cell_model(MATERIAL, CELL, nv.Solver())
        with self.assertRaises(ValueError) as caught:
            model.set("electrode_x0", [0.0])
        self.assertIn("electrode_x0 (m) takes 2 values", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
