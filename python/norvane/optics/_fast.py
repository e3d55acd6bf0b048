"""Real-arithmetic eigenwaves of a sublayer where every wave propagates.

Where the in-plane wave vector is below both indices of a lossless sublayer,
the four eigenwaves have real q and can be written with real fields; the
stack is then carried with real arrays for the real and imaginary parts of
the field, which is several times cheaper than complex arrays. The formulas
are those of modes.uniaxial_modes; directions along the optic axis, and
evanescent waves, go through that general form instead.
"""

from __future__ import annotations

import numpy as np

# |E_o|^2 / |k|^2 below which a wave is taken as along the optic axis.
_ON_AXIS = 1e-24


class Medium:
    """Layer-independent quantities of the light over the flattened directions
    and wavelengths: kx, ky (over k0), n_o^2, n_e^2 and the ordinary q."""

    def __init__(self, kx, ky, n_o, n_e):
        self.kx = kx
        self.ky = ky
        self.kt2 = kx * kx + ky * ky
        self.no2 = n_o * n_o
        self.ne2 = n_e * n_e
        self.delta = self.ne2 - self.no2
        self.ne2_kt2 = self.ne2 - self.kt2
        self.c_e = self.no2 / self.ne2 - 1.0
        gap = self.no2 - self.kt2
        self.propagating = bool(np.all(gap > 0.0)) and bool(np.all(self.ne2_kt2 > 0.0))
        self.q_o = np.sqrt(np.maximum(gap, 0.0))


def _wave(med, n, q, ordinary):
    nx, ny, nz = n
    kx, ky = med.kx, med.ky
    if ordinary:  # E = k x n
        ex = ky * nz - q * ny
        ey = q * nx - kx * nz
        ez = kx * ny - ky * nx
    else:  # E ~ eps^-1 k x (k x n), scaled by n_o^2
        kn = (kx * nx + ky * ny) + q * nz
        k2 = med.kt2 + q * q
        w = med.c_e * (kn * kn - k2) - k2
        ex = kx * kn + nx * w
        ey = ky * kn + ny * w
        ez = q * kn + nz * w
    hx = ky * ez - q * ey
    hy = q * ex - kx * ez
    return [ex, ey, hx, hy]


def form(f, g):
    """Real flux form f0 g3 - f1 g2 - f2 g1 + f3 g0."""
    return f[0] * g[3] - f[1] * g[2] - f[2] * g[1] + f[3] * g[0]


def waves(med, n, forward_only=False):
    """(q, fields) of the forward ordinary, forward extraordinary (and backward
    ordinary, backward extraordinary) waves of the sublayer with director n,
    fields[m] = [Ex, Ey, Hx, Hy] as real arrays; None where some direction
    runs along the optic axis or some wave is evanescent."""
    nx, ny, nz = n
    a = med.kx * nx + med.ky * ny
    ezz = med.no2 + med.delta * (nz * nz)
    disc = med.no2 * (ezz * med.ne2_kt2 - med.delta * a * a)
    if not med.propagating or np.any(disc <= 0.0):
        return None
    root = np.sqrt(disc)
    b = -med.delta * nz * a
    q_of = med.q_o
    q_ef = (b + root) / ezz
    qs = [q_of, q_ef] if forward_only else [q_of, q_ef, -q_of, (b - root) / ezz]
    fields = [_wave(med, n, q, m % 2 == 0) for m, q in enumerate(qs)]
    o = fields[0]
    if np.any(o[0] * o[0] + o[1] * o[1] <= _ON_AXIS * (med.kt2 + q_of * q_of)):
        return None
    for io, ie in ((0, 1), (2, 3))[: 1 if forward_only else 2]:
        fo, fe = fields[io], fields[ie]
        mix = form(fo, fe) / form(fo, fo)
        fields[ie] = [e - mix * oc for e, oc in zip(fe, fo)]
    return qs, fields


def isotropic_waves(n, kx, ky, azimuth):
    """Forward p and s waves of an isotropic medium as real fields (see
    modes.isotropic_modes), with q = n cos t; None where they are evanescent."""
    gap = n * n - (kx * kx + ky * ky)
    if np.any(gap <= 0.0):
        return None
    q = np.sqrt(gap)
    cos_t = q / n
    cu, su = np.cos(azimuth), np.sin(azimuth)
    p = [cos_t * cu, cos_t * su, -n * su, n * cu]
    s = [-su, cu, -n * cos_t * cu, -n * cos_t * su]
    return q, [p, s]


def unit_flux(fields):
    """Forward waves scaled to a flux form of 1."""
    return [[c / np.sqrt(form(f, f)) for c in f] for f in fields]


def projection(onto, source):
    """2 x 2 real matrix (as nested lists of arrays) of the unit-flux forward
    waves `source` projected onto the unit-flux forward waves `onto`."""
    return [[form(onto[i], source[j]) for j in range(2)] for i in range(2)]


def polar_unitary(m):
    """Orthogonal factor of a real 2 x 2 matrix (nested lists of arrays): the
    rotation, or where the determinant is negative the reflection, nearest
    to it."""
    a, b = m[0]
    c, d = m[1]
    flip = a * d - b * c < 0.0
    # rotation [[x, -y], [y, x]] or reflection [[x, y], [y, -x]]
    x = np.where(flip, a - d, a + d)
    y = np.where(flip, b + c, c - b)
    r = np.hypot(x, y)
    x = x / r
    y = y / r
    return [[x, np.where(flip, y, -y)], [y, np.where(flip, -x, x)]]
