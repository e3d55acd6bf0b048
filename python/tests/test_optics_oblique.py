"""Oblique-incidence optics: the 4 x 4 method and extended Jones against closed
forms, against each other and against the Jones calculus; energy balance;
polarisers and the symmetry of viewing maps; colour; the checks of Optics."""

import dataclasses
import math
import unittest

import numpy as np
import scipy.linalg

from _support import norvane as nv
from norvane.optics import colour, dispersion, jones_transmission, sublayer_directors
from norvane.optics.berreman import stack_response as berreman_response
from norvane.optics.extended_jones import stack_response as jones_response
from norvane.optics.modes import berreman_matrix, isotropic_modes, uniaxial_modes
from norvane.optics.polarisers import between_polarisers

N_O, N_E = 1.53, 1.71
WAVELENGTH = 550e-9


def uniform(tilt, twist, layers=4):
    """Directors of `layers` equal sublayers of one uniform director."""
    return sublayer_directors(np.full(layers + 1, tilt), np.full(layers + 1, twist), 1)


def fresnel(n1, n2, c1, c2):
    """(r_s, t_s, r_p, t_p) of one interface with the p convention p = s x k_hat
    for every wave (so r_p = -r_s at normal incidence)."""
    return ((n1 * c1 - n2 * c2) / (n1 * c1 + n2 * c2), 2 * n1 * c1 / (n1 * c1 + n2 * c2),
            (n2 * c1 - n1 * c2) / (n2 * c1 + n1 * c2), 2 * n1 * c1 / (n2 * c1 + n1 * c2))


def airy(r12, t12, r23, t23, phase):
    """Transmitted and reflected amplitudes of a slab with one-pass phase `phase`."""
    e = np.exp(1j * phase)
    den = 1.0 + r12 * r23 * e * e
    return t12 * t23 * e / den, (r12 + r23 * e * e) / den


def reference_4x4(directors, thickness, wavelength, polar, azimuth, n_o, n_e, n_in, n_out):
    """t and r from the matrix exponential of each sublayer's 4 x 4 matrix: no
    eigenwaves, only the differential equation and the isotropic end media."""
    k0 = 2 * math.pi / wavelength
    h = thickness / len(directors)
    kx, ky = n_in * math.sin(polar) * math.cos(azimuth), n_in * math.sin(polar) * math.sin(azimuth)
    m = np.eye(4, dtype=complex)
    for n in directors:
        m = scipy.linalg.expm(1j * k0 * h * berreman_matrix(n, kx, ky, n_o, n_e)) @ m
    _, f_in = isotropic_modes(n_in, kx, ky, azimuth)
    _, f_out = isotropic_modes(n_out, kx, ky, azimuth)
    # f_out[:, :2] t = m (f_in[:, :2] + f_in[:, 2:] r), for the two incident columns.
    a = np.hstack([f_out[:, :2], -m @ f_in[:, 2:]])
    sol = np.linalg.solve(a, m @ f_in[:, :2])
    return sol[:2], sol[2:]


