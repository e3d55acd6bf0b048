"""Berreman 4 x 4 optics of the layer between two isotropic media, at any incidence.

The layer is a stack of homogeneous uniaxial sublayers (see layers), each with
eps = n_o^2 I + (n_e^2 - n_o^2) n n^T, between a semi-infinite incidence
medium of index n_in below (z < 0) and an exit medium of index n_out above
(z > d). A plane wave arrives from below at the polar angle `polar` (in the
incidence medium) with its plane of incidence at `azimuth` from x. Every
multiple reflection is kept.

Conventions
-----------
s = (-sin psi, cos psi, 0) is normal to the plane of incidence (psi = azimuth)
and p = s x k_hat for every wave: the incident and transmitted p waves have
E = cos(t) u - sin(t) z, the reflected one E = -(cos(t) u + sin(t) z), with
u = (cos psi, sin psi, 0). At normal incidence with psi = 0 the (p, s) basis is
(x, y), and r_p = -r_s for a bare interface. The matrices t and r map the
incident amplitudes to the outgoing ones: t[..., i, j] is the amplitude of
outgoing polarisation i (0 = p, 1 = s) for unit incident amplitude of
polarisation j, E_out = t @ E_in. Power transmittances are fluxes along z:
T_j = Re(q_out) / q_in * sum_i |t[i, j]|^2, R_j = sum_i |r[i, j]|^2, with
q = n cos(t); R + T = 1 for the lossless stack.

The tangential field at the top, for unit transmitted waves, is carried down
through each sublayer by Psi diag(exp(-i k0 q h)) Psi^-1, with Psi the closed-
form eigenwaves; Psi^-1 follows from their orthogonality in the flux form
where every wave propagates, and from a general inverse where one is
evanescent. Where waves are evanescent the two carried columns are
orthonormalised after each sublayer, so that a thick layer's growing waves
do not swamp the decaying ones (frustrated total reflection stays exact).
Where every wave propagates the sublayers are carried with real arrays for
the real and imaginary parts (see _fast), in chunks of directions that fit
the processor's cache.
"""

from __future__ import annotations

import dataclasses

import numpy as np

from ._fast import Medium, form, waves
from .modes import flux_form, isotropic_modes, uniaxial_modes


@dataclasses.dataclass(frozen=True)
class StackResponse:
    """Transmission and reflection of a stack for a set of wavelengths and directions.

    Attributes
    ----------
    t, r : numpy.ndarray, shape (..., 2, 2), complex
        Amplitude matrices in the (p, s) bases of the incident and outgoing
        waves, t[..., out, in]; r is None for a method without reflections.
    q_in, q_out : numpy.ndarray
        n cos(t) of the incident and transmitted waves (q_out is imaginary
        beyond the critical angle).
    kx, ky : numpy.ndarray
        In-plane wave vector over k0.
    azimuth : numpy.ndarray
        Azimuth of the plane of incidence, rad, which fixes the (p, s) bases.
    """

    t: np.ndarray
    r: np.ndarray
    q_in: np.ndarray
    q_out: np.ndarray
    kx: np.ndarray
    ky: np.ndarray
    azimuth: np.ndarray

    @property
    def _flux(self):
        return np.real(self.q_out) / np.real(self.q_in)

    @property
    def T_p(self):
        """Power transmittance for p incidence."""
        return self._flux * np.sum(np.abs(self.t[..., :, 0]) ** 2, axis=-1)

    @property
    def T_s(self):
        """Power transmittance for s incidence."""
        return self._flux * np.sum(np.abs(self.t[..., :, 1]) ** 2, axis=-1)

    @property
    def R_p(self):
        """Power reflectance for p incidence."""
        return np.sum(np.abs(self.r[..., :, 0]) ** 2, axis=-1)

    @property
    def R_s(self):
        """Power reflectance for s incidence."""
        return np.sum(np.abs(self.r[..., :, 1]) ** 2, axis=-1)


def _geometry(wavelength, polar, azimuth, n_o, n_e, n_in, n_out):
    wavelength, polar, azimuth, n_o, n_e = np.broadcast_arrays(
        *(np.asarray(v, dtype=float) for v in (wavelength, polar, azimuth, n_o, n_e)))
    shape = wavelength.shape
    flat = [v.ravel() for v in (wavelength, polar, azimuth, n_o, n_e)]
    wl, th, psi, no, ne = flat
    kt = n_in * np.sin(th)
    return shape, wl, psi, no, ne, kt * np.cos(psi), kt * np.sin(psi)


def _inverse_apply(q, fields, x):
    """Psi^-1 x for the waves (q, fields) of one sublayer and x of shape (4, c, m)."""
    norms = flux_form(fields, fields)  # (4, m)
    coeff = np.einsum("cwm,cjm->wjm", np.conj(fields[[3, 2, 1, 0]]) * np.array(
        [1.0, -1.0, -1.0, 1.0])[:, None, None], x)
    general = np.any(np.abs(q.imag) > 0.0, axis=0) | np.any(norms == 0.0, axis=0)
    coeff = coeff / np.where(general[None, :], 1.0, norms)[:, None, :]
    if np.any(general):
        idx = np.flatnonzero(general)
        psi = np.moveaxis(fields[:, :, idx], -1, 0)  # (k, 4, 4)
        xs = np.moveaxis(x[:, :, idx], -1, 0)  # (k, 4, c)
        coeff[:, :, idx] = np.moveaxis(np.linalg.solve(psi, xs), 0, -1)
    return coeff


# Directions and wavelengths are carried in chunks of this many, so that the
# arrays of one sublayer stay in the processor's cache.
CHUNK = 16384


