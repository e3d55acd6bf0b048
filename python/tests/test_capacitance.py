"""Capacitance per area from the solved AC potential, against the field-free
limits, Deuling's relations for the voltage-driven splay transition, and
its high-voltage tail.

Deuling's relations, derived here for a planar cell with fixed anchoring
and no pretilt. Let psi = pi/2 - theta be the angle of the director from the
plates. With f(psi) = K11 cos^2 psi + K33 sin^2 psi and eps(psi) = eps_perp +
delta_eps sin^2 psi, the displacement D = eps0 eps(psi) E is uniform across
the cell, and at fixed D the free energy per area is

    F = integral [ f(psi) psi'^2 / 2 + D^2 / (2 eps0 eps(psi)) ] dz.

Its integrand does not depend on z, so f psi'^2 / 2 - D^2 / (2 eps0 eps) is
constant, and psi' = 0 at the mid-plane angle psi_m gives

    f(psi) psi'^2 = (D^2 / eps0) (1 / eps(psi) - 1 / eps(psi_m)).

Integrating dz = dpsi / psi' and V = integral D / (eps0 eps) dz over the
lower half of the cell, and substituting sin psi = sin psi_m sin t (which
takes the square-root singularity at psi_m away), with k = sin psi_m,
kappa = (K33 - K11)/K11, gamma = delta_eps/eps_perp, s = k^2 sin^2 t and
V0 = pi sqrt(K11 / (eps0 delta_eps)):

    V = (2 V0 / pi) sqrt(1 + gamma k^2) integral_0^{pi/2} g_d(t) dt,
    C = D / V = (eps0 eps_perp / d) integral g_n dt / integral g_d dt,
    g_d = sqrt((1 + kappa s) / ((1 + gamma s)(1 - s))),
    g_n = sqrt((1 + kappa s)(1 + gamma s) / (1 - s)).

V -> V0 as k -> 0: the threshold. Far above it k -> 1 and both integrals
grow like the complete elliptic integral of the first kind, K(k) ~ ln(4/k'):
writing each as g(pi/2) K(k) + F, F = integral (g(t) - g(pi/2)) / cos t dt
at k = 1, the ratio gives

    C_par - C = (eps0 eps_perp / d) ((1 + gamma) F_d - F_n) 2 V0 sqrt(1 + gamma) / (pi V)

to first order in 1/V: the deficit of the thin boundary layers, whose
thickness falls as 1/V. Close to k = 1 the modulus is written through
eta = pi/2 - psi_m, 1 - s = cos^2 t + sin^2 eta sin^2 t, so that nothing
cancels even where eta is 1e-30.
"""

import math
import unittest
import warnings

import numpy as np
from scipy.integrate import quad
from scipy.optimize import brentq

from _support import norvane as nv

EPS0 = 8.854187817e-12
MATERIAL = nv.preset("5CB")
D = 5e-6


def _constants(m):
    return ((m.k33 - m.k11) / m.k11, m.eps_delta / m.eps_perp,
            math.pi * math.sqrt(m.k11 / (EPS0 * m.eps_delta)))


def _integral(g, eta):
    # The integrand in x = pi/2 - t peaks at x = 0 with the width eta: split
    # the range on a logarithmic scale around it.
    edges = [0.0] + [eta * 10.0 ** k for k in range(-2, 40) if eta * 10.0 ** k < 0.5 * math.pi]
    edges.append(0.5 * math.pi)
    return sum(quad(g, a, b, limit=400, epsabs=0.0, epsrel=1e-11)[0]
               for a, b in zip(edges, edges[1:]))


def deuling(m, d, eta):
    """(V, C per area) of the cell whose mid-plane director is eta from the normal."""
    kappa, gamma, v0 = _constants(m)
    k2, kc2 = math.cos(eta) ** 2, math.sin(eta) ** 2

    def parts(x):
        s = k2 * math.cos(x) ** 2                       # sin^2 psi
        return 1.0 + kappa * s, 1.0 + gamma * s, math.sin(x) ** 2 + kc2 * math.cos(x) ** 2

    den = _integral(lambda x: math.sqrt(parts(x)[0] / (parts(x)[1] * parts(x)[2])), eta)
    num = _integral(lambda x: math.sqrt(parts(x)[0] * parts(x)[1] / parts(x)[2]), eta)
    return 2.0 * v0 / math.pi * math.sqrt(1.0 + gamma * k2) * den, \
        EPS0 * m.eps_perp / d * num / den


def deuling_at(m, d, voltage):
    """(C per area, mid-plane tilt from the normal) at an rms voltage above V0."""
    log_eta = brentq(lambda le: deuling(m, d, math.exp(le))[0] - voltage,
                     -300.0, math.log(0.5 * math.pi - 1e-9), xtol=1e-13)
    return deuling(m, d, math.exp(log_eta))[1], math.exp(log_eta)


