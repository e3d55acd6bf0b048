"""The ion measurements where the drive changes: the current of each instant
read on its own side of a step, a reversal or an opening of the circuit, the
arrival of a sheet of ions after a reversal for either polarity and either
start, and solves that converge (and say so when they do not).

The reference current is the state's own: the ions' Scharfetter-Gummel
fluxes of each instant, weighted as the discrete Gauss law weighs them on the
bottom electrode. With the tilt fixed, sigma - C V = -r sum_j g_j rho_j with
g_j = sum_{i >= j} (1/eps_i+1/2) / sum_i (1/eps_i+1/2), and the ion balance
r^2 d c_j/dt = -(J_j+1/2 - J_j-1/2) makes its rate
sum_k z_k sum_i J^k_i+1/2 / eps_i+1/2 / (r sum_i 1/eps_i+1/2): no time
differences, so it checks the differences of the measurement.

The cells are planar and untilted, with eps_delta < 0 so that the field
holds the director (5CB's eps_perp = 7 is all the DC field sees)."""

import unittest
import warnings

import numpy as np

from _support import norvane as nv
from norvane import ions

D = 5e-6
VT = 0.025852  # kT/e at 300 K, V
HELD = nv.preset("5CB").replace(eps_delta=-4.0)


def pair_for_debye(debye, nodes, slow=2e-10, fast=6e-10):
    # A pair of equal densities whose Debye length sqrt(eps0 eps kT / (2 e c))
    # is `debye`; the cation slow, the anion fast.
    c = nv.EPS0 * HELD.eps_perp * VT / (2.0 * debye * debye)
    ions_ = (nv.IonSpecies(density=c, mobility=slow, diffusion=slow * VT, charge=1.0),
             nv.IonSpecies(density=c, mobility=fast, diffusion=fast * VT, charge=-1.0))
    return nv.Cell.planar(D, pretilt=0.0, nodes=nodes, ions=ions_)


def reversal(v):
    # v for 40 ms (instants every 0.1 ms), then -v (every 0.05 ms) to 60 ms.
    a = np.arange(1, 401) * 1e-4
    b = 40e-3 + np.arange(1, 401) * 5e-5
    return nv.Drive(times=np.concatenate([[0.0], a, b]),
                    voltages=np.concatenate([[0.0], np.full(a.size, v), np.full(b.size, -v)]),
                    ac=False)


def bernoulli(x):
    small = np.abs(x) <= 1e-16
    return np.where(small, 1.0, x / np.expm1(np.where(small, 1.0, x)))


def state_current(run, material):
    """The ions' current into the bottom electrode at every instant, A/m^2,
    from the state's fluxes (no surface charges in these cells)."""
    r = run.cell.thickness / run.cell.nodes
    c = np.cos(run.tilt)
    eps = material.eps_perp + material.eps_delta * (0.5 * (c[:, :-1] + c[:, 1:])) ** 2
    drop = run.volt_dc[:, :-1] - run.volt_dc[:, 1:]
    total = np.zeros(len(run))
    for k, ion in enumerate(run.cell.ions):
        p = np.sign(ion.charge) * ion.mobility * drop / ion.diffusion
        c_k = run.ions[k]
        flux = ion.diffusion * (bernoulli(-p) * c_k[:, :-1] - bernoulli(p) * c_k[:, 1:])
        total += ion.charge * np.sum(flux / eps, axis=1)
    return total / (r * np.sum(1.0 / eps, axis=1))


