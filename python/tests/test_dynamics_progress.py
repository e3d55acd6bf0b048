"""Progress, cancellation and Ctrl-C of both integrators: the watched
step-doubling entry point computes the arrays of the unwatched one bit for
bit, a cancelled run returns the instants it reached exactly as the full run
has them, SIGINT from another thread ends a long run within a fraction of a
second with the partial result on the exception, and the progress bar reads
cell time in a unit that fits the run."""

import io
import os
import signal
import threading
import time
import types
import unittest
from unittest import mock

import numpy as np

from _support import norvane as nv
from norvane import library, transient

MATERIAL = nv.preset("5CB")
FIELDS = ("tilt", "twist", "volt_ac", "volt_dc", "flowx", "flowy")
TN = nv.Cell.twisted(5e-6, nodes=41)
# A released TN cell with backflow, then a static instant (a repeated time)
# and a second switch-on from it: every way an instant can start.
TIMES = np.concatenate([np.linspace(0.0, 20e-3, 21), [20e-3], np.linspace(21e-3, 30e-3, 10)])
VOLTS = np.where((TIMES > 0.0) & (TIMES <= 10e-3), 3.0, 0.0)
VOLTS[22:] = 2.5  # the restart at 0 V, then switched on again
SERIES = nv.Drive(times=TIMES, voltages=VOLTS, flow=True)


def unwatched(material, cell, drive):
    """run_dynamics through plain lcd_dynamics (a library without the
    watched entry point, as an older build has)."""
    real = library._lib.load()
    bare = types.SimpleNamespace(lcd_dynamics=real.lcd_dynamics)
    with mock.patch.object(library._lib, "load", return_value=bare):
        return library.run_dynamics(material, cell, drive, None, nv.Solver())


def assert_same(test, a, b, upto=None):
    for name in FIELDS + ("pass_counts",):
        np.testing.assert_array_equal(getattr(a, name)[:upto], getattr(b, name)[:upto],
                                      err_msg=name)


class WatchedStepDoubling(unittest.TestCase):
    def test_watched_run_is_bit_identical_to_lcd_dynamics(self):
        # The callback only observes: with it asked after every step (and
        # answering no), without it, and through the unwatched entry point
        # the library computes the same arrays.
        calls = []
        watched = nv.dynamics(MATERIAL, TN, SERIES, integrator="step-doubling",
                              progress=lambda t, s: calls.append((t, s)) and False)
        bare = unwatched(MATERIAL, TN, SERIES)
        silent = library.run_dynamics(MATERIAL, TN, SERIES, None, nv.Solver())
        assert_same(self, watched, bare)
        assert_same(self, silent, bare)
        self.assertEqual(watched.status, "done")
        self.assertEqual(watched.reached, len(SERIES))
        # Reports come in the series' time (a static restart included), in
        # order, and end where the instants end.
        times = np.array([t for t, _ in calls])
        steps = np.array([s for _, s in calls])
        self.assertTrue((np.diff(steps) >= 0).all())
        self.assertTrue((np.diff(times) >= -1e-15).all(), times)
        self.assertEqual(watched.steps, steps[-1])
        self.assertGreaterEqual(watched.steps, len(SERIES) - 2)  # one per interval at least
        for instant in TIMES:
            self.assertLess(np.abs(times - instant).min(), 1e-15, instant)


class Cancelling(unittest.TestCase):
    CASES = (
        ("step-doubling", TN, SERIES, 30),
        # A sweep of static solves (every instant at t = 0), stopped between two.
        ("step-doubling", TN, nv.Drive(times=np.zeros(8), voltages=np.linspace(0, 1.5, 8)), 0),
        ("adaptive", nv.Cell.planar(5e-6, nodes=41),
         nv.Drive.switching(5.0, on_time=20e-3, off_time=20e-3, step=1e-3), 40),
    )

    def test_cancelled_run_keeps_the_full_runs_instants(self):
        for integrator, cell, drive, after in self.CASES:
            with self.subTest(integrator=integrator, m=len(drive)):
                full = nv.dynamics(MATERIAL, cell, drive, integrator=integrator,
                                   progress=False)
                calls = []

                def stop(t, steps):
                    calls.append(steps)
                    return steps >= after and len(calls) >= 3

                run = nv.dynamics(MATERIAL, cell, drive, integrator=integrator, progress=stop)
                self.assertEqual(run.status, "cancelled")
                r = run.reached
                self.assertTrue(0 < r < len(run), r)
                assert_same(self, run, full, upto=r)
                self.assertTrue((run.pass_counts[r:] == 0).all())
                np.testing.assert_array_equal(
                    run.tilt[r:], np.tile(cell.undeformed_tilt(), (len(run) - r, 1)))


