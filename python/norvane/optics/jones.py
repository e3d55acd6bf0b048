"""Transmission between polarisers at normal incidence by the Jones calculus.

Light enters at z = 0 through the polariser and leaves at z = d through the
analyser. Each sublayer is a uniaxial retarder whose slow axis is the
in-plane azimuth of the director and whose retardation is
2 pi (n_eff - n_o) h / lambda, with the extraordinary index seen by light
travelling at the angle t to the optic axis,

    1/n_eff^2 = cos^2(t)/n_o^2 + sin^2(t)/n_e^2.

Reflections and absorption are left out; the transmission is the fraction of
the light leaving the polariser that passes the analyser (1 for an isotropic
layer between parallel polarisers).
"""

from __future__ import annotations

import math

import numpy as np

from .layers import sublayer_angles


def effective_index(tilt, n_o, n_e):
    """Index of the extraordinary wave travelling along z for a director tilted
    by `tilt` rad from z."""
    c, s = np.cos(tilt), np.sin(tilt)
    return n_o * n_e / np.sqrt((n_e * c) ** 2 + (n_o * s) ** 2)


def jones_transmission(tilt, twist, thickness, n_o, n_e, wavelength, polariser, analyser,
                       slices=4):
    """Transmission of director profiles between polarisers at normal incidence.

    Parameters
    ----------
    tilt, twist : array_like, shape (..., N)
        Director angles at N equally spaced nodes across `thickness`, rad; the
        leading axes (instants, cases) are kept.
    thickness : float
        Layer thickness, m.
    n_o, n_e : float
        Ordinary and extraordinary indices.
    wavelength : float
        Vacuum wavelength, m.
    polariser, analyser : float
        Transmission axes, rad from x.
    slices : int
        Sublayers per grid interval.

    Returns
    -------
    numpy.ndarray
        Transmission, of the leading shape of `tilt`.
    """
    tilt = np.asarray(tilt, dtype=float)
    lead = tilt.shape[:-1]
    th, ph = sublayer_angles(tilt, twist, slices)
    th = th.reshape(-1, th.shape[-1])
    ph = ph.reshape(-1, ph.shape[-1])
    layers = th.shape[1]
    h = thickness / layers
    c2, s2 = np.cos(2.0 * ph), np.sin(2.0 * ph)
    half = math.pi * (effective_index(th, n_o, n_e) - n_o) * h / wavelength  # Gamma/2
    cg, sg = np.cos(half), np.sin(half)
    ex = np.full(th.shape[0], math.cos(polariser), dtype=complex)
    ey = np.full(th.shape[0], math.sin(polariser), dtype=complex)
    # Each slab: R(-phi) diag(exp(-i G/2), exp(i G/2)) R(phi), common phase dropped.
    for k in range(layers):
        a = cg[:, k] - 1j * sg[:, k] * c2[:, k]
        b = -1j * sg[:, k] * s2[:, k]
        d = cg[:, k] + 1j * sg[:, k] * c2[:, k]
        ex, ey = a * ex + b * ey, b * ex + d * ey
    out = math.cos(analyser) * ex + math.sin(analyser) * ey
    return (np.abs(out) ** 2).reshape(lead)
