"""Extended Jones optics: forward waves only, for any incidence.

The same geometry and conventions as the 4 x 4 method (see berreman), with the
reflected waves left out. In each sublayer the light is the pair of forward
eigenwaves (ordinary and extraordinary), each advancing by exp(i k0 q h); at
the boundary between two sublayers the tangential field (E and H) is
projected onto the forward waves of the next one, in the flux form in which
the waves are orthogonal, and what a backward wave would take is dropped
(second order in the small index step between sublayers).

The two outer interfaces are ideal: they pass all the light, mixing its two
polarisations as the unitary factor U of the projection P of the incident
waves onto the transmitted ones does (amplitudes normalised to unit flux;
P = U |P| by the polar decomposition; P is the interface's Fresnel
transmission to first order in its reflection).
So an isotropic index-matched stack transmits t = I, a uniform layer at normal
incidence is the Jones calculus, and the method agrees with the 4 x 4 one
where the outer media are matched to the layer and reflections are small.
Every wave in the layer must propagate (in-plane index below n_o and n_e).
"""

from __future__ import annotations

import numpy as np

from ._fast import (Medium, form, isotropic_waves, polar_unitary, projection, unit_flux,
                    waves)
from .berreman import StackResponse, _geometry
from .modes import flux_form, isotropic_modes, uniaxial_modes


def _normalised(fields):
    """Waves scaled to unit flux (|flux form| = 1); NaN where a wave carries none."""
    norm = np.real(flux_form(fields, fields))
    scale = np.where(np.abs(norm) > 0.0, 1.0 / np.sqrt(np.abs(norm)), np.nan)
    return fields * scale[None, :, :]


def _polar_unitary(t):
    """Unitary factor U of t = U P (P Hermitian positive), t of shape (m, 2, 2)."""
    m = np.conj(np.swapaxes(t, -1, -2)) @ t
    det = np.real(m[:, 0, 0] * m[:, 1, 1] - m[:, 0, 1] * m[:, 1, 0])
    s = np.sqrt(np.maximum(det, 0.0))
    tr = np.sqrt(np.real(m[:, 0, 0] + m[:, 1, 1]) + 2.0 * s)
    # P = (m + s I) / tr, so P^-1 = tr adj(m + s I) / det(m + s I)
    a, b, c, d = m[:, 0, 0] + s, m[:, 0, 1], m[:, 1, 0], m[:, 1, 1] + s
    inv = np.empty_like(m)
    scale = tr / (a * d - b * c)
    inv[:, 0, 0], inv[:, 0, 1] = d * scale, -b * scale
    inv[:, 1, 0], inv[:, 1, 1] = -c * scale, a * scale
    return t @ inv


def _real_ends(med, directors, n_in, n_out, kx, ky, psi):
    """The entry field and the exit map in real arithmetic, where every wave
    at both ends propagates; None otherwise."""
    inc = isotropic_waves(n_in, kx, ky, psi)
    out = isotropic_waves(n_out, kx, ky, psi)
    first = waves(med, directors[0], forward_only=True)
    last = waves(med, directors[-1], forward_only=True)
    if inc is None or out is None or first is None or last is None:
        return None
    g_in, g_out = unit_flux(inc[1]), unit_flux(out[1])
    g_first, g_last = unit_flux(first[1]), unit_flux(last[1])
    u_in = polar_unitary(projection(g_first, g_in))
    u_out = polar_unitary(projection(g_out, g_last))
    # Columns: unit-flux incident p and s waves, as forward waves of the first sublayer.
    xr = np.empty((4, 2, kx.size))
    for c in range(4):
        for j in range(2):
            xr[c, j] = g_first[0][c] * u_in[0][j] + g_first[1][c] * u_in[1][j]
    xi = np.zeros_like(xr)
    q_in, q_out = inc[0], out[0]

    def ends(xr, xi):
        lr = [form(g, xr) for g in g_last]  # (2 columns, m) per wave
        li = [form(g, xi) for g in g_last]
        t = np.empty((kx.size, 2, 2), dtype=complex)
        scale = np.sqrt(q_in / q_out)
        for i in range(2):
            re = u_out[i][0] * lr[0] + u_out[i][1] * lr[1]
            im = u_out[i][0] * li[0] + u_out[i][1] * li[1]
            t[:, i, :] = ((re + 1j * im) * scale).T
        return t, q_in, q_out.astype(complex)

    return xr, xi, ends


