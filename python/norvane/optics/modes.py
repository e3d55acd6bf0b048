"""Plane-wave eigenmodes of a homogeneous uniaxial sublayer, in closed form.

Fields vary as exp(i k0 (kx x + ky y + q z) - i w t), with kx, ky the in-plane
wave vector in units of the vacuum wave number k0 (the same in every layer)
and H the magnetic field times the vacuum impedance, so that Maxwell's curl
equations read k x E = H and k x H = -eps E with k = (kx, ky, q). The
tangential field (Ex, Ey, Hx, Hy) is continuous across every interface.

For eps = n_o^2 I + (n_e^2 - n_o^2) n n^T the four waves are

- ordinary, q_o = +-sqrt(n_o^2 - kx^2 - ky^2), E along k x n;
- extraordinary, the two roots of k.eps.k = n_o^2 n_e^2,

      eps_zz q^2 + 2 Delta n_z a q + n_o^2 kt^2 + Delta a^2 - n_o^2 n_e^2 = 0,
      a = kx n_x + ky n_y,  Delta = n_e^2 - n_o^2,  eps_zz = n_o^2 + Delta n_z^2,

  with D along k x (k x n) and E = eps^-1 D.

Forward waves carry energy (or decay) towards +z: Re q > 0, or Im q > 0 for an
evanescent wave. Where k is parallel to the optic axis (k x n = 0) the two
waves are degenerate and every transverse pair is an eigenbasis; there the
ordinary wave is taken along k x s, with s = (-sin psi, cos psi, 0) the normal
to the plane of incidence. The extraordinary wave is then made orthogonal to
the ordinary one in the energy-flux form, so that the flux balance of the
stack holds to round-off even next to the optic axis.
"""

from __future__ import annotations

import numpy as np

# Below this |k x n|^2 / |k|^2 the two waves are taken as degenerate.
_DEGENERATE = 1e-28


def flux_form(f, g):
    """The flux form f^H G g = conj(Ex_f) Hy_g - conj(Ey_f) Hx_g - conj(Hx_f) Ey_g
    + conj(Hy_f) Ex_g of two tangential fields (first axis: Ex, Ey, Hx, Hy).
    For f = g it is four times the time-averaged Poynting flux along z."""
    return (np.conj(f[0]) * g[3] - np.conj(f[1]) * g[2]
            - np.conj(f[2]) * g[1] + np.conj(f[3]) * g[0])


def _cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def _forward_root(q):
    """The root of a +- pair that travels towards +z."""
    return np.where((q.real > 0.0) | ((q.real == 0.0) & (q.imag >= 0.0)), q, -q)


def uniaxial_modes(director, kx, ky, azimuth, n_o, n_e):
    """The four eigenwaves of a uniaxial sublayer.

    Parameters
    ----------
    director : sequence of 3 floats or arrays
        Unit optic axis (n_x, n_y, n_z), each broadcastable with kx.
    kx, ky : numpy.ndarray
        In-plane wave vector over k0 (real).
    azimuth : numpy.ndarray
        Azimuth of the plane of incidence, rad (used only on the optic axis).
    n_o, n_e : float or numpy.ndarray
        Ordinary and extraordinary indices (real: a lossless layer).

    Returns
    -------
    q : numpy.ndarray, shape (4, ...)
        q of the forward ordinary, forward extraordinary, backward ordinary and
        backward extraordinary waves.
    fields : numpy.ndarray, shape (4, 4, ...)
        fields[c, m]: component c (Ex, Ey, Hx, Hy) of wave m.
    """
    nx, ny, nz = (np.asarray(c, dtype=float) for c in director)
    kx = np.asarray(kx, dtype=float)
    ky = np.asarray(ky, dtype=float)
    no2 = np.asarray(n_o, dtype=float) ** 2
    ne2 = np.asarray(n_e, dtype=float) ** 2
    delta = ne2 - no2
    kt2 = kx * kx + ky * ky
    a = kx * nx + ky * ny
    ezz = no2 + delta * nz * nz
    q_o = _forward_root(np.sqrt((no2 - kt2).astype(complex)))
    root = np.sqrt((no2 * (ezz * (ne2 - kt2) - delta * a * a)).astype(complex))
    # The root with the larger |q| in Re; fold to the forward one of the pair.
    b = -delta * nz * a
    q_e1 = (b + root) / ezz
    q_e2 = (b - root) / ezz
    fwd1 = (q_e1.real > q_e2.real) | ((q_e1.real == q_e2.real) & (q_e1.imag >= q_e2.imag))
    q_ef = np.where(fwd1, q_e1, q_e2)
    q_eb = np.where(fwd1, q_e2, q_e1)
    s_dir = (-np.sin(azimuth), np.cos(azimuth), np.zeros_like(np.asarray(azimuth, dtype=float)))
    inv_o = 1.0 / no2
    inv_d = 1.0 / ne2 - inv_o
    q = np.stack(np.broadcast_arrays(q_o, q_ef, -q_o, q_eb))
    shape = q.shape[1:]
    fields = np.empty((4, 4) + shape, dtype=complex)
    n = (nx, ny, nz)
    for m in range(4):
        k = (kx, ky, q[m])
        k2 = kt2 + q[m] * q[m]
        u = _cross(k, n)
        u2 = (u[0] * np.conj(u[0]) + u[1] * np.conj(u[1]) + u[2] * np.conj(u[2])).real
        on_axis = u2 <= _DEGENERATE * np.abs(k2)
        if np.any(on_axis):
            w = _cross(k, s_dir)
            u = tuple(np.where(on_axis, wc, uc) for uc, wc in zip(u, w))
        if m % 2 == 0:  # ordinary: E along k x n
            e = u
        else:  # extraordinary: D along k x (k x n), E = eps^-1 D
            d = _cross(k, u)
            nd = nx * d[0] + ny * d[1] + nz * d[2]
            e = tuple(dc * inv_o + inv_d * nd * nc for dc, nc in zip(d, n))
        h = _cross(k, e)
        fields[0, m], fields[1, m], fields[2, m], fields[3, m] = e[0], e[1], h[0], h[1]
    # Extraordinary against ordinary in the flux form, for each direction.
    # Evanescent waves carry no flux of their own and pair with their
    # counterparts of the other direction instead; they are left as they are.
    for o, e in ((0, 1), (2, 3)):
        norm = flux_form(fields[:, o], fields[:, o])
        ok = (q[o].imag == 0.0) & (q[e].imag == 0.0) & (np.abs(norm) > 0.0)
        mix = np.where(ok, flux_form(fields[:, o], fields[:, e]) / np.where(ok, norm, 1.0), 0.0)
        fields[:, e] -= mix * fields[:, o]
    return q, fields