class ClosedForms(unittest.TestCase):
    def test_isotropic_slab_between_media_follows_airy_for_s_and_p(self):
        n2, d = 2.0, 1.1e-6
        polar = np.radians([0.0, 25.0, 50.0, 70.0])
        for n1, n3 in ((1.5, 1.5), (1.5, 1.0), (1.0, 1.33)):
            with self.subTest(n_in=n1, n_out=n3):
                got = berreman_response(uniform(0.7, 0.3), d, 600e-9, polar, 0.9, n_o=n2,
                                        n_e=n2, n_in=n1, n_out=n3)
                c1 = np.cos(polar)
                kt = n1 * np.sin(polar)
                c2 = np.sqrt(1 - (kt / n2) ** 2 + 0j)
                c3 = np.sqrt(1 - (kt / n3) ** 2 + 0j)
                rs12, ts12, rp12, tp12 = fresnel(n1, n2, c1, c2)
                rs23, ts23, rp23, tp23 = fresnel(n2, n3, c2, c3)
                phase = 2 * math.pi / 600e-9 * n2 * c2 * d
                ts, rs = airy(rs12, ts12, rs23, ts23, phase)
                tp, rp = airy(rp12, tp12, rp23, tp23, phase)
                ok = np.real(c3) > 0  # beyond the critical angle nothing leaves
                np.testing.assert_allclose(got.t[ok, 1, 1], ts[ok], atol=1e-12)
                np.testing.assert_allclose(got.t[ok, 0, 0], tp[ok], atol=1e-12)
                np.testing.assert_allclose(got.r[:, 1, 1], rs, atol=1e-12)
                np.testing.assert_allclose(got.r[:, 0, 0], rp, atol=1e-12)
                # An isotropic slab does not mix s and p.
                self.assertLess(np.abs(got.t[..., 0, 1]).max() + np.abs(got.r[..., 1, 0]).max(),
                                1e-13)

    def test_plate_at_45_degrees_between_crossed_polarisers_transmits_sin2(self):
        # Extended Jones is the Jones calculus at normal incidence: exact. The
        # 4 x 4 method keeps the reflections at the faces; with the media at
        # the plate's mean index and dn = 0.01 each face reflects
        # ((dn/2) / (2 n))^2 ~ 3e-6, so the transmission is sin^2 within 1e-4.
        for name, response, n_o, n_e, tol in (
                ("extended Jones", jones_response, N_O, N_E, 1e-12),
                ("4x4", berreman_response, 1.60, 1.61, 1e-4)):
            dn, mean = n_e - n_o, 0.5 * (n_o + n_e)
            for d in (0.4e-6, WAVELENGTH / (2 * dn), 1.7e-6, WAVELENGTH / dn):
                with self.subTest(name, d=d):
                    r = response(uniform(0.5 * math.pi, 0.25 * math.pi), d, WAVELENGTH,
                                 n_o=n_o, n_e=n_e, n_in=mean, n_out=mean)
                    got = between_polarisers(r, 0.0, 0.5 * math.pi, mean, mean)
                    want = math.sin(math.pi * dn * d / WAVELENGTH) ** 2
                    self.assertAlmostEqual(float(got), want, delta=tol)

    def test_c_plate_retards_its_two_eigenwaves_by_the_closed_form_kz_difference(self):
        # Optic axis along z: the s wave is ordinary, kz_o = sqrt(n_o^2 - kt^2),
        # and the p wave extraordinary, kz_e = n_o sqrt(1 - kt^2 / n_e^2). In
        # glass matched to n_o the s wave meets no interface at all.
        d = 3.2e-6
        polar = np.radians([0.0, 10.0, 35.0, 60.0])
        azimuth = np.radians([0.0, 70.0, 200.0, 315.0])
        kt = N_O * np.sin(polar)
        k0 = 2 * math.pi / WAVELENGTH
        want = k0 * d * (N_O * np.sqrt(1 - kt ** 2 / N_E ** 2) - np.sqrt(N_O ** 2 - kt ** 2))
        # Extended Jones carries the two waves with no face reflections: exact.
        # The 4 x 4 phase also carries the p wave's multiple reflections at the
        # faces (n_o glass against the wave's own index, up to 1.55 at 35
        # degrees: reflectance below 1e-4, a phase of at most 2 |r|^2); they
        # grow towards grazing incidence.
        for name, response, count, tol in (("extended Jones", jones_response, 4, 1e-9),
                                           ("4x4", berreman_response, 3, 2e-3)):
            with self.subTest(name):
                r = response(uniform(0.0, 0.0), d, WAVELENGTH, polar[:count], azimuth[:count],
                             n_o=N_O, n_e=N_E, n_in=N_O, n_out=N_O)
                self.assertLess(np.abs(r.t[:, 0, 1]).max() + np.abs(r.t[:, 1, 0]).max(), 1e-12)
                got = np.angle(r.t[:, 0, 0] / r.t[:, 1, 1])
                np.testing.assert_allclose(np.angle(np.exp(1j * (got - want[:count]))), 0.0,
                                           atol=tol)
        self.assertGreater(abs(want[-1]), 1.0)  # a retardation of several radians

    def test_closed_form_eigenwaves_solve_the_4x4_equation(self):
        rng = np.random.default_rng(3)
        cases = [rng.normal(size=3) for _ in range(6)] + [np.array([0.0, 0.0, 1.0]),
                                                            np.array([0.6, 0.0, 0.8])]
        for n in cases:
            n = n / np.linalg.norm(n)
            for kx, ky, psi in ((0.0, 0.0, 0.3), (0.4, -0.7, math.atan2(-0.7, 0.4)),
                                (0.6 * 0.6, 0.6 * 0.8, math.atan2(0.8, 0.6))):
                with self.subTest(n=n.round(3).tolist(), k=(kx, ky)):
                    q, f = uniaxial_modes(n, np.array(kx), np.array(ky), np.array(psi), N_O, N_E)
                    d = berreman_matrix(n, np.array(kx), np.array(ky), N_O, N_E)
                    for w in range(4):
                        v = f[:, w]
                        self.assertGreater(np.linalg.norm(v), 1e-3)
                        np.testing.assert_allclose(d @ v, q[w] * v, atol=1e-12)
                    self.assertGreater(abs(np.linalg.det(f)), 1e-6)  # a full basis
                    self.assertTrue(np.all(q[:2].real > 0) and np.all(q[2:].real < 0))


