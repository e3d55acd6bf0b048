"""dynamics() through the error-controlled entry point: response times that
do not depend on the output step, the integrator and its step count in the
result, cancelling by callback and by Ctrl-C, the step budget, the progress
bar, and the combined AC + DC drive against separate runs."""

import io
import math
import signal
import unittest
import warnings
from unittest import mock

import numpy as np

from _support import norvane as nv

MATERIAL = nv.preset("5CB")
TN = nv.Cell.twisted(thickness=5e-6, nodes=41)


def on_time(step, solver=None, samples=1000):
    run = nv.dynamics(MATERIAL, TN, nv.Drive.switching(5.0, on_time=0.1, off_time=0.2,
                                                       step=step), solver=solver)
    return run, nv.switching_times(run, samples=samples)["on"].duration


class ResponseTimes(unittest.TestCase):
    def test_switch_on_time_does_not_depend_on_the_output_step(self):
        # The manual's 5 V switch of a 5 µm TN cell of 5CB. The converged on
        # time: a tight error control (rtol 1e-7, the default is 1e-4) read
        # from 4000 instants over the transition. Read from the run's own
        # instants the time moves with the output step by tens of percent;
        # from the densely asked run it must stay within 0.5 % of the
        # converged value for any output step up to 1 ms.
        _, converged = on_time(1e-3, nv.Solver(rtol=1e-7, max_passes=400), samples=4000)
        self.assertTrue(0.5e-3 < converged < 2e-3, converged)
        for step in (2e-5, 1e-4, 5e-4, 1e-3):
            with self.subTest(step=step):
                run, duration = on_time(step)
                self.assertEqual(run.integrator, "adaptive")
                self.assertLess(abs(duration / converged - 1.0), 0.005)
        coarse, _ = on_time(1e-3)
        raw = nv.response_times(coarse.t, nv.transmission(coarse), coarse.voltages)["on"]
        self.assertGreater(abs(raw.duration / converged - 1.0), 0.05,
                           "the raw 1 ms samples no longer show the fault this guards")


class Integrators(unittest.TestCase):
    DRIVE = nv.Drive.switching(3.0, on_time=2e-2, off_time=2e-2, step=1e-3)
    CELL = nv.Cell.planar(5e-6, nodes=21)

    def test_result_says_which_integrator_and_how_many_steps(self):
        adaptive = nv.dynamics(MATERIAL, self.CELL, self.DRIVE)
        doubling = nv.dynamics(MATERIAL, self.CELL, self.DRIVE, integrator="step-doubling")
        self.assertEqual((adaptive.integrator, adaptive.status), ("adaptive", "done"))
        self.assertGreater(adaptive.steps, 10)
        self.assertEqual(adaptive.reached, len(self.DRIVE))
        self.assertEqual(doubling.integrator, "step-doubling")
        # Step doubling accepts at least one interval per advancing instant.
        self.assertGreaterEqual(doubling.steps, len(self.DRIVE) - 1)
        self.assertIn("adaptive", repr(adaptive))
        # The same cell both ways, finely sampled step doubling against the
        # default tolerance: they agree to the size of a fraction of a degree.
        fine = nv.Drive.switching(3.0, on_time=2e-2, off_time=2e-2, step=2.5e-5)
        reference = nv.dynamics(MATERIAL, self.CELL, fine, integrator="step-doubling")
        same = np.searchsorted(reference.t, adaptive.t)
        np.testing.assert_allclose(adaptive.tilt, reference.tilt[same], atol=2e-3)
        with self.assertRaises(ValueError):
            nv.dynamics(MATERIAL, self.CELL, self.DRIVE, integrator="euler")

    def test_default_is_adaptive_for_every_cell(self):
        # integrator="auto" (the default) runs the adaptive integrator for
        # every cell, a twisted one with backflow included. The default run
        # must be the explicit run of the integrator it names, field for
        # field, not only carry its name.
        twisted = nv.Cell.twisted(5e-6, nodes=21)
        cases = [
            (twisted, dict(flow=True, flow_y=True), "adaptive"),
            (twisted, dict(flow=True), "adaptive"),
            (twisted, {}, "adaptive"),
            (twisted, dict(flow=True, flow_y=True, dc_offset=0.5), "adaptive"),
            (self.CELL, dict(flow=True), "adaptive"),
            (self.CELL, {}, "adaptive"),
        ]
        for cell, more, expected in cases:
            with self.subTest(twisted=cell.twisted_cell, **more):
                drive = nv.Drive.switching(4.0, on_time=3e-3, off_time=2e-3, step=1e-3, **more)
                default = nv.dynamics(MATERIAL, cell, drive)
                explicit = nv.dynamics(MATERIAL, cell, drive, integrator=expected)
                self.assertEqual(default.integrator, expected)
                self.assertIn(expected, repr(default))
                for name in ("tilt", "twist", "flowx", "flowy"):
                    np.testing.assert_array_equal(getattr(default, name),
                                                  getattr(explicit, name), err_msg=name)

    def test_callback_cancels_and_leaves_the_unreached_instants_as_given(self):
        seen = []

        def stop_after_five(time, steps):
            seen.append((time, steps))
            return steps >= 5

        run = nv.dynamics(MATERIAL, self.CELL, self.DRIVE, progress=stop_after_five)
        self.assertEqual(run.status, "cancelled")
        self.assertEqual(run.steps, 5)
        self.assertEqual([s for _, s in seen], [1, 2, 3, 4, 5])
        self.assertTrue(0 < run.reached < len(run))
        self.assertTrue((run.pass_counts[run.reached:] == 0).all())
        np.testing.assert_array_equal(run.tilt[run.reached:],
                                      np.tile(self.CELL.undeformed_tilt(),
                                              (len(run) - run.reached, 1)))

    def test_ctrl_c_cancels_at_the_next_step(self):
        # SIGINT in the middle of a run: noted, the library asked to stop at
        # its next step, KeyboardInterrupt raised once the call is back, and
        # the handler of the caller restored.
        before = signal.getsignal(signal.SIGINT)
        steps = []

        def interrupt_at_three(time, count):
            steps.append(count)
            if count == 3:
                signal.raise_signal(signal.SIGINT)
            return False

        with self.assertRaises(KeyboardInterrupt) as raised:
            nv.dynamics(MATERIAL, self.CELL, self.DRIVE, progress=interrupt_at_three)
        self.assertIn("cancelled", str(raised.exception))
        self.assertLessEqual(max(steps), 4)
        self.assertIs(signal.getsignal(signal.SIGINT), before)

    def test_step_budget_stops_the_run_and_warns(self):
        with self.assertWarns(nv.ConvergenceWarning) as caught:
            run = nv.dynamics(MATERIAL, self.CELL, self.DRIVE, solver=nv.Solver(max_steps=4))
        self.assertEqual(run.status, "step budget")
        self.assertLess(run.reached, len(run))
        self.assertIn("step budget", str(caught.warning))

    def test_progress_bar_on_request(self):
        from norvane import transient
        err = io.StringIO()
        with mock.patch.object(transient, "BAR_DELAY", 0.0), \
                mock.patch("sys.stderr", err):
            shown = nv.dynamics(MATERIAL, self.CELL, self.DRIVE, progress=True)
        quiet = nv.dynamics(MATERIAL, self.CELL, self.DRIVE, progress=False)
        self.assertIn("norvane dynamics", err.getvalue())
        np.testing.assert_array_equal(shown.tilt, quiet.tilt)


