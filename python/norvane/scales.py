"""Thresholds and time scales of the discrete cell, from the constants alone:
the library's (norvane_cell_scales), the ones its equilibrium paths read."""

from __future__ import annotations

import ctypes

import numpy as np

from . import _lib
from .cell import Cell
from .material import Material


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

    Parameters
    ----------
    material : Material
    cell : Cell

    Returns
    -------
    float
        V (rms), or inf when the field only holds the undeformed state.
    """
    return _scales(material, cell)[0]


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
    return _scales(material, cell)[1]
