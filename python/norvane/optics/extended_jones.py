"""Extended Jones optics: forward waves only, for any incidence.

The same geometry and conventions as the 4 x 4 method (see berreman), with the
reflected waves left out. In each sublayer the light is the pair of forward
eigenwaves (ordinary and extraordinary), written as amplitudes normalised to
unit flux, each advancing by exp(i k0 q h). Every interface (glass to the
first sublayer, sublayer to sublayer, last sublayer to glass) is ideal: it
passes all the light and mixes its two polarisations by the unitary factor U
of the projection P of the arriving waves onto the departing ones in the flux
form (P = U |P| by the polar decomposition; P is the interface's Fresnel
transmission to first order in its reflection, and U its lossless part).

So the stack is lossless, an isotropic index-matched stack transmits t = I,
at normal incidence every U is the rotation between the sublayers' axes and
the method is the Jones calculus, and it agrees with the 4 x 4 method where
the outer media are matched to the layer and reflections are small. Every
wave in the layer must propagate (in-plane index below n_o and n_e).
"""

from __future__ import annotations

import numpy as np

from ._fast import Medium, form, isotropic_waves, polar_unitary, waves
from .berreman import StackResponse, _geometry, chunked
from .modes import flux_form, isotropic_modes, uniaxial_modes


class _Waves:
    """Two unit-flux forward waves of one medium over the flattened directions:
    real fields (lists of arrays) where they can be, complex (4, 2, m) otherwise."""

    def __init__(self, fields, real):
        self.real = real
        if real:
            self.fields = [[c / np.sqrt(form(f, f)) for c in f] for f in fields]
        else:
            norm = np.real(flux_form(fields, fields))
            scale = np.where(norm > 0.0, 1.0 / np.sqrt(np.where(norm > 0.0, norm, 1.0)), np.nan)
            self.fields = fields * scale[None, :, :]

    def complex(self):
        if self.real:
            return np.array(self.fields, dtype=complex).transpose(1, 0, 2)
        return self.fields


def _projection(onto, source):
    """2 x 2 projections P[i][j] of the waves `source` onto the waves `onto`."""
    if onto.real and source.real:
        return [[form(onto.fields[i], source.fields[j]) for j in range(2)] for i in range(2)]
    a, b = onto.complex(), source.complex()
    return [[flux_form(a[:, i], b[:, j]) for j in range(2)] for i in range(2)]


def _unitary(p):
    """Unitary factor of the 2 x 2 projection p (nested lists)."""
    if all(np.isrealobj(x) for row in p for x in row):
        return polar_unitary(p)
    m = np.empty(p[0][0].shape + (2, 2), dtype=complex)
    for i in range(2):
        for j in range(2):
            m[..., i, j] = p[i][j]
    h = np.conj(np.swapaxes(m, -1, -2)) @ m
    s = np.sqrt(np.maximum(np.real(h[..., 0, 0] * h[..., 1, 1] - h[..., 0, 1] * h[..., 1, 0]), 0.0))
    tr = np.sqrt(np.real(h[..., 0, 0] + h[..., 1, 1]) + 2.0 * s)
    # |P| = (h + s I) / tr, so |P|^-1 = tr adj(h + s I) / det(h + s I)
    a, b, c, d = h[..., 0, 0] + s, h[..., 0, 1], h[..., 1, 0], h[..., 1, 1] + s
    scale = tr / (a * d - b * c)
    inv = np.stack([np.stack([d, -b], -1), np.stack([-c, a], -1)], -2) * scale[..., None, None]
    u = m @ inv
    return [[u[..., i, j] for j in range(2)] for i in range(2)]


def _apply(u, ar, ai):
    """u @ a for amplitudes a = ar + i ai of shape (2 waves, columns, m)."""
    if all(np.isrealobj(x) for row in u for x in row):
        return (np.stack([u[i][0] * ar[0] + u[i][1] * ar[1] for i in range(2)]),
                np.stack([u[i][0] * ai[0] + u[i][1] * ai[1] for i in range(2)]))
    a = ar + 1j * ai
    out = np.stack([u[i][0] * a[0] + u[i][1] * a[1] for i in range(2)])
    return out.real.copy(), out.imag.copy()


def _sublayer(med, layer, kx, ky, psi, no, ne):
    """(q_o, q_e, waves) of the forward waves of one sublayer."""
    found = waves(med, layer, forward_only=True)
    if found is not None:
        (q_o, q_e), fields = found
        return q_o, q_e, _Waves(fields, True)
    q, f = uniaxial_modes(layer, kx, ky, psi, no, ne)
    return q[0], q[1], _Waves(f[:, 0:2], False)