class Polarisers(unittest.TestCase):
    def test_crossed_ideal_polarisers_leak_off_axis_as_their_projected_axes_do(self):
        # Isotropic layer matched to the glass: the light reaches the analyser
        # unchanged, so the stack passes (e_an . e_pol)^2 of the two axes
        # projected onto the wave's transverse plane; delta = alpha - psi.
        polar = np.radians([0.0, 20.0, 45.0, 70.0])[:, None]
        azimuth = np.radians([0.0, 30.0, 45.0, 100.0, 225.0])[None, :]
        alpha = math.radians(10.0)
        for name, response in (("extended Jones", jones_response), ("4x4", berreman_response)):
            with self.subTest(name):
                r = response(uniform(0.4, 0.2), 3e-6, WAVELENGTH, polar, azimuth, n_o=1.5,
                             n_e=1.5, n_in=1.5, n_out=1.5)
                crossed = between_polarisers(r, alpha, alpha + 0.5 * math.pi, 1.5, 1.5)
                parallel = between_polarisers(r, alpha, alpha, 1.5, 1.5)
                c2 = np.cos(polar) ** 2
                d = alpha - azimuth
                want = (np.sin(d) * np.cos(d) * (1 - c2)) ** 2 / (
                    (c2 * np.cos(d) ** 2 + np.sin(d) ** 2) * (c2 * np.sin(d) ** 2 + np.cos(d) ** 2))
                np.testing.assert_allclose(crossed, want, atol=1e-12)
                # A parallel analyser projects to the same field and passes it all
                # (the two projected axes are not orthogonal off axis: the
                # crossed leak does not come out of the parallel light).
                np.testing.assert_allclose(parallel, 1.0, atol=1e-12)
                self.assertGreater(crossed.max(), 0.05)  # the leak at 70 degrees