class CombinedDrive(unittest.TestCase):
    IONS = (nv.IonSpecies(density=1e-2, mobility=1e-9, diffusion=2.5e-11, charge=1.0),
            nv.IonSpecies(density=1e-2, mobility=1e-9, diffusion=2.5e-11, charge=-1.0))
    TIMES = np.linspace(0.0, 5e-2, 26)
    ON = (TIMES > 0.0).astype(float)  # static at 0 V, then driven

    def runs(self, material):
        cell = nv.Cell.planar(5e-6, nodes=21, ions=self.IONS)
        both = nv.dynamics(material, cell, nv.Drive(times=self.TIMES, voltages=3.0 * self.ON,
                                                    dc_offset=0.5 * self.ON))
        ac = nv.dynamics(material, cell, nv.Drive(times=self.TIMES, voltages=3.0 * self.ON))
        dc = nv.dynamics(material, cell, nv.Drive(times=self.TIMES, voltages=0.5 * self.ON,
                                                  ac=False))
        return both, ac, dc

    def test_without_dielectric_coupling_the_two_potentials_are_the_separate_runs(self):
        # With delta eps = 0 and no flexoelectric coefficient neither field
        # turns the director, so the AC potential of the combined drive is
        # that of the AC run alone, and its DC potential and ions are those
        # of the DC run alone (the ions see only the DC field). The step
        # sequences are chosen on the same fields, so the agreement is to
        # round-off.
        both, ac, dc = self.runs(MATERIAL.replace(eps_delta=0.0, flexo=0.0))
        self.assertGreater(np.abs(dc.ions[:, -1] - dc.ions[:, 1]).max(), 1e-3,
                           "the ions must move for the comparison to mean anything")
        np.testing.assert_allclose(both.volt_ac, ac.volt_ac, atol=1e-12)
        np.testing.assert_allclose(both.volt_dc, dc.volt_dc, atol=1e-12)
        np.testing.assert_allclose(both.ions, dc.ions, rtol=1e-10, atol=1e-14)
        fields = both.field("both")
        self.assertEqual(fields.shape, (2,) + both.tilt.shape)
        np.testing.assert_allclose(fields[1], dc.field("dc"), atol=1e-6)
        np.testing.assert_allclose(fields[0], ac.field(), atol=1e-6)

    def test_an_offset_without_ac_is_the_dc_drive(self):
        cell = nv.Cell.planar(5e-6, nodes=21, ions=self.IONS)
        offset = nv.dynamics(MATERIAL, cell, nv.Drive(times=self.TIMES, voltages=0.0,
                                                      dc_offset=0.5 * self.ON))
        _, _, dc = self.runs(MATERIAL)
        for name in ("tilt", "volt_dc", "ions"):
            np.testing.assert_allclose(getattr(offset, name), getattr(dc, name), atol=1e-12)

    def test_the_offset_couples_where_the_director_responds(self):
        # With 5CB's anisotropy the DC field turns the director too: the
        # combined run is not the AC run.
        both, ac, _ = self.runs(MATERIAL)
        self.assertGreater(np.abs(both.tilt - ac.tilt).max(), 1e-3)

    def test_step_doubling_refuses_an_offset(self):
        drive = nv.Drive(times=self.TIMES, voltages=3.0, dc_offset=0.5)
        with self.assertRaises(ValueError) as raised:
            nv.dynamics(MATERIAL, nv.Cell.planar(5e-6, nodes=11), drive,
                        integrator="step-doubling")
        self.assertIn("adaptive", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