def _medium(n, kx, ky, psi):
    found = isotropic_waves(n, kx, ky, psi)
    if found is not None:
        return found[0], _Waves(found[1], True)
    q, f = isotropic_modes(n, kx, ky, psi)
    return q[0], _Waves(f[:, 0:2], False)


def stack_response(directors, thickness, wavelength, polar=0.0, azimuth=0.0, *, n_o, n_e,
                   n_in=1.5, n_out=1.5, incident=None):
    """Extended Jones response of a stack of sublayers (arguments as
    berreman.stack_response); the result has r = None.

    incident : array_like of shape (..., 2), optional
        (p, s) amplitudes of one incident wave; then only the column t @ incident
        is carried, and the result's t has shape (..., 2, 1).
    """
    directors = np.asarray(directors, dtype=float).reshape(-1, 3)
    shape, wl, psi, no, ne, kx, ky = _geometry(wavelength, polar, azimuth, n_o, n_e, n_in, n_out)
    kt2 = kx * kx + ky * ky
    if np.any(kt2 >= np.minimum(no, ne) ** 2):
        raise ValueError("extended Jones needs waves that propagate in the layer: the in-plane "
                         "index n_in sin(polar) must stay below n_o and n_e; the 4 x 4 method "
                         "(berreman) takes evanescent waves")
    arrays = (wl, psi, no, ne, kx, ky)
    if incident is not None:
        inc = np.broadcast_to(np.asarray(incident), shape + (2,)).reshape(-1, 2)
        arrays += (inc[:, 0], inc[:, 1])
        t, q_in, q_out = chunked(_flat, arrays, directors, thickness, n_in, n_out)
    else:
        t, q_in, q_out = chunked(_flat_both, arrays, directors, thickness, n_in, n_out)
    return StackResponse(t=t.reshape(shape + t.shape[1:]), r=None, q_in=q_in.reshape(shape),
                         q_out=q_out.reshape(shape), kx=kx.reshape(shape),
                         ky=ky.reshape(shape), azimuth=psi.reshape(shape))


def _flat_both(wl, psi, no, ne, kx, ky, directors, thickness, n_in, n_out):
    return _flat(wl, psi, no, ne, kx, ky, None, None, directors, thickness, n_in, n_out)


def _flat(wl, psi, no, ne, kx, ky, inc_p, inc_s, directors, thickness, n_in, n_out):
    """(t, q_in, q_out) over flattened directions and wavelengths."""
    m = kx.size
    k0h = 2.0 * np.pi / wl * (thickness / directors.shape[0])
    med = Medium(kx, ky, no, ne)
    q_in, g_in = _medium(n_in, kx, ky, psi)
    q_out, g_out = _medium(n_out, kx, ky, psi)
    # Unit-flux incident columns: p and s, or the one wave given.
    if inc_p is None:
        ar = np.stack([np.stack([np.ones(m), np.zeros(m)]), np.stack([np.zeros(m), np.ones(m)])])
        ai = np.zeros_like(ar)
    else:
        ar = np.stack([np.real(inc_p), np.real(inc_s)])[:, None, :]
        ai = np.stack([np.imag(inc_p), np.imag(inc_s)])[:, None, :]
    angle_o = med.q_o * k0h
    cos_o, sin_o = np.cos(angle_o), np.sin(angle_o)
    previous = g_in
    for layer in directors:
        q_o, q_e, g = _sublayer(med, layer, kx, ky, psi, no, ne)
        ar, ai = _apply(_unitary(_projection(g, previous)), ar, ai)
        for w, q in ((0, q_o), (1, q_e)):
            if g.real and w == 0:
                cs, sn = cos_o, sin_o
            else:
                angle = q * k0h
                cs, sn = np.cos(angle).real, np.sin(angle).real
                if not g.real:
                    ph = np.exp(1j * q * k0h)
                    cs, sn = ph.real, ph.imag
            ar[w], ai[w] = ar[w] * cs - ai[w] * sn, ai[w] * cs + ar[w] * sn
        previous = g
    qi = np.real(q_in)
    qo = np.real(q_out)
    with np.errstate(invalid="ignore", divide="ignore"):  # evanescent exit waves: no flux
        ar, ai = _apply(_unitary(_projection(g_out, previous)), ar, ai)
    # Unit-flux amplitudes to unit-amplitude p and s waves (flux 2 q each);
    # beyond the exit medium's critical angle nothing leaves.
    scale = np.where(qo > 0.0, np.sqrt(qi / np.where(qo > 0.0, qo, 1.0)), 0.0)
    amplitude = np.where(qo > 0.0, ar + 1j * ai, 0.0)
    t = np.moveaxis(amplitude * scale, -1, 0)  # (m, 2 out, columns)
    return t, qi, np.asarray(q_out, dtype=complex)