def tail_coefficient(m, d):
    """(C_par - C) V in the high-voltage limit, F V / m^2."""
    kappa, gamma, v0 = _constants(m)
    def gd(t):
        return math.sqrt((1 + kappa * math.sin(t) ** 2) / (1 + gamma * math.sin(t) ** 2))

    def gn(t):
        return math.sqrt((1 + kappa * math.sin(t) ** 2) * (1 + gamma * math.sin(t) ** 2))

    fd = quad(lambda t: (gd(t) - gd(0.5 * math.pi)) / math.cos(t), 0.0, 0.5 * math.pi)[0]
    fn = quad(lambda t: (gn(t) - gn(0.5 * math.pi)) / math.cos(t), 0.0, 0.5 * math.pi)[0]
    return EPS0 * m.eps_perp / d * ((1 + gamma) * fd - fn) * 2 * v0 * math.sqrt(1 + gamma) / math.pi


def curve(m, cell, voltages):
    with warnings.catch_warnings():
        warnings.simplefilter("error", nv.ConvergenceWarning)
        return nv.cv_curve(m, cell, voltages)


class Capacitance(unittest.TestCase):
    def test_undeformed_cells_give_the_layer_capacitance(self):
        negative = nv.preset("negative")
        c_perp = EPS0 * MATERIAL.eps_perp / D
        cases = [  # (material, cell, voltages, expected C): below threshold, or held by the field
            (MATERIAL, nv.Cell.planar(D, nodes=31, pretilt=0.0),
             (0.0, 0.4, 0.97 * MATERIAL.splay_threshold()), c_perp),
            (negative, nv.Cell.homeotropic(D, nodes=31, pretilt=0.0),
             (0.0, 0.97 * negative.bend_threshold()), EPS0 * (negative.eps_perp +
                                                            negative.eps_delta) / D),
            (MATERIAL, nv.Cell.homeotropic(D, nodes=31, pretilt=0.0), (3.0,),
             EPS0 * (MATERIAL.eps_perp + MATERIAL.eps_delta) / D),
        ]
        for m, cell, voltages, expected in cases:
            with self.subTest(material=m.name, tilt=cell.easy_tilt[0]):
                cv = curve(m, cell, voltages)
                np.testing.assert_allclose(cv.capacitance, expected, rtol=1e-12)

    def test_planar_cell_follows_deulings_relations(self):
        # Above the threshold the discrete cell approaches the continuum at
        # second order in the node spacing.
        voltages = (0.9, 1.0, 1.2, 1.5, 2.0, 3.0, 5.0)
        expected = [deuling_at(MATERIAL, D, v) for v in voltages]
        errors = {}
        for nodes in (101, 201):
            cv = curve(MATERIAL, nv.Cell.planar(D, nodes=nodes, pretilt=0.0), voltages)
            errors[nodes] = np.array([c / e[0] - 1.0 for c, e in zip(cv.capacitance, expected)])
            eta = np.array([s.tilt[nodes // 2] for s in cv.states])
            np.testing.assert_allclose(eta, [e[1] for e in expected], atol=1e-3)
        self.assertLess(np.abs(errors[101]).max(), 1.5e-4)
        ratio = np.abs(errors[101]) / np.abs(errors[201])
        self.assertTrue((ratio > 3.0).all(), ratio)

    def test_high_voltage_approach_to_c_parallel(self):
        # C rises towards eps0 eps_par / d with the 1/V deficit of the boundary
        # layers; the layers must span several nodes, hence the fine grid.
        c_par = EPS0 * (MATERIAL.eps_perp + MATERIAL.eps_delta) / D
        voltages = np.array([5.0, 7.0, 10.0])
        cv = curve(MATERIAL, nv.Cell.planar(D, nodes=201, pretilt=0.0), voltages)
        self.assertTrue((np.diff(cv.capacitance) > 0).all())
        self.assertTrue((cv.capacitance < c_par).all())
        np.testing.assert_allclose((c_par - cv.capacitance) * voltages,
                                   tail_coefficient(MATERIAL, D), rtol=5e-3)

    def test_every_instant_of_a_dynamics_run(self):
        # The field-free cell before the step, the director turning towards
        # the field after it, the relaxed cell long after.
        cell = nv.Cell.planar(D, nodes=41)
        times = np.concatenate([[0.0], 1e-5 * 2.0 ** np.arange(18)])
        voltages = np.r_[0.0, np.full(times.size - 1, 2.0)]
        # Step doubling: its long implicit steps approach the settled cell
        # monotonically; the adaptive integrator may overshoot it by its own
        # error (2e-9 relative here), which this strict test would flag.
        run = nv.dynamics(MATERIAL, cell, nv.Drive(times=times, voltages=voltages),
                          integrator="step-doubling")
        c = nv.capacitance(run)
        self.assertEqual(c.shape, times.shape)
        cos_easy = math.cos(cell.easy_tilt[0])
        flat = EPS0 * (MATERIAL.eps_perp + MATERIAL.eps_delta * cos_easy ** 2) / D
        self.assertAlmostEqual(c[0] / flat, 1.0, places=12)
        self.assertTrue((np.diff(c) > 0).all())
        settled = nv.capacitance(nv.equilibrium(MATERIAL, cell, 2.0))
        self.assertAlmostEqual(c[-1] / settled, 1.0, places=7)


if __name__ == "__main__":
    unittest.main()
