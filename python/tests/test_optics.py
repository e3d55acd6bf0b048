"""Jones-calculus transmission against closed forms, and the response-time measure."""

import dataclasses
import math
import unittest

import numpy as np

from _support import norvane as nv
from norvane.optics import jones_transmission

N_O, N_E = 1.5, 1.7
DN = N_E - N_O
WAVELENGTH = 550e-9


def gooch_tarry_parallel(u):
    """90-degree twisted slab, polariser along the entrance director, parallel
    analyser: sin^2((pi/2) sqrt(1 + u^2)) / (1 + u^2), u = 2 dn d / lambda."""
    return math.sin(0.5 * math.pi * math.sqrt(1.0 + u * u)) ** 2 / (1.0 + u * u)


class ClosedForms(unittest.TestCase):
    def test_uniform_planar_slab_between_crossed_polarisers_at_45_degrees(self):
        # T = sin^2(pi dn d / lambda) for any thickness, including the half-wave
        # plate (T = 1) and the full-wave plate (T = 0).
        for d in (0.3e-6, WAVELENGTH / (2 * DN), 2.0e-6, WAVELENGTH / DN, 5.3e-6):
            with self.subTest(d=d):
                tilt = np.full(9, 0.5 * math.pi)
                got = jones_transmission(tilt, np.full(9, 0.25 * math.pi), d, N_O, N_E,
                                         WAVELENGTH, 0.0, 0.5 * math.pi, slices=1)
                want = math.sin(math.pi * DN * d / WAVELENGTH) ** 2
                self.assertAlmostEqual(float(got), want, places=12)
                # Parallel polarisers see the complement.
                par = jones_transmission(tilt, np.full(9, 0.25 * math.pi), d, N_O, N_E,
                                         WAVELENGTH, 0.0, 0.0, slices=1)
                self.assertAlmostEqual(float(par), 1.0 - want, places=12)

    def test_director_along_a_polariser_or_along_the_light_does_not_transmit(self):
        for tilt, twist in ((0.5 * math.pi, 0.0), (0.5 * math.pi, 0.5 * math.pi), (0.0, 0.7)):
            with self.subTest(tilt=tilt, twist=twist):
                got = jones_transmission(np.full(5, tilt), np.full(5, twist), 4e-6, N_O, N_E,
                                         WAVELENGTH, 0.0, 0.5 * math.pi)
                self.assertLess(float(got), 1e-24)

    def test_twisted_nematic_against_gooch_tarry(self):
        # Uniform 90-degree twist of an in-plane director; the slab stack converges
        # to the continuous twist, so the fine grid agrees with the closed form.
        nodes = 201
        tilt = np.full(nodes, 0.5 * math.pi)
        twist = np.linspace(0.0, 0.5 * math.pi, nodes)
        for u in (0.5, math.sqrt(3.0), 2.5, math.sqrt(15.0), 6.0):
            with self.subTest(u=u):
                d = u * WAVELENGTH / (2 * DN)
                par = jones_transmission(tilt, twist, d, N_O, N_E, WAVELENGTH, 0.0, 0.0)
                crossed = jones_transmission(tilt, twist, d, N_O, N_E, WAVELENGTH, 0.0,
                                             0.5 * math.pi)
                self.assertAlmostEqual(float(par), gooch_tarry_parallel(u), delta=2e-5)
                self.assertAlmostEqual(float(par + crossed), 1.0, places=12)  # lossless
        # The first and second Gooch-Tarry minima are dark between parallel polarisers.
        for u in (math.sqrt(3.0), math.sqrt(15.0)):
            d = u * WAVELENGTH / (2 * DN)
            par = jones_transmission(tilt, twist, d, N_O, N_E, WAVELENGTH, 0.0, 0.0)
            self.assertLess(float(par), 1e-5)

    def test_mauguin_limit_guides_the_polarisation(self):
        # u >> 1: the polarisation follows the twist, the crossed analyser passes
        # nearly everything; the leak is bounded by 1/(1 + u^2).
        nodes = 401
        tilt = np.full(nodes, 0.5 * math.pi)
        twist = np.linspace(0.0, 0.5 * math.pi, nodes)
        for u in (20.0, 40.0):
            with self.subTest(u=u):
                d = u * WAVELENGTH / (2 * DN)
                crossed = jones_transmission(tilt, twist, d, N_O, N_E, WAVELENGTH, 0.0,
                                             0.5 * math.pi)
                self.assertGreater(float(crossed), 1.0 - 1.0 / (1.0 + u * u) - 1e-4)

    def test_profiles_of_many_instants_are_computed_together(self):
        tilt = np.array([np.full(7, 0.5 * math.pi), np.full(7, 0.0), np.full(7, 1.0)])
        twist = np.full((3, 7), 0.25 * math.pi)
        together = jones_transmission(tilt, twist, 3e-6, N_O, N_E, WAVELENGTH, 0.0, 1.0)
        alone = [float(jones_transmission(t, p, 3e-6, N_O, N_E, WAVELENGTH, 0.0, 1.0))
                 for t, p in zip(tilt, twist)]
        np.testing.assert_allclose(together, alone, rtol=0, atol=1e-15)

    def test_transmission_of_a_solved_cell_uses_its_material_and_thickness(self):
        # An undeformed planar cell rubbed at 45 degrees to crossed polarisers.
        material = nv.preset("5CB")
        cell = nv.Cell(thickness=3e-6, nodes=11, easy_tilt=(0.5 * math.pi,) * 2,
                       wall_twist=(0.25 * math.pi,) * 2)
        state = nv.equilibrium(material, cell, 0.0)
        optics = nv.Optics(wavelength=633e-9)
        want = math.sin(math.pi * material.delta_n * 3e-6 / 633e-9) ** 2
        self.assertAlmostEqual(nv.transmission(state, optics), want, places=10)


