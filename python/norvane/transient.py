"""dynamics(): every field of the cell over the instants of a drive."""

from __future__ import annotations

import warnings
from typing import Any, Optional

import numpy as np

from . import checks, library
from .cell import Cell
from .drive import Drive
from .material import Material
from .results import ConvergenceWarning, DynamicsResult
from .solver import Solver


def dynamics(material: Material, cell: Cell, drive: Drive, *, start: Any = None,
             solver: Optional[Solver] = None) -> DynamicsResult:
    """Every field of `cell` at the instants of `drive`.

    Parameters
    ----------
    material : Material
    cell : Cell
    drive : Drive
        The instants (s) and the drive at each (V, AC/DC, Pa/m).
    start : None, EquilibriumResult, DynamicsResult or dict, optional
        The starting profiles of the static instants (instant 0 and any
        instant that does not advance): None for the undeformed cell, a
        previous result (its last instant), or a dict with any of tilt,
        twist (rad), volt_ac, volt_dc (V), flowx, flowy (m/s), each N
        values (one profile for every instant) or M x N values.
    solver : Solver, optional
        Pass limit, tolerances and step floor (default Solver()).

    Returns
    -------
    DynamicsResult

    Warns
    -----
    ConvergenceWarning
        Naming the instants whose solve reached the pass limit.
    """
    solver = Solver() if solver is None else checks.instance(solver, Solver, "solver")
    checks.instance(material, Material, "material")
    checks.instance(cell, Cell, "cell")
    checks.instance(drive, Drive, "drive")
    run = library.run_dynamics(material, cell, drive, start, solver)
    hit = run.hit_limit
    if hit.any():
        m = hit.size
        where = np.flatnonzero(hit)
        listed = ", ".join(f"{i} (t = {run.t[i]:.4g} s, {run.voltages[i]:.4g} V)"
                           for i in where[:5])
        more = f" and {where.size - 5} more" if where.size > 5 else ""
        warnings.warn(
            f"dynamics: {where.size} of {m} instants reached the pass limit of "
            f"{solver.max_passes} and may not have converged to tolerance "
            f"{solver.tolerance:g}: instant {listed}{more}; raise solver.max_passes (above 3 "
            "for the count to tell), or report instants more densely where the drive changes",
            ConvergenceWarning, stacklevel=2)
    bad = [f for f in ("tilt", "twist", "volt_ac", "volt_dc") if not np.isfinite(getattr(run, f)).all()]
    if bad:
        first = int(np.flatnonzero(~np.isfinite(getattr(run, bad[0])).all(axis=1))[0])
        warnings.warn(
            f"dynamics: the library returned non-finite values (NaN or inf) in "
            f"{', '.join(bad)} from instant {first} (t = {run.t[first]:.4g} s) on; steps "
            "shorter than the arithmetic resolves, or constants far outside a cell's range",
            ConvergenceWarning, stacklevel=2)
    return run
