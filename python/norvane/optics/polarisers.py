"""Ideal polarisers for oblique waves, and the transmittance between them.

An ideal polariser with its transmission axis a = (cos alpha, sin alpha, 0) in
the plate plane passes, of a plane wave with unit propagation vector k_hat, the
field along the projection of a onto the wave's transverse plane,

    e = (a - (a . k_hat) k_hat) / |a - (a . k_hat) k_hat|,

and blocks the field along k_hat x e. In the (p, s) basis of the wave
(see berreman) e = (cos t cos(alpha - psi), sin(alpha - psi)) / norm, with t the
polar angle of the wave in the medium holding the polariser and psi the
azimuth of its plane of incidence. At normal incidence this is the Jones vector
(cos alpha, sin alpha) turned into the (p, s) basis.

The polariser sits in the incidence medium and the analyser in the exit
medium. The transmittance of the stack is the flux that passes the analyser
over the flux of the wave leaving the polariser: 1 for an isotropic,
index-matched layer between parallel polarisers, at every angle.
"""

from __future__ import annotations

import numpy as np


def polariser_vector(axis, cos_t, azimuth):
    """(p, s) components, shape (..., 2), of the field an ideal polariser with
    its axis at `axis` rad from x passes, for a wave of polar-angle cosine
    `cos_t` (real, in the polariser's medium) and plane-of-incidence azimuth
    `azimuth` rad."""
    rel = np.asarray(axis, dtype=float) - np.asarray(azimuth, dtype=float)
    p = np.asarray(cos_t).real * np.cos(rel)
    s = np.sin(rel) + 0.0 * p
    norm = np.sqrt(p * p + s * s)
    # A wave along the polariser axis at grazing incidence (norm 0) passes nothing.
    norm = np.where(norm > 0.0, norm, np.inf)
    return np.stack([p / norm, s / norm], axis=-1)


def between_polarisers(response, polariser, analyser, n_in, n_out):
    """Transmittance of a StackResponse between an ideal polariser (in the
    incidence medium, axis `polariser` rad) and analyser (exit medium, axis
    `analyser` rad), of the response's shape."""
    azimuth = response.azimuth
    cos_in = response.q_in / n_in
    cos_out = np.real(response.q_out) / n_out
    j_in = polariser_vector(polariser, cos_in, azimuth)
    j_out = polariser_vector(analyser, cos_out, azimuth)
    amplitude = np.einsum("...i,...ij,...j->...", j_out, response.t, j_in)
    flux = np.real(response.q_out) / response.q_in
    return flux * np.abs(amplitude) ** 2

