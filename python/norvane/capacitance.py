"""The cell's capacitance from the solved AC potential, and the C-V curve.

The AC potential equation balances, at every interior node, the displacement
through the link below and the link above it: eps0 eps_k (V_k - V_{k+1}) / h
is the same on every link k, the permittivity of a link being that of the
mean director cosine of its two nodes, eps_perp + delta_eps ((cos t_k +
cos t_{k+1}) / 2)^2. The displacement over the voltage across the cell is
its capacitance per area. Below the threshold of a planar cell the director
lies in the plane and C = eps0 eps_perp / d; far above it the director is
along the field except in thin layers at the plates and C approaches
eps0 eps_parallel / d, with a deficit that falls as 1/V. The curve between
the two is what is measured to extract K11, K33 and delta_eps.
"""

from __future__ import annotations

from collections import namedtuple
from typing import Any, Optional, Sequence

import numpy as np

from .material import EPS0, Material


def _link_permittivity(material, tilt):
    c = np.cos(tilt)
    s = 0.5 * (c[..., :-1] + c[..., 1:])
    return material.eps_perp + material.eps_delta * s * s


def _spacing(z):
    # The node spacing d/(N - 1) of the grid the library reports.
    return (z[-1] - z[0]) / (z.size - 1)


def capacitance(result: Any, material: Optional[Material] = None) -> Any:
    """Capacitance per area of the cell, F/m^2.

    Parameters
    ----------
    result : EquilibriumResult or DynamicsResult
    material : Material, optional
        Default: the result's own.

    Returns
    -------
    float or numpy.ndarray
        F/m^2: a number for an equilibrium, one value per instant for a run.

    Notes
    -----
    With an AC voltage across the cell it is the displacement of the solved
    AC potential, eps0 eps_k (V_k - V_{k+1}) / h averaged over the links k,
    divided by the voltage V_0 - V_{N-1}; without one (0 V, or a DC
    instant) it is the small-signal value of the same discrete layer, the
    links in series: 1 / C = sum_k h / (eps0 eps_k). The two agree wherever
    the AC potential has converged. Mobile ions are not part of it.
    """
    material = result.material if material is None else material
    if material is None:
        raise ValueError("capacitance needs the material: pass material=, or a result that "
                         "carries it")
    z = np.asarray(result.z, dtype=float)
    if z.size < 2 or not z[-1] > z[0]:
        raise ValueError("the result has no grid (z)")
    h = _spacing(z)
    tilt = np.asarray(result.tilt, dtype=float)
    volt = np.asarray(result.volt_ac, dtype=float)
    eps = _link_permittivity(material, tilt)
    series = 1.0 / np.sum(h / (EPS0 * eps), axis=-1)
    applied = volt[..., 0] - volt[..., -1]
    with np.errstate(divide="ignore", invalid="ignore"):
        displacement = np.mean(EPS0 * eps * (volt[..., :-1] - volt[..., 1:]) / h, axis=-1)
        measured = displacement / applied
    scale = np.maximum(np.abs(volt).max(axis=-1), 1e-300)
    use = np.abs(applied) > 1e-9 * scale
    if np.ndim(use) == 0:
        return float(measured if use else series)
    return np.where(use, measured, series)


CVCurve = namedtuple("CVCurve", "voltages capacitance states")
CVCurve.__doc__ = """A capacitance-voltage curve.

Attributes
----------
voltages : numpy.ndarray
    V (rms).
capacitance : numpy.ndarray
    Capacitance per area at each voltage, F/m^2.
states : list of EquilibriumResult
    The equilibrium at each voltage.
"""


def cv_curve(material: Material, cell: Any, voltages: Sequence[float], solver: Any = None,
             **options: Any) -> CVCurve:
    """The capacitance-voltage curve of a cell.

    Parameters
    ----------
    material : Material
    cell : Cell
    voltages : sequence of float
        V (rms), in the order given; each equilibrium is ramped from the one
        before (the first from 0 V).
    solver : Solver, optional
    **options
        Passed to equilibrium() (method, step, settle, ...).

    Returns
    -------
    CVCurve
        voltages (V), capacitance (F/m^2), states.

    Warns
    -----
    ConvergenceWarning
        As equilibrium() does, for any state that did not converge.
    """
    from .paths import equilibrium

    voltages = np.asarray(voltages, dtype=float).ravel()
    if voltages.size < 1:
        raise ValueError("voltages must hold at least 1 value")
    states = []
    previous = None
    for v in voltages:
        previous = equilibrium(material, cell, float(v), start=previous, solver=solver,
                               **options)
        states.append(previous)
    values = np.array([capacitance(s, material) for s in states])
    return CVCurve(voltages, values, states)