def berreman_matrix(director, kx, ky, n_o, n_e):
    """The 4 x 4 matrix D of d(Ex, Ey, Hx, Hy)/dz = i k0 D (Ex, Ey, Hx, Hy) of a
    uniaxial sublayer, shape (..., 4, 4): the general form whose eigenvalues
    are the q of uniaxial_modes."""
    nx, ny, nz = (np.asarray(c, dtype=float) for c in director)
    kx, ky = np.broadcast_arrays(np.asarray(kx, dtype=float), np.asarray(ky, dtype=float))
    no2 = np.asarray(n_o, dtype=float) ** 2
    delta = np.asarray(n_e, dtype=float) ** 2 - no2
    nvec = np.stack(np.broadcast_arrays(nx, ny, nz), axis=-1)
    eps = no2[..., None, None] * np.eye(3) if np.ndim(no2) else no2 * np.eye(3)
    eps = eps + np.asarray(delta)[..., None, None] * nvec[..., :, None] * nvec[..., None, :]
    eps = np.broadcast_to(eps, kx.shape + (3, 3))
    out = np.zeros(kx.shape + (4, 4))
    # Ez from D_z = -(kx Hy - ky Hx): Ez = (ky Hx - kx Hy - e_zx Ex - e_zy Ey) / e_zz,
    # written as a row acting on (Ex, Ey, Hx, Hy).
    ezz = eps[..., 2, 2]
    ez = np.stack([-eps[..., 2, 0], -eps[..., 2, 1], ky, -kx], axis=-1) / ezz[..., None]
    hz = np.stack([-ky, kx, np.zeros_like(kx), np.zeros_like(kx)], axis=-1)
    unit = np.eye(4)
    # Ex' = Hy + kx Ez;  Ey' = ky Ez - Hx
    out[..., 0, :] = unit[3] + kx[..., None] * ez
    out[..., 1, :] = ky[..., None] * ez - unit[2]
    # Hx' = kx Hz - (e_yx Ex + e_yy Ey + e_yz Ez);  Hy' = ky Hz + e_xx Ex + e_xy Ey + e_xz Ez
    out[..., 2, :] = (kx[..., None] * hz - eps[..., 1, 0, None] * unit[0]
                      - eps[..., 1, 1, None] * unit[1] - eps[..., 1, 2, None] * ez)
    out[..., 3, :] = (ky[..., None] * hz + eps[..., 0, 0, None] * unit[0]
                      + eps[..., 0, 1, None] * unit[1] + eps[..., 0, 2, None] * ez)
    return out


def isotropic_modes(n, kx, ky, azimuth):
    """Forward p, forward s, backward p, backward s waves of an isotropic medium.

    s = (-sin psi, cos psi, 0) is normal to the plane of incidence (psi the
    azimuth of the in-plane wave vector) and p = s x k_hat for every wave, so
    the forward p wave has E = cos(t) u - sin(t) z and the backward one
    E = -(cos(t) u + sin(t) z), u = (cos psi, sin psi, 0); all of unit
    amplitude. Returns (q, fields) as uniaxial_modes, q = n cos(t).
    """
    n = np.asarray(n, dtype=float)
    kx = np.asarray(kx, dtype=float)
    ky = np.asarray(ky, dtype=float)
    q = _forward_root(np.sqrt((n * n - kx * kx - ky * ky).astype(complex)))
    cos_t = q / n
    cu, su = np.cos(azimuth), np.sin(azimuth)
    shape = np.broadcast_shapes(q.shape, np.shape(cu))
    fields = np.empty((4, 4) + shape, dtype=complex)
    # forward p: E_t = cos t u, H_t = n s
    fields[:, 0] = (cos_t * cu, cos_t * su, -n * su, n * cu)
    # forward s: E_t = s, H_t = -n cos t u
    fields[:, 1] = (-su, cu, -n * cos_t * cu, -n * cos_t * su)
    # backward p: E_t = -cos t u, H_t = n s
    fields[:, 2] = (-cos_t * cu, -cos_t * su, -n * su, n * cu)
    # backward s: E_t = s, H_t = n cos t u
    fields[:, 3] = (-su, cu, n * cos_t * cu, n * cos_t * su)
    qs = np.stack(np.broadcast_arrays(q, q, -q, -q))
    return qs, fields
