"""Thresholds and time scales of the discrete cell, from the constants alone:
the library's (norvane_cell_scales), the ones its equilibrium paths read."""

from __future__ import annotations

import ctypes
import math

import numpy as np

from . import _lib
from .cell import Cell
from .material import EPS0, Material


def _in_plane_mode(material: Material, cell: Cell) -> float:
    """Wave number k of the slowest twist mode of a cell with in-plane
    electrodes, 1/m: k d' = atan(W0/(K22 k)) + atan(Wd/(K22 k)) with the
    azimuthal anchoring W0, Wd (pi with both plates fixed), on the span
    d' = (N - 1) d / N of the nodes."""
    n = int(cell.nodes)
    span = cell.thickness * (n - 1) / n
    w0, wd = cell.azimuthal_anchoring

    def side(w, x):  # atan(W/(K k)) with k = x/d'; pi/2 for a fixed plate
        return 0.5 * math.pi if w == 0.0 else math.atan(w * span / (material.k22 * x))

    low, high = 0.0, math.pi
    for _ in range(200):  # x - side(W0) - side(Wd) rises through 0 in (0, pi]
        x = 0.5 * (low + high)
        if x - side(w0, x) - side(wd, x) < 0.0:
            low = x
        else:
            high = x
    return 0.5 * (low + high) / span


def _scales(material: Material, cell: Cell) -> tuple:
    """(threshold V, relaxation time s) of norvane_cell_scales."""
    lib = _lib.load()
    if not hasattr(lib, "norvane_cell_scales"):
        raise ValueError(f"the library at {_lib.path()} has no norvane_cell_scales: rebuild it")
    arrays = [np.array(v, dtype=float) for v in
              ([cell.thickness], [material.k11, material.k22, material.k33], material.alpha,
               [material.eps_perp, material.eps_delta], cell.anchoring, cell.easy_tilt,
               cell.wall_twist)]
    threshold, tau = ctypes.c_double(), ctypes.c_double()
    lib.norvane_cell_scales(_lib.int32_array([int(cell.nodes)]),
                            *(_lib.pointer(a) for a in arrays),
                            ctypes.byref(threshold), ctypes.byref(tau))
    return threshold.value, tau.value


def threshold(material: Material, cell: Cell) -> float:
    """The Freedericksz threshold of the discrete cell without pretilt.

    Splay (with the twist correction for a twisted cell) for a planar cell
    of positive anisotropy, bend for a homeotropic cell of negative
    anisotropy. Weak anchoring lowers it: q d = atan(W0/(K q)) +
    atan(Wd/(K q)) gives the wavenumber of the critical mode and V_th =
    q d sqrt(K / (eps0 abs(delta eps))); with fixed anchoring this is
    pi sqrt(K / (eps0 abs(delta eps))). d is the span (N - 1) d / N of the
    nodes. Computed by the library (norvane_cell_scales), whose equilibrium
    paths choose their method by it.

    A cell with in-plane electrodes (Cell.electrode_gap = l): the voltage
    across the gap at which the in-plane field E = V / l turns a director
    lying across it, V_th = l k sqrt(K22 / (eps0 abs(delta eps))) with k
    the wave number of the slowest twist mode (pi / d' with fixed azimuths;
    k d' = atan(W0/(K22 k)) + atan(Wd/(K22 k)) under azimuthal anchoring).
    The rubbing at an angle to the field has no threshold: this is its
    scale. The chiral pitch is not taken into account.

    Parameters
    ----------
    material : Material
    cell : Cell

    Returns
    -------
    float
        V (rms), or inf when the field only holds the undeformed state.
    """
    if cell.in_plane:
        k = _in_plane_mode(material, cell)
        return (cell.electrode_gap * k * math.sqrt(material.k22 / (EPS0 * abs(material.eps_delta)))
                if material.eps_delta != 0.0 else math.inf)
    return _scales(material, cell)[0]


def relaxation_time(material: Material, cell: Cell) -> float:
    """Decay time gamma1 / (K q^2) of the slowest tilt mode without field.

    gamma1 d^2 / (K pi^2) with fixed anchoring (K = K11 planar, K33
    homeotropic), longer with weak anchoring. A cell with in-plane
    electrodes: the slowest twist mode, gamma1 / (K22 k^2) (see threshold).

    Parameters
    ----------
    material : Material
    cell : Cell

    Returns
    -------
    float
        s.
    """
    if cell.in_plane:
        return material.gamma1 / (material.k22 * _in_plane_mode(material, cell) ** 2)
    return _scales(material, cell)[1]