class CtrlC(unittest.TestCase):
    # Runs of several seconds each, interrupted after 0.3 s.
    LONG = (
        ("step-doubling", nv.Cell.twisted(5e-6, nodes=161),
         nv.Drive.switching(10.0, 20e-3, 60e-3, 0.5e-3, flow=True)),
        ("adaptive", nv.Cell.twisted(5e-6, nodes=161),
         nv.Drive.switching(10.0, 20e-3, 60e-3, 0.5e-3, flow=True)),
    )

    def test_sigint_stops_a_long_run_at_once_with_the_instants_reached(self):
        before = signal.getsignal(signal.SIGINT)
        for integrator, cell, drive in self.LONG:
            with self.subTest(integrator=integrator):
                sent = {}

                def fire():
                    time.sleep(0.3)
                    sent["at"] = time.perf_counter()
                    os.kill(os.getpid(), signal.SIGINT)

                threading.Thread(target=fire, daemon=True).start()
                with self.assertRaises(KeyboardInterrupt) as raised:
                    nv.dynamics(MATERIAL, cell, drive, integrator=integrator,
                                solver=nv.Solver(rtol=1e-8), progress=False)
                latency = time.perf_counter() - sent["at"]
                # A step of this grid takes milliseconds; a second allows for
                # a loaded machine and is still far below the run's length.
                self.assertLess(latency, 1.0)
                run = raised.exception.result
                self.assertIsInstance(raised.exception, transient.DynamicsInterrupted)
                self.assertEqual(run.status, "cancelled")
                self.assertEqual(run.integrator, integrator)
                self.assertTrue(0 < run.reached < len(run))
                self.assertIn(f"instant {run.reached} of {len(run)}", str(raised.exception))
                self.assertTrue(np.isfinite(run.tilt[:run.reached]).all())
                self.assertIs(signal.getsignal(signal.SIGINT), before)


class Bar(unittest.TestCase):
    def test_cell_time_unit_reads_the_span(self):
        for span, unit in ((2.0, "s"), (80e-3, "ms"), (1e-3, "ms"), (300e-6, "µs"),
                           (5e-9, "ns")):
            with self.subTest(span=span):
                self.assertEqual(transient._time_unit(span)[0], unit)

    def test_bar_shows_cell_time_steps_and_time_left(self):
        err = io.StringIO()
        drive = nv.Drive.switching(5.0, on_time=20e-3, off_time=60e-3, step=1e-3, flow=True)
        with mock.patch.object(transient, "BAR_DELAY", 0.0), \
                mock.patch.object(transient._Bar, "REDRAW", 0.0), mock.patch("sys.stderr", err):
            nv.dynamics(MATERIAL, TN, drive, integrator="step-doubling", progress=True)
        text = err.getvalue()
        self.assertRegex(text, r"t = [0-9.]+ of 80 ms cell time, \d+ steps \[\d\d:\d\d<\d\d:\d\d\]")
        self.assertNotIn("s/s", text)
        # A series of static solves (no span of cell time) counts them.
        err = io.StringIO()
        sweep = nv.Drive(times=np.zeros(4), voltages=np.linspace(0.0, 1.0, 4))
        with mock.patch.object(transient, "BAR_DELAY", 0.0), \
                mock.patch.object(transient._Bar, "REDRAW", 0.0), mock.patch("sys.stderr", err):
            nv.dynamics(MATERIAL, TN, sweep, integrator="step-doubling", progress=True)
        self.assertIn("static solve 3 of 4", err.getvalue())
