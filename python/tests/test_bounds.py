"""The bounds of the library's controls: one table, in include/norvane.h, which
the package reads through its generated _bounds module; the package refuses
where the library would, and a run whose tolerance cannot be reached ends by
the library's work bound instead of running on."""

import math
import os
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

from _support import PACKAGE_ROOT, norvane as nv
from norvane import _bounds

ROOT = os.path.dirname(PACKAGE_ROOT)
MATERIAL = nv.preset("5CB")


class OneTable(unittest.TestCase):
    def test_generated_module_is_the_header_table(self):
        with tempfile.TemporaryDirectory() as folder:
            fresh = os.path.join(folder, "_bounds.py")
            subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "generate_bounds.py"),
                            fresh], check=True)
            with open(fresh, encoding="utf-8") as f:
                expected = f.read()
        with open(os.path.join(PACKAGE_ROOT, "norvane", "_bounds.py"), encoding="utf-8") as f:
            self.assertEqual(f.read(), expected,
                             "python/norvane/_bounds.py is stale: run scripts/generate_bounds.py")
        # Every bound the header lists, with the value the C compiler sees.
        with open(os.path.join(ROOT, "include", "norvane.h"), encoding="utf-8") as f:
            header = f.read()
        for name in ("MIN_RTOL", "MAX_RTOL", "MAX_FLOOR_STEPS", "FORCED_STEPS",
                     "PASS_ALLOWANCE", "PASSES_PER_STEP", "PROGRESS_PASSES", "MAX_PASSES"):
            self.assertIn(f"#define NORVANE_{name} ", header)
            self.assertTrue(hasattr(_bounds, name), name)

    def test_solver_refuses_at_the_library_bounds(self):
        low = _bounds.MIN_RTOL
        nv.Solver(rtol=low)
        nv.Solver(rtol=_bounds.MAX_RTOL)
        nv.Solver(max_passes=_bounds.MAX_PASSES)
        cases = [
            ({"rtol": math.nextafter(low, 0.0)}, ["solver.rtol", f"{low:g}"]),
            ({"rtol": math.nextafter(_bounds.MAX_RTOL, 2.0)}, ["solver.rtol"]),
            ({"rtol": math.nan}, ["solver.rtol", "finite"]),
            ({"max_passes": _bounds.MAX_PASSES + 1}, ["solver.max_passes",
                                                      str(_bounds.MAX_PASSES)]),
            ({"max_passes": 2 ** 31 - 1}, ["solver.max_passes"]),
            ({"tolerance": 0.0}, ["solver.tolerance", "> 0"]),
            ({"tolerance": math.inf}, ["solver.tolerance", "finite"]),
        ]
        for changes, words in cases:
            with self.subTest(**changes):
                with self.assertRaises(ValueError) as raised:
                    nv.Solver(**changes)
                for word in words:
                    self.assertIn(word, str(raised.exception))

    def test_step_floor_refused_beyond_the_steps_the_library_allows(self):
        cell = nv.Cell.planar(5e-6, nodes=11)
        drive = nv.Drive.switching(2.0, 2e-3, 2e-3, 1e-3)  # advances 4 ms
        span = 4e-3
        with self.assertRaises(ValueError) as raised:
            nv.dynamics(MATERIAL, cell, drive, integrator="adaptive",
                        solver=nv.Solver(min_dt=0.5 * span / _bounds.MAX_FLOOR_STEPS))
        message = str(raised.exception)
        for word in ("solver.min_dt", "(s)", f"{_bounds.MAX_FLOOR_STEPS:g}", "0.004 s"):
            self.assertIn(word, message)
        run = nv.dynamics(MATERIAL, cell, drive, integrator="adaptive", progress=False,
                          solver=nv.Solver(min_dt=2.0 * span / _bounds.MAX_FLOOR_STEPS))
        self.assertEqual(run.status, "done")
        # Step doubling has no such bound: its work is dt/min_dt per interval.
        self.assertEqual(nv.dynamics(MATERIAL, cell, nv.Drive.switching(2.0, 2e-3, 0.0, 2e-3),
                                     integrator="step-doubling",
                                     solver=nv.Solver(min_dt=1e-15)).reached, 2)


class WorkBound(unittest.TestCase):
    """Solver(tolerance=1e-20) on a twisted 5CB cell: no correction norm gets
    that small (the fields' round-off is about 1e-16 of their size), so every
    solve runs to its pass limit and every step shrinks to min_dt. It once ran
    for minutes with status "done"; the library's work bound ends it."""

    CELL = nv.Cell.twisted(5e-6)
    DRIVE = nv.Drive.switching(5.0, 2e-3, 2e-3, 1e-3)

    def test_unreachable_tolerance_stops_at_the_work_bound_and_says_so(self):
        start = time.process_time()
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            run = nv.dynamics(MATERIAL, self.CELL, self.DRIVE, integrator="adaptive",
                              solver=nv.Solver(tolerance=1e-20), progress=False)
        took = time.process_time() - start
        self.assertEqual(run.status, "step budget")
        self.assertEqual(run.steps, _bounds.FORCED_STEPS)
        self.assertLess(run.reached, len(run))
        # Far inside the 20 s of CPU time a hostile call may take (measured 0.4 s).
        self.assertLess(took, 10.0)
        messages = [str(w.message) for w in caught if issubclass(w.category,
                                                                  nv.ConvergenceWarning)]
        self.assertTrue(any("work bound" in m and f"{_bounds.FORCED_STEPS} steps" in m
                            for m in messages), messages)
        # A tolerance the arithmetic reaches runs the same cell to its end.
        done = nv.dynamics(MATERIAL, self.CELL, self.DRIVE, integrator="adaptive",
                           solver=nv.Solver(tolerance=1e-16), progress=False)
        self.assertEqual(done.status, "done")
        self.assertLess(done.steps, 100)

    def test_a_budget_given_stops_the_same_run_there(self):
        with self.assertWarns(nv.ConvergenceWarning):
            run = nv.dynamics(MATERIAL, self.CELL, self.DRIVE, integrator="adaptive",
                              solver=nv.Solver(tolerance=1e-20, max_steps=50), progress=False)
        self.assertEqual(run.status, "step budget")
        self.assertEqual(run.steps, 50)


if __name__ == "__main__":
    unittest.main()