class FourByFour(unittest.TestCase):
    def test_the_stack_matches_a_product_of_matrix_exponentials(self):
        # Twisted, tilted profile with one sublayer exactly along z (the
        # degenerate eigenwaves) at normal and oblique incidence, media of
        # unequal index.
        tilt = np.concatenate([[0.0], np.linspace(0.3, 1.4, 8)])
        twist = np.linspace(0.0, 0.5 * math.pi, 9)
        dirs = sublayer_directors(tilt, twist, 1)
        dirs[0] = (0.0, 0.0, 1.0)
        for polar, azimuth, wl in ((0.0, 0.0, 450e-9), (0.0, 1.0, 600e-9), (0.5, 0.3, 500e-9),
                                   (1.1, 2.5, 700e-9)):
            with self.subTest(polar=polar, azimuth=azimuth):
                got = berreman_response(dirs, 4e-6, wl, polar, azimuth, n_o=N_O, n_e=N_E,
                                        n_in=1.5, n_out=1.6)
                t, r = reference_4x4(dirs, 4e-6, wl, polar, azimuth, N_O, N_E, 1.5, 1.6)
                np.testing.assert_allclose(got.t, t, atol=1e-10)
                np.testing.assert_allclose(got.r, r, atol=1e-10)

    def test_waves_evanescent_in_the_layer_tunnel_and_balance_energy(self):
        # From glass of 1.8 beyond the layer's critical angles (sin 60 * 1.8 =
        # 1.56 > n_o; 75 degrees: 1.74 > n_e) light tunnels through a thin
        # layer and is totally reflected by a thick one, where the growing
        # waves would swamp the decaying ones without orthonormalisation.
        dirs = sublayer_directors(np.linspace(0.05, 1.5, 21), np.linspace(-0.3, 4.0, 21), 2)
        polar = np.radians([40.0, 60.0, 75.0])
        thin = berreman_response(dirs, 0.3e-6, WAVELENGTH, polar, 0.7, n_o=N_O, n_e=N_E,
                                 n_in=1.8, n_out=1.8)
        thick = berreman_response(dirs, 6e-6, WAVELENGTH, polar, 0.7, n_o=N_O, n_e=N_E,
                                  n_in=1.8, n_out=1.8)
        for r in (thin, thick):
            self.assertLess(np.abs(r.T_p + r.R_p - 1.0).max(), 1e-12)
            self.assertLess(np.abs(r.T_s + r.R_s - 1.0).max(), 1e-12)
        self.assertGreater(thin.T_p[2], 0.01)  # tunnelling
        self.assertLess(thick.T_p[2], 1e-20)
        for k, p in enumerate(polar):
            t, r = reference_4x4(dirs, 0.3e-6, WAVELENGTH, p, 0.7, N_O, N_E, 1.8, 1.8)
            np.testing.assert_allclose(thin.t[k], t, atol=1e-10)
            np.testing.assert_allclose(thin.r[k], r, atol=1e-10)

    def test_lossless_stacks_balance_energy(self):
        tilt = np.linspace(0.05, 1.5, 21)
        twist = np.linspace(-0.3, 4.0, 21)  # a supertwist
        dirs = sublayer_directors(tilt, twist, 2)
        wl = np.array([400e-9, 550e-9, 700e-9])[:, None, None]
        polar = np.radians([0.0, 20.0, 45.0, 75.0])[None, :, None]
        azimuth = np.radians(np.arange(0, 360, 45))[None, None, :]
        for n_in, n_out in ((1.5, 1.5), (1.5, 1.0), (1.0, 1.7)):
            with self.subTest(n_in=n_in, n_out=n_out):
                r = berreman_response(dirs, 6e-6, wl, polar, azimuth, n_o=N_O, n_e=N_E,
                                      n_in=n_in, n_out=n_out)
                self.assertLess(np.abs(r.T_p + r.R_p - 1.0).max(), 1e-12)
                self.assertLess(np.abs(r.T_s + r.R_s - 1.0).max(), 1e-12)
                if n_in > n_out:  # past the critical angle everything comes back
                    self.assertLess(r.T_p[:, -1].max(), 1e-20)
                self.assertGreater(r.R_s.max(), 1e-3)
                # Extended Jones has lossless interfaces and no reflections:
                # all the light leaves, unless the exit medium reflects it totally.
                x = jones_response(dirs, 6e-6, wl, polar, azimuth, n_o=N_O, n_e=N_E,
                                   n_in=n_in, n_out=n_out)
                leaves = np.broadcast_to(n_in * np.sin(polar) < n_out, x.T_p.shape)
                for power in (x.T_p, x.T_s):
                    np.testing.assert_allclose(power, np.where(leaves, 1.0, 0.0), atol=1e-12)
        with self.assertRaises(ValueError) as caught:  # evanescent in the layer
            jones_response(dirs, 6e-6, WAVELENGTH, 1.2, 0.0, n_o=N_O, n_e=N_E, n_in=1.8)
        self.assertIn("berreman", str(caught.exception))