def chunked(flat, arrays, *more):
    """flat(*chunk_of_arrays, *more) over chunks of the 1-D `arrays`, its
    outputs joined along their first axis."""
    size = arrays[0].size
    parts = [flat(*(a[i:i + CHUNK] for a in arrays), *more) for i in range(0, size, CHUNK)]
    return tuple(np.concatenate(pieces, axis=0) for pieces in zip(*parts))


def _layer_general(layer, kx, ky, psi, no, ne, k0h, x):
    """One sublayer by the complex closed form; x complex (4, c, m), top to bottom."""
    q, f = uniaxial_modes(layer, kx, ky, psi, no, ne)
    c = _inverse_apply(q, f, x)
    c *= np.exp(-1j * q * k0h)[:, None, :]
    return np.einsum("cwm,wjm->cjm", f, c)


def _layer_real(qs, fields, k0h, cos_o, sin_o, x):
    """One sublayer of real eigenwaves; the field x of shape (4, 2, c, m)
    (components; real and imaginary part; columns; directions) carried from
    its top to its bottom."""
    out = None
    for w, (q, f) in enumerate(zip(qs, fields)):
        inv = 1.0 / form(f, f)
        # Amplitude of the wave times exp(-i q k0 h).
        if w == 0:
            cs, sn = cos_o * inv, sin_o * inv
        elif w == 2:
            cs, sn = cos_o * inv, -sin_o * inv
        else:
            angle = q * k0h
            cs, sn = np.cos(angle) * inv, np.sin(angle) * inv
        p = form(f, x)  # (2, c, m)
        c = np.stack((p[0] * cs + p[1] * sn, p[1] * cs - p[0] * sn))
        if out is None:
            out = np.stack([f[comp] * c for comp in range(4)])
        else:
            for comp in range(4):
                out[comp] += f[comp] * c
    return out


def stack_response(directors, thickness, wavelength, polar=0.0, azimuth=0.0, *, n_o, n_e,
                   n_in=1.5, n_out=1.5):
    """Berreman 4 x 4 response of a stack of sublayers.

    Parameters
    ----------
    directors : array_like, shape (L, 3)
        Unit directors of L equally thick sublayers, bottom first.
    thickness : float
        Total thickness, m.
    wavelength : float or array_like
        Vacuum wavelength, m.
    polar : float or array_like
        Polar angle of incidence in the incidence medium, rad.
    azimuth : float or array_like
        Azimuth of the plane of incidence from x, rad.
    n_o, n_e : float or array_like
        Ordinary and extraordinary indices (may vary with the wavelength).
    n_in, n_out : float
        Indices of the incidence and exit media.

    wavelength, polar, azimuth, n_o and n_e are broadcast together; the result
    has their shape.

    Returns
    -------
    StackResponse
    """
    directors = np.asarray(directors, dtype=float).reshape(-1, 3)
    shape, wl, psi, no, ne, kx, ky = _geometry(wavelength, polar, azimuth, n_o, n_e, n_in, n_out)
    t, r, q_in, q_out = chunked(_flat, (wl, psi, no, ne, kx, ky), directors, thickness, n_in,
                                n_out)
    return StackResponse(t=t.reshape(shape + (2, 2)), r=r.reshape(shape + (2, 2)),
                         q_in=q_in.reshape(shape), q_out=q_out.reshape(shape),
                         kx=kx.reshape(shape), ky=ky.reshape(shape), azimuth=psi.reshape(shape))


def _flat(wl, psi, no, ne, kx, ky, directors, thickness, n_in, n_out):
    """(t, r, q_in, q_out) over flattened directions and wavelengths."""
    k0h = 2.0 * np.pi / wl * (thickness / directors.shape[0])
    q_out, f_out = isotropic_modes(n_out, kx, ky, psi)
    # Tangential fields at the top for a unit forward p and a unit forward s wave.
    x = f_out[:, 0:2].copy()  # (4 components, 2 columns, m)
    med = Medium(kx, ky, no, ne)
    angle_o = med.q_o * k0h
    cos_o, sin_o = np.cos(angle_o), np.sin(angle_o)
    xs = np.stack((x.real, x.imag), axis=1)  # (4, 2, columns, m)
    # Columns of x are combinations of the two unit transmitted waves: the
    # field of unit t is x @ scale. Where waves are evanescent the columns
    # are orthonormalised after each sublayer (the growing waves would
    # otherwise swamp the decaying ones) and scale keeps the account.
    scale = None
    for layer in directors[::-1]:
        found = waves(med, layer)
        if found is None:
            x = _layer_general(layer, kx, ky, psi, no, ne, k0h, xs[:, 0] + 1j * xs[:, 1])
            if not med.propagating:
                q_fac, r_fac = np.linalg.qr(np.moveaxis(x, -1, 0))
                x = np.moveaxis(q_fac, 0, -1)
                scale = r_fac if scale is None else r_fac @ scale
            xs = np.stack((x.real, x.imag), axis=1)
        else:
            xs = _layer_real(*found, k0h, cos_o, sin_o, xs)
    x = xs[:, 0] + 1j * xs[:, 1]
    q_in, f_in = isotropic_modes(n_in, kx, ky, psi)
    y = _inverse_apply(q_in, f_in, x)  # incident (rows 0, 1) and reflected (2, 3) per unit t
    a = np.moveaxis(y[0:2], -1, 0)  # (m, 2, 2): incident amplitudes of unit t
    b = np.moveaxis(y[2:4], -1, 0)
    t = np.linalg.inv(a)  # of the columns of x
    r = b @ t
    if scale is not None:  # t = scale^-1 a^-1
        t = np.linalg.solve(scale, t)
    return t, r, q_in[0].real, q_out[0]

