"""Thresholds and time scales of the discrete cell, from the constants alone."""

from __future__ import annotations

import math

from .cell import Cell
from .material import EPS0, Material


def _mode_constant(material: Material, cell: Cell) -> float:
    """The elastic constant of the deformation the field drives: splay (with
    the twist correction) for a planar cell, bend for a homeotropic one."""
    if cell.planar_alignment:
        phi = cell.twist_angle / math.pi
        return material.k11 + (material.k33 - 2.0 * material.k22) * phi * phi
    return material.k33


def lowest_mode(k: float, anchoring: tuple, thickness: float) -> float:
    """Wavenumber q of the slowest tilt mode of a layer, 1/m.

    The smallest root of q d = atan(W0/(K q)) + atan(Wd/(K q)) for the tilt
    anchoring strengths `anchoring` (J/m^2, 0 = fixed), pi/d with both
    plates fixed; `k` in N, `thickness` in m."""
    def phase(w, q):
        return 0.5 * math.pi if w == 0.0 else math.atan(w / (k * q))

    def f(q):
        return q * thickness - phase(anchoring[0], q) - phase(anchoring[1], q)

    lo, hi = 1e-12 / thickness, math.pi / thickness
    if f(hi) <= 0.0:
        return hi
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if f(mid) > 0.0:
            hi = mid
        else:
            lo = mid
    return 0.5 * (lo + hi)


def effective_thickness(cell: Cell) -> float:
    """The span of the discrete cell, m: the field equations space their N
    nodes by d/N, so the cell spans (N - 1) d / N between its plates."""
    n = int(cell.nodes)
    return cell.thickness * (n - 1) / n


def toward(material: Material) -> float:
    """The tilt the field pulls the director to, rad: along z (0) for a
    positive anisotropy, into the plane (pi/2) for a negative one."""
    return 0.0 if material.eps_delta > 0 else 0.5 * math.pi


def threshold(material: Material, cell: Cell) -> float:
    """The Freedericksz threshold of the discrete cell without pretilt.

    Splay (with the twist correction for a twisted cell) for a planar cell
    of positive anisotropy, bend for a homeotropic cell of negative
    anisotropy. Weak anchoring lowers it: q d = atan(W0/(K q)) +
    atan(Wd/(K q)) gives the wavenumber of the critical mode and V_th =
    q d sqrt(K / (eps0 abs(delta eps))); with fixed anchoring this is
    pi sqrt(K / (eps0 abs(delta eps))).

    Parameters
    ----------
    material : Material
    cell : Cell

    Returns
    -------
    float
        V (rms), or inf when the field only holds the undeformed state.
    """
    planar = cell.planar_alignment
    if not ((material.eps_delta > 0 and planar) or (material.eps_delta < 0 and not planar)):
        return math.inf
    k = _mode_constant(material, cell)
    d = effective_thickness(cell)
    anchoring = tuple(float(w) for w in cell.anchoring)
    if anchoring == (0.0, 0.0):
        return math.pi * math.sqrt(k / (EPS0 * abs(material.eps_delta)))
    q = lowest_mode(k, anchoring, d)
    return q * d * math.sqrt(k / (EPS0 * abs(material.eps_delta)))


def relaxation_time(material: Material, cell: Cell) -> float:
    """Decay time gamma1 / (K q^2) of the slowest tilt mode without field.

    gamma1 d^2 / (K pi^2) with fixed anchoring (K = K11 planar, K33
    homeotropic), longer with weak anchoring.

    Parameters
    ----------
    material : Material
    cell : Cell

    Returns
    -------
    float
        s.
    """
    k = material.k11 if cell.planar_alignment else material.k33
    anchoring = tuple(float(w) for w in cell.anchoring)
    if anchoring == (0.0, 0.0):
        return material.gamma1 * cell.thickness ** 2 / (k * math.pi ** 2)
    q = lowest_mode(k, anchoring, cell.thickness)
    return material.gamma1 / (k * q * q)