class TwistedNematic(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.material = nv.preset("5CB")
        cls.cell = nv.Cell.twisted(thickness=5e-6, nodes=41)
        cls.states = {v: nv.equilibrium(cls.material, cls.cell, v) for v in (0.0, 1.4, 3.0)}

    def test_4x4_and_extended_jones_agree_with_the_jones_calculus_at_normal_incidence(self):
        # Media at the mean index: each face of the 4 x 4 stack reflects up to
        # R = ((n_e - n_o)/2 / (n_o + mean))^2 = 8.2e-4 of a wave, and two faces
        # make a Fabry-Perot whose transmission dips by up to 4 R. Extended
        # Jones couples the two forward waves by (n_a + n_b) / (2 sqrt(n_a n_b))
        # times the twist rate, 1 + dn^2 / (8 n_o n_e) = 1 + 1.5e-3 of Jones'.
        mean = 0.5 * (N_O + N_E)
        four_r = 4.0 * ((mean - N_O) / (mean + N_O)) ** 2
        for v, state in self.states.items():
            for pol, ana in ((0.0, 0.5 * math.pi), (0.0, 0.0), (0.3, 1.2)):
                with self.subTest(v=v, polariser=pol, analyser=ana):
                    jones = float(jones_transmission(state.tilt, state.twist, 5e-6, N_O, N_E,
                                                     WAVELENGTH, pol, ana, slices=4))
                    dirs = sublayer_directors(state.tilt, state.twist, 4)
                    r4 = berreman_response(dirs, 5e-6, WAVELENGTH, n_o=N_O, n_e=N_E,
                                           n_in=mean, n_out=mean)
                    rx = jones_response(dirs, 5e-6, WAVELENGTH, n_o=N_O, n_e=N_E)
                    self.assertAlmostEqual(float(between_polarisers(rx, pol, ana, 1.5, 1.5)),
                                           jones, delta=1e-3)
                    self.assertAlmostEqual(float(between_polarisers(r4, pol, ana, mean, mean)),
                                           jones, delta=four_r + 2e-4)
        # The field-free TN guides the light: bright between crossed polarisers.
        self.assertGreater(nv.transmission(self.states[0.0]), 0.9)

    def test_gooch_tarry_first_minimum_is_dark_in_every_method(self):
        # Uniform 90-degree twist of an in-plane director with u = 2 dn d / lambda
        # = sqrt(3): the parallel-polariser leak vanishes in the Jones calculus;
        # the two other methods shift the minimum by their small corrections.
        nodes = 201
        tilt = np.full(nodes, 0.5 * math.pi)
        twist = np.linspace(0.0, 0.5 * math.pi, nodes)
        d = math.sqrt(3.0) * WAVELENGTH / (2 * (N_E - N_O))
        dirs = sublayer_directors(tilt, twist, 1)
        mean = 0.5 * (N_O + N_E)
        jones = float(jones_transmission(tilt, twist, d, N_O, N_E, WAVELENGTH, 0.0, 0.0, 1))
        x = float(between_polarisers(jones_response(dirs, d, WAVELENGTH, n_o=N_O, n_e=N_E),
                                     0.0, 0.0, 1.5, 1.5))
        b = float(between_polarisers(berreman_response(dirs, d, WAVELENGTH, n_o=N_O, n_e=N_E,
                                                       n_in=mean, n_out=mean),
                                     0.0, 0.0, mean, mean))
        # The corrections are first order in dn^2 / (8 n_o n_e) = 1.5e-3 (coupling)
        # and in the face reflectance (~8e-4), so the leak at the minimum is of
        # their square.
        self.assertLess(jones, 1e-5)
        self.assertLess(x, 1e-5)
        self.assertLess(b, 1e-5)
        # Away from the minimum the leak is large.
        far = float(jones_transmission(tilt, twist, 0.6 * d, N_O, N_E, WAVELENGTH, 0.0, 0.0, 1))
        self.assertGreater(far, 0.05)

    def test_transmission_through_optics_follows_the_method_and_the_angle(self):
        state = self.states[1.4]
        normal = nv.transmission(state)
        self.assertAlmostEqual(nv.transmission(state, nv.Optics(method="berreman",
                                                                n_in=1.62, n_out=1.62)),
                               normal, delta=2e-3)
        oblique = [nv.transmission(state, nv.Optics(polar=0.5, azimuth=a, method=m))
                   for m in ("jones", "berreman") for a in (0.0, 2.0)]
        self.assertAlmostEqual(oblique[0], oblique[2], delta=0.02)
        self.assertAlmostEqual(oblique[1], oblique[3], delta=0.02)
        self.assertGreater(abs(oblique[0] - oblique[1]), 0.01)  # the view depends on azimuth
        # A V-T curve seen off the normal is the transmission of its states.
        curve = nv.voltage_transmission(self.material, self.cell, [1.4],
                                        optics=nv.Optics(polar=0.5, method="berreman"),
                                        method="continuation")
        self.assertAlmostEqual(curve.transmission[0], oblique[2], delta=1e-6)

    def test_the_same_director_with_a_wrapped_twist_looks_the_same_from_every_side(self):
        state = self.states[1.4]
        tilt, twist = state.tilt.copy(), state.twist.copy()
        twist[17] += 2.0 * math.pi
        tilt[25], twist[25] = -tilt[25], twist[25] + math.pi
        moved = dataclasses.replace(state, tilt=tilt, twist=twist)
        for optics in (nv.Optics(), nv.Optics(polar=0.6, azimuth=1.0),
                       nv.Optics(polar=0.6, azimuth=1.0, method="berreman")):
            with self.subTest(optics=optics):
                self.assertAlmostEqual(nv.transmission(moved, optics),
                                       nv.transmission(state, optics), places=12)


class Colour(unittest.TestCase):
    def test_full_transmission_of_d65_is_the_d65_white_point(self):
        wl = colour.visible_wavelengths(31)
        flat = nv.optics.Spectrum(wl, np.ones(wl.size))
        x, y = flat.xy
        # The 10 nm tables reproduce the white point to their 4 printed digits.
        self.assertAlmostEqual(x, 0.3127, delta=2e-4)
        self.assertAlmostEqual(y, 0.3290, delta=2e-4)
        np.testing.assert_allclose(flat.lab, [100.0, 0.0, 0.0], atol=1e-9)
        self.assertAlmostEqual(flat.xyz[1], 100.0, places=9)
        # A grey filter keeps the chromaticity and lowers L*.
        grey = nv.optics.Spectrum(wl, np.full(wl.size, 0.2))
        np.testing.assert_allclose(grey.xy, flat.xy, atol=1e-12)
        self.assertLess(grey.lab[0], 60.0)

    def test_lab_and_delta_e_agree_with_the_colour_library(self):
        from colormath.color_conversions import convert_color
        from colormath.color_objects import LabColor, XYZColor
        from colormath.color_constants import ILLUMINANTS
        white = 100.0 * np.array(ILLUMINANTS["2"]["d65"])
        samples = np.array([[30.0, 40.0, 20.0], [95.0, 100.0, 108.0], [0.2, 0.1, 0.5],
                            [60.0, 20.0, 5.0]])
        ours = colour.lab(samples, white)
        for s, got in zip(samples, ours):
            ref = convert_color(XYZColor(*(s / 100.0), observer="2", illuminant="d65"), LabColor)
            # The library uses the rounded constants 0.008856 and 903.3 of the
            # dark branch; they move L*, a*, b* by a few 1e-5.
            np.testing.assert_allclose(got, [ref.lab_l, ref.lab_a, ref.lab_b], atol=1e-4)
        self.assertAlmostEqual(float(colour.delta_e(ours[0], ours[1])),
                               float(np.sqrt(np.sum((ours[0] - ours[1]) ** 2))), places=12)

    def test_a_coloured_filter_moves_the_chromaticity_towards_its_band(self):
        wl = colour.visible_wavelengths(81)
        red = nv.optics.Spectrum(wl, (wl > 600e-9).astype(float))
        blue = nv.optics.Spectrum(wl, (wl < 480e-9).astype(float))
        self.assertGreater(red.xy[0], 0.6)
        self.assertLess(blue.xy[1], 0.2)
        self.assertGreater(float(colour.delta_e(red.lab, blue.lab)), 100.0)
        with self.assertRaises(ValueError):
            colour.xyz(wl[5:], np.ones(wl.size - 5))  # must cover 380-780 nm


class Dispersion(unittest.TestCase):
    def test_preset_laws_pass_through_the_material_at_550_nm_and_fall_with_wavelength(self):
        for name in nv.presets():
            m = nv.preset(name)
            with self.subTest(name):
                n_o, n_e = dispersion.indices(m, np.array([450e-9, 550e-9, 650e-9]))
                self.assertAlmostEqual(n_o[1], m.n_o, places=12)
                self.assertAlmostEqual(n_e[1], m.n_e, places=12)
                self.assertTrue(n_o[0] > n_o[1] > n_o[2] and n_e[0] > n_e[1] > n_e[2])
                self.assertGreater(n_e[0] - n_o[0], n_e[2] - n_o[2])  # dn grows to the blue
        changed = nv.preset("5CB", n_e=1.80)
        self.assertAlmostEqual(float(dispersion.indices(changed, 550e-9)[1]), 1.80, places=12)

    def test_spectrum_at_550_nm_is_the_transmission_there(self):
        cell = nv.Cell.planar(4e-6, nodes=11)
        state = nv.equilibrium(nv.preset("E7"), cell, 0.0)
        s = nv.optics.spectrum(state, wavelengths=[380e-9, 550e-9, 780e-9])
        self.assertAlmostEqual(s.transmission[1], nv.transmission(state), places=12)
        # Dispersion is felt away from 550 nm.
        flat = nv.optics.spectrum(state, nv.Optics(), wavelengths=[450e-9])
        disp = nv.optics.spectrum(state, nv.Optics(dispersion=True), wavelengths=[450e-9])
        self.assertGreater(abs(flat.transmission[0] - disp.transmission[0]), 1e-3)


class OpticsSettings(unittest.TestCase):
    def test_bad_values_are_refused_with_name_unit_and_value(self):
        cases = [
            (dict(wavelength=550), ["optics.wavelength", "metres", "550e-9"]),
            (dict(wavelength=-550e-9), ["optics.wavelength", "> 0", "-5.5e-07"]),
            (dict(wavelength=0.0), ["optics.wavelength", "> 0"]),
            (dict(wavelength=float("nan")), ["optics.wavelength", "finite"]),
            (dict(wavelength="550e-9"), ["optics.wavelength", "str"]),
            (dict(polariser=45.0), ["optics.polariser", "radians"]),
            (dict(analyser=float("inf")), ["optics.analyser", "finite"]),
            (dict(polar=1.6), ["optics.polar", "[0, pi/2)"]),
            (dict(polar=60.0), ["optics.polar", "radians"]),
            (dict(polar=-0.1), ["optics.polar"]),
            (dict(method="4x4"), ["optics.method", "'berreman'"]),
            (dict(slices=0), ["optics.slices", "integer"]),
            (dict(n_in=0.5), ["optics.n_in", ">= 1"]),
            (dict(n_o=0.0), ["optics.n_o", ">= 1"]),
            (dict(dispersion="yes"), ["optics.dispersion", "True or False"]),
        ]
        for changes, fragments in cases:
            with self.subTest(**{k: repr(v) for k, v in changes.items()}):
                with self.assertRaises(ValueError) as caught:
                    nv.Optics(**changes)
                for fragment in fragments:
                    self.assertIn(fragment, str(caught.exception))
        with self.assertRaises(ValueError):
            nv.Optics().replace(wavelength=633)
        # The direct calls check their arrays of wavelengths and angles too.
        state = nv.equilibrium(nv.preset("5CB"), nv.Cell.planar(3e-6, nodes=5), 0.0)
        for call, fragment in (
                (lambda: nv.optics.berreman(state, wavelength=[550e-9, 550]), "metres"),
                (lambda: nv.optics.extended_jones(state, wavelength=-550e-9), "metres"),
                (lambda: nv.optics.berreman(state, polar=[0.2, 1.7]), "[0, pi/2)"),
                (lambda: nv.optics.spectrum(state, wavelengths=[0.0, 550e-9]), "wavelength")):
            with self.subTest(fragment):
                with self.assertRaises(ValueError) as caught:
                    call()
                self.assertIn(fragment, str(caught.exception))

    def test_default_polarisers_show_an_untwisted_cell_at_45_degrees(self):
        material = nv.preset("5CB")
        planar = nv.Cell(thickness=2e-6, nodes=11, easy_tilt=(0.5 * math.pi,) * 2,
                         wall_twist=(0.4, 0.4))
        state = nv.equilibrium(material, planar, 0.0)
        want = math.sin(math.pi * material.delta_n * 2e-6 / WAVELENGTH) ** 2
        self.assertGreater(want, 0.1)
        self.assertAlmostEqual(nv.transmission(state), want, places=10)
        self.assertEqual(nv.Optics().axes(planar), (0.4 + 0.25 * math.pi, 0.4 + 0.75 * math.pi))
        # A twisted cell keeps the polariser along its entrance director.
        tn = nv.Cell.twisted(thickness=5e-6, nodes=11)
        self.assertEqual(nv.Optics().axes(tn), (0.0, 0.5 * math.pi))
        self.assertEqual(nv.Optics(polariser=0.2, analyser=0.3).axes(planar), (0.2, 0.3))

    def test_a_cell_file_without_polarisers_takes_the_same_defaults(self):
        from norvane import study
        config = {"material": {"preset": "5CB"},
                  "cell": {"thickness": 2e-6, "nodes": 11, "easy_tilt_deg": [88.0, 88.0],
                           "wall_twist_deg": [20.0, 20.0]}}
        material, cell, optics = study.build(config)[:3]
        np.testing.assert_allclose(optics.axes(cell), np.radians([65.0, 155.0]), atol=1e-15)
        curve = nv.voltage_transmission(material, cell, [0.0, 0.5], optics=optics)
        self.assertGreater(curve.transmission.min(), 0.1)  # not black below the threshold

    def test_vt_curve_by_direct_solves_below_the_threshold_is_the_continued_one(self):
        material = nv.preset("5CB")
        cell = nv.Cell.planar(3e-6, nodes=11)
        below = [0.0, 0.3, 0.6]  # the splay threshold of 5CB is 0.76 V
        direct = nv.voltage_transmission(material, cell, below, method="direct")
        continued = nv.voltage_transmission(material, cell, below, method="continuation")
        self.assertEqual(direct.method, "direct")
        np.testing.assert_allclose(direct.transmission, continued.transmission, atol=1e-9)
        with self.assertRaises(ValueError) as caught:
            nv.voltage_transmission(material, cell, below, method="newton")
        self.assertIn("'direct'", str(caught.exception))

    def test_keyword_changes_of_the_optics_and_the_dynamics_result(self):
        material = nv.preset("5CB")
        cell = nv.Cell.twisted(thickness=5e-6, nodes=11)
        run = nv.dynamics(material, cell, nv.Drive.switching(5.0, 0.002, 0.004, 1e-3))
        per_instant = nv.transmission(run, wavelength=600e-9)
        self.assertEqual(per_instant.shape, run.t.shape)
        np.testing.assert_allclose(per_instant, nv.transmission(run, nv.Optics(wavelength=600e-9)),
                                   rtol=0, atol=0)
        oblique = nv.transmission(run, polar=0.4, method="berreman")
        self.assertEqual(oblique.shape, run.t.shape)
        last = nv.optics.berreman(run, polar=0.4, slices=4)
        self.assertAlmostEqual(float(between_polarisers(last, 0.0, 0.5 * math.pi, 1.5, 1.5)),
                               oblique[-1], places=12)


if __name__ == "__main__":
    unittest.main()