class OpticsFromTheDirector(unittest.TestCase):
    def test_the_same_director_field_written_with_other_angles_transmits_the_same(self):
        # A driven 90-degree TN state; one node rewritten as the same director:
        # twist + 2 pi, or (-tilt, twist + pi). Differencing raw angles would
        # sweep the sublayers through a full or half turn of the twist.
        material = nv.preset("5CB")
        cell = nv.Cell.twisted(thickness=5e-6, nodes=21)
        state = nv.equilibrium(material, cell, 1.4)
        base = nv.transmission(state)
        self.assertGreater(base, 0.2)
        k = 8
        for name, tilt_at, twist_at in (
                ("twist + 2 pi", state.tilt[k], state.twist[k] + 2.0 * math.pi),
                ("twist - 2 pi", state.tilt[k], state.twist[k] - 2.0 * math.pi),
                ("(-tilt, twist + pi)", -state.tilt[k], state.twist[k] + math.pi)):
            with self.subTest(name):
                tilt, twist = state.tilt.copy(), state.twist.copy()
                tilt[k], twist[k] = tilt_at, twist_at
                moved = dataclasses.replace(state, tilt=tilt, twist=twist)
                np.testing.assert_allclose(moved.director(), state.director(), atol=1e-14)
                self.assertAlmostEqual(nv.transmission(moved), base, places=12)


class ResponseTimes(unittest.TestCase):
    def test_exponential_step_response_takes_tau_ln9_from_10_to_90_percent(self):
        tau = 3e-3
        t = np.linspace(0.0, 0.05, 20001)
        for initial, final in ((0.2, 0.9), (1.0, 0.0)):
            with self.subTest(initial=initial, final=final):
                y = final + (initial - final) * np.exp(-t / tau)
                tr = nv.transition_time(t, y)
                self.assertAlmostEqual(tr.duration, tau * math.log(9.0), delta=1e-6)
                self.assertAlmostEqual(tr.t10, -tau * math.log(0.9), delta=1e-6)

    def test_switch_on_and_off_are_measured_from_their_own_steps(self):
        t = np.linspace(0.0, 0.2, 4001)
        v = np.where((t > 0.0) & (t <= 0.1), 5.0, 0.0)
        on_tau, off_tau = 2e-3, 8e-3
        y = np.where(t <= 0.1, np.exp(-t / on_tau),
                     1.0 - (1.0 - math.exp(-0.1 / on_tau)) * np.exp(-(t - 0.1) / off_tau))
        r = nv.response_times(t, y, v)
        self.assertAlmostEqual(r["on"].duration, on_tau * math.log(9.0), delta=2e-5)
        self.assertAlmostEqual(r["off"].duration, off_tau * math.log(9.0), delta=2e-5)
        self.assertAlmostEqual(r["off"].start, 0.1, delta=1e-4)
        with self.assertRaises(ValueError):
            nv.response_times(t, y, np.zeros_like(t))


if __name__ == "__main__":
    unittest.main()