def quiet_run(test, *args, **options):
    """dynamics() failing the test on any ConvergenceWarning."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        run = nv.dynamics(*args, **options)
    test.assertEqual([str(w.message) for w in caught
                      if issubclass(w.category, nv.ConvergenceWarning)], [])
    return run


class Reversal(unittest.TestCase):
    """+-5 V reversed at 40 ms on a pair of mobilities 2e-10 and 6e-10 m^2/(V s)
    with Debye lengths d/3 and d/8, N = 101 and 201, at the measurements'
    default solver; each cell under the drive and under its mirror."""

    @classmethod
    def setUpClass(cls):
        cls.cases = {}
        for n in (101, 201):
            for share in (3, 8):
                for v in (5.0, -5.0):
                    cls.cases[n, share, v] = nv.dynamics(
                        HELD, pair_for_debye(D / share, n), reversal(v),
                        solver=ions.MEASUREMENT_SOLVER)

    def each(self):
        """(subtest labels, N, volts, run, its current, the state's current) per case."""
        return [(dict(nodes=n, debye=f"d/{share}", volts=v), n, v, run,
                 ions.transient_current(run), state_current(run, HELD))
                for (n, share, v), run in self.cases.items()]

    def test_every_solve_converges_well_before_the_pass_limit(self):
        # The fast anion sweeps a zone empty, where a step's extrapolated
        # previous level dips below zero and the concentration's floor takes
        # over: the passes settle but keep the floor's share of the
        # correction, and such a solve stops at once and its step is retried
        # shorter (it ran to the pass limit of 100 before). pass_counts count
        # every retried solve, so no solve came near the limit. The same at
        # the default rtol.
        for label, n, v, run, j, _ in self.each():
            with self.subTest(**label):
                self.assertLess(int(run.pass_counts.max()), 20)
                self.assertTrue(j.converged)
                self.assertEqual(run.status, "done")
        run = quiet_run(self, HELD, pair_for_debye(D / 8, 101), reversal(5.0))
        self.assertLess(int(run.pass_counts.max()), 20)

    def test_both_polarities_and_both_starts_give_the_arrival_of_the_fast_species(self):
        # The reference: where the state's own |J| falls fastest, later than
        # 2 ms after the reversal (the released layer's current has decayed
        # by 0.6 ms; the fast anion's transit d^2/(mu V) is 8.3 ms). Started
        # at the reversal's closing instant or 1 ms into the new interval,
        # for the drive and its mirror, the arrival agrees within 3/N of it.
        for label, n, v, run, j, own in self.each():
            with self.subTest(**label):
                t = run.t
                k40 = int(np.argmin(np.abs(t - 40e-3)))
                k41 = int(np.argmin(np.abs(t - 41e-3)))
                late = t > t[k40] + 2e-3
                fall = -np.gradient(np.abs(own), t)
                arrival = float(t[late][np.argmax(fall[late])] - t[k40])
                self.assertGreater(arrival, 6e-3)
                self.assertLess(arrival, 9e-3)
                for got in (j.transit_time(k40), j.transit_time(k41) + (t[k41] - t[k40])):
                    self.assertLess(abs(got - arrival), 3.0 / n * arrival, (got, arrival))

    def test_the_instants_on_both_sides_of_the_reversal(self):
        # The closing instant (still at v) has a settled layer: the state's
        # current is ~1e-10 of a peak of ~1e-3 A/m^2, and the measurement
        # must read the same, not the jump that follows. The interpolated
        # instants carry rtol 1e-6 of the species' scale, rho d = 1e-5 C/m^2
        # per 0.1 ms spacing, 1e-7 A/m^2: asked within 1e-4 of the peak. The
        # first instant after the reversal is a one-sided difference over
        # the released layer's fastest decay (a 0.05 ms spacing on a 0.3 ms
        # decay): within 5 % of the state's; the second within 1.5 %. The
        # director is still and the voltage constant on each side, so the
        # capacitive current is 0 there, and the layer's charge change
        # C (-2 v) is the step charge of the first instant.
        for label, n, v, run, j, own in self.each():
            with self.subTest(**label):
                k40 = int(np.argmin(np.abs(run.t - 40e-3)))
                peak = np.abs(own).max()
                self.assertLess(abs(j.rest[k40] - own[k40]), 1e-4 * peak)
                self.assertLess(abs(j.current[k40]), 1e-4 * peak)
                self.assertLess(abs(j.rest[k40 + 1] / own[k40 + 1] - 1.0), 0.05)
                self.assertLess(abs(j.rest[k40 + 2] / own[k40 + 2] - 1.0), 0.015)
                self.assertLess(np.abs(j.capacitive[1:]).max(), 1e-9 * peak)
                c = j.capacitance[k40]
                self.assertAlmostEqual(j.step_charge[k40 + 1] / (c * -2.0 * v), 1.0, delta=1e-9)
                self.assertEqual(np.count_nonzero(j.step_charge), 2)  # the step at 0 and here
                self.assertEqual(j.interval[k40], j.interval[1])
                self.assertEqual(j.interval[k40 + 1], j.interval[1] + 1)


class Boundaries(unittest.TestCase):
    """A table of the first and last instants of every interval of one drive:
    a step 0 -> 5 V, an opening of the circuit, a reconnection at -5 V, a
    ramp, and a level of 0 V held over one instant before 5 V again, on a
    small cell (N = 41, Debye length d/5)."""

    def test_first_and_last_instants_of_every_interval(self):
        cell = pair_for_debye(D / 5, 41)
        step = np.arange(1, 41) * 2.5e-4           # 5 V to 10 ms
        held = 10e-3 + np.arange(1, 41) * 2.5e-4   # open to 20 ms
        back = 20e-3 + np.arange(1, 41) * 2.5e-4   # -5 V to 30 ms
        ramp = 30e-3 + np.arange(1, 41) * 2.5e-4   # -5 V -> +5 V to 40 ms
        pulse = 40e-3 + np.arange(1, 42) * 2.5e-4  # 0 V for one instant, then 5 V
        t = np.concatenate([[0.0], step, held, back, ramp, pulse])
        v = np.concatenate([[0.0], np.full(40, 5.0), np.zeros(40), np.full(40, -5.0),
                            -5.0 + 10.0 * np.arange(1, 41) / 40, [0.0], np.full(40, 5.0)])
        open_ = np.concatenate([[False], np.zeros(40, bool), np.ones(40, bool),
                                np.zeros(121, bool)])
        run = quiet_run(self, HELD, cell, nv.Drive(times=t, voltages=v, ac=False,
                                                   open_circuit=open_),
                        solver=ions.MEASUREMENT_SOLVER)
        j = ions.transient_current(run)
        own = state_current(run, HELD)
        c = j.capacitance[0]
        volt = j.voltage
        peak = np.abs(own).max()
        np.testing.assert_array_equal(
            j.interval[[0, 1, 40, 41, 80, 81, 120, 121, 160, 161, 162, 201]],
            [-1, 0, 0, 1, 1, 2, 2, 3, 3, 4, 5, 5])
        # (instant, step charge, capacitive current, bound on the ion current
        # against the state's in units of the peak). The instants are 0.25 ms
        # apart on currents that change over the fast species' transit,
        # d^2/(mu V) = 8.3 ms: second-order differences, one-sided at the
        # ends, are within (0.25/8.3)^2 = 1e-3 of the peak there, and within
        # 5e-3 after a reconnection or a jump, whose released layer decays
        # faster. An interval of one instant has a two-point difference only,
        # first order, over a current that 0 V keeps small (3e-5 of the peak
        # measured): within 1e-3.
        # On the ramp the library holds each instant's level over the span
        # before it, 1/40 of the swing from the ramp at the span's start: the
        # ions' current follows the steps, asked within 5e-2. A closed
        # interval's capacitive current is C dV/dt of its levels (the
        # director is still): within rounding.
        rows = (
            ("step, first", 1, c * 5.0, 0.0, 1e-3),
            ("step, last", 40, 0.0, 0.0, 1e-3),
            ("open, first", 41, 0.0, None, 1e-3),
            ("open, last", 80, 0.0, None, 1e-3),
            ("reconnect, first", 81, c * (-5.0 - volt[80]), 0.0, 5e-3),
            ("reconnect, last", 120, 0.0, 0.0, 5e-3),
            ("ramp, first", 121, 0.0, c * 10.0 / 10e-3, 5e-2),
            ("ramp, last", 160, 0.0, c * 10.0 / 10e-3, 5e-2),
            ("one instant", 161, c * -5.0, 0.0, 1e-3),
            ("after it, first", 162, c * 5.0, 0.0, 5e-3),
        )
        for name, i, charge, capacitive, bound in rows:
            with self.subTest(name):
                self.assertLess(abs(j.step_charge[i] - charge), 1e-9 * abs(c * 5.0))
                self.assertLess(abs(j.rest[i] - own[i]), bound * peak)
                if capacitive is None:  # open: the ions discharge the layer
                    self.assertLess(abs(j.capacitive[i] + own[i]), bound * peak)
                else:
                    self.assertLess(abs(j.capacitive[i] - capacitive),
                                    1e-9 * (abs(capacitive) + peak))
                self.assertLess(abs(j.current[i] - (j.capacitive[i] + j.rest[i])),
                                1e-12 * peak)
        # Open circuit: the electrode keeps its charge, no current flows in
        # the circuit, the ions' current discharges the layer.
        self.assertLess(np.abs(j.current[41:81]).max(), 1e-6 * peak)
        # Charge moves at once only at the step and at the reconnection: the
        # opening keeps the charge and the ramp starts where the voltage was.
        np.testing.assert_array_equal(np.flatnonzero(j.step_charge), [1, 81, 161, 162])


class Stalls(unittest.TestCase):
    def test_a_run_accepted_unconverged_says_so_in_its_result(self):
        # Four passes and a tolerance below rounding: no solve converges, so
        # the integrator shrinks every step to min_dt and takes it there.
        cell = pair_for_debye(D / 5, 21)
        solver = nv.Solver(rtol=1e-6, max_passes=4, tolerance=1e-16, min_dt=2e-4)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            r = ions.voltage_holding_ratio(HELD, cell, frames=1, points=4,
                                           frame=2e-3, charge_time=5e-4, solver=solver)
        self.assertEqual(r.run.status, "unconverged")
        self.assertFalse(r.converged)
        self.assertGreater(r.stalled.size, 0)
        self.assertIn("stalled", repr(r))
        self.assertTrue(any(issubclass(w.category, nv.ConvergenceWarning) for w in caught))

    def test_retried_solves_do_not_mark_a_converged_run(self):
        # A 10 s open-circuit record: steps of 0.5 s and longer outrun the
        # pass loop's coupling of the ions and the potential (their solves
        # stop at the pass limit) and are retried shorter; every step the
        # run takes converged, and the result says it converged.
        pair = [nv.IonSpecies(density=1.0, mobility=1e-10, diffusion=2.585e-12, charge=z)
                for z in (1, -1)]
        cell = nv.Cell.planar(D, nodes=51, ions=pair)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            r = ions.residual_dc(nv.preset("5CB"), cell, offset=1.0, stress=0.01, record=10.0)
        self.assertEqual([str(w.message) for w in caught
                          if issubclass(w.category, nv.ConvergenceWarning)], [])
        self.assertEqual(r.run.status, "done")
        self.assertTrue(r.converged)
        self.assertEqual(int(r.run.pass_counts.max()), r.run.solver.max_passes)


class ReadmeExamples(unittest.TestCase):
    def test_the_readme_ion_examples_run_without_convergence_warnings(self):
        material = nv.preset("5CB")
        pair = [nv.IonSpecies(density=1.0, mobility=1e-10, diffusion=2.585e-12, charge=z)
                for z in (1, -1)]
        cell = nv.Cell.planar(5e-6, nodes=51, ions=pair)
        with warnings.catch_warnings():
            warnings.simplefilter("error", nv.ConvergenceWarning)
            j = ions.transient_current(nv.dynamics(material, cell,
                                                   ions.triangular_wave(5.0, 2.0)))
            vhr = ions.voltage_holding_ratio(material, cell, v0=5.0, frames=10)
            rdc = ions.residual_dc(material, cell, ac_voltage=3.0, offset=1.0, stress=1.0)
        for result in (j, vhr, rdc):
            self.assertTrue(result.converged)


if __name__ == "__main__":
    unittest.main()