def _complex_ends(med, directors, n_in, n_out, kx, ky, psi, no, ne):
    """The entry field and the exit map in complex arithmetic (evanescent or
    on-axis waves at an end)."""
    q_in, f_in = isotropic_modes(n_in, kx, ky, psi)
    q_out, f_out = isotropic_modes(n_out, kx, ky, psi)
    g_in, g_out = _normalised(f_in), _normalised(f_out)
    g_first = _normalised(uniaxial_modes(directors[0], kx, ky, psi, no, ne)[1])
    g_last = _normalised(uniaxial_modes(directors[-1], kx, ky, psi, no, ne)[1])
    u_in = _polar_unitary(_projection(g_first, g_in))
    u_out = _polar_unitary(_projection(g_out, g_last))
    x = np.einsum("cwm,mwj->cjm", g_first[:, 0:2], u_in)

    def ends(xr, xi):
        x = xr + 1j * xi
        c_last = np.stack([flux_form(g_last[:, w], x) for w in (0, 1)])  # (2, 2 columns, m)
        t_hat = u_out @ np.moveaxis(c_last, -1, 0)
        qi, qo = np.real(q_in[0]), np.real(q_out[0])
        scale = np.sqrt(qi / np.where(qo > 0.0, qo, np.nan))
        return t_hat * scale[:, None, None], qi, q_out[0]

    return x, ends


def _projection(onto, source):
    """(m, 2, 2) projections of the unit-flux forward waves `source` onto those
    of `onto` (complex fields (4, 4, m))."""
    p = np.empty((onto.shape[-1], 2, 2), dtype=complex)
    for i in range(2):
        for j in range(2):
            p[:, i, j] = flux_form(onto[:, i], source[:, j])
    return p


def stack_response(directors, thickness, wavelength, polar=0.0, azimuth=0.0, *, n_o, n_e,
                   n_in=1.5, n_out=1.5):
    """Extended Jones response of a stack of sublayers (arguments as
    berreman.stack_response); the result has r = None."""
    directors = np.asarray(directors, dtype=float).reshape(-1, 3)
    shape, wl, psi, no, ne, kx, ky = _geometry(wavelength, polar, azimuth, n_o, n_e, n_in, n_out)
    k0h = 2.0 * np.pi / wl * (thickness / directors.shape[0])
    med = Medium(kx, ky, no, ne)
    real = _real_ends(med, directors, n_in, n_out, kx, ky, psi)
    if real is not None:
        xr, xi, ends = real
    else:
        x, ends = _complex_ends(med, directors, n_in, n_out, kx, ky, psi, no, ne)
        xr, xi = x.real.copy(), x.imag.copy()
    angle_o = med.q_o * k0h
    cos_o, sin_o = np.cos(angle_o), np.sin(angle_o)
    for layer in directors:
        found = waves(med, layer, forward_only=True)
        if found is None:
            q, f = uniaxial_modes(layer, kx, ky, psi, no, ne)
            xc = xr + 1j * xi
            c = np.stack([flux_form(f[:, w], xc) / flux_form(f[:, w], f[:, w]) for w in (0, 1)])
            c *= np.exp(1j * q[0:2] * k0h)[:, None, :]
            xc = np.einsum("cwm,wjm->cjm", f[:, 0:2], c)
            xr, xi = xc.real.copy(), xc.imag.copy()
            continue
        (_, q_e), (fo, fe) = found
        angle = q_e * k0h
        cos_e, sin_e = np.cos(angle), np.sin(angle)
        # Amplitudes of the two forward waves, times exp(+i q k0 h).
        go = (cos_o / form(fo, fo), sin_o / form(fo, fo))
        ge = (cos_e / form(fe, fe), sin_e / form(fe, fe))
        pr, pi = form(fo, xr), form(fo, xi)
        or_, oi = pr * go[0] - pi * go[1], pi * go[0] + pr * go[1]
        pr, pi = form(fe, xr), form(fe, xi)
        er, ei = pr * ge[0] - pi * ge[1], pi * ge[0] + pr * ge[1]
        for comp in range(4):
            xr[comp] = fo[comp] * or_ + fe[comp] * er
            xi[comp] = fo[comp] * oi + fe[comp] * ei
    t, q_in, q_out = ends(xr, xi)
    return StackResponse(t=t.reshape(shape + (2, 2)), r=None, q_in=q_in.reshape(shape),
                         q_out=q_out.reshape(shape), kx=kx.reshape(shape),
                         ky=ky.reshape(shape), azimuth=psi.reshape(shape))
