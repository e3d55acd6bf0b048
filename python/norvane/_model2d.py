"""A Cell2D through the library's model handle (norvane_model of norvane.h,
dimensions = 2): the material, the cross-section, the drive and the solver
controls set as named options, one ramped equilibrium
(norvane_solve_equilibrium) or one error-controlled run over the instants
(norvane_run, with the progress callback), and the results read back by
name.

The handle walks the same engine as the plain 2D entry points of
norvane2d.h: a cell, drive and start give the same director, potential and
energy on either, bit for bit.
"""

from __future__ import annotations

from typing import Any, Optional

import numpy as np

from ._model import CANCELLED, DONE, STEP_BUDGET, STATUS, UNCONVERGED, Model
from .cell2d import Cell2D
from .material import Material
from .solver import Solver

__all__ = ["cell_model", "equilibrium", "run", "DONE", "UNCONVERGED", "CANCELLED",
           "STEP_BUDGET", "STATUS"]

# Electrode roles of the handle: at the drive's voltage, at 0 V.
ROLE = {"pixel": 1.0, "common": 0.0}


def cell_model(material: Material, cell: Cell2D, solver: Solver) -> Model:
    """A handle holding the material, the cross-section and the solver controls."""
    model = Model()
    model.set("dimensions", 2)
    model.set("columns", int(cell.columns))
    model.set("nodes", int(cell.rows))
    model.set("period", cell.period)
    model.set("thickness", cell.thickness)
    for name in ("k11", "k22", "k33", "eps_perp", "eps_delta"):
        model.set(name, getattr(material, name))
    # The engine's rotational viscosity is alpha3 - alpha2 (material.gamma1).
    model.set("alpha2", material.alpha[1])
    model.set("alpha3", material.alpha[2])
    model.set("pitch", 0.0 if material.pitch is None else material.pitch)
    plates = (cell.bottom, cell.top)
    model.set("tilt_anchoring", [p.polar for p in plates])
    model.set("azimuthal_anchoring", [p.azimuthal for p in plates])
    model.set("easy_tilt", [p.tilt for p in plates])
    model.set("wall_twist", [p.azimuth for p in plates])
    layers = cell.below + cell.above
    model.set("layers_below", len(cell.below))
    model.set("layers_above", len(cell.above))
    if layers:
        model.set("layer_thickness", [layer.thickness for layer in layers])
        model.set("layer_permittivity", [layer.permittivity for layer in layers])
        model.set("layer_cells", [layer.cells for layer in layers])
    model.set("electrodes", len(cell.electrodes))
    model.set("electrode_interface", [e.interface for e in cell.electrodes])
    model.set("electrode_x0", [e.x0 for e in cell.electrodes])
    model.set("electrode_width", [e.width for e in cell.electrodes])
    model.set("electrode_role", [ROLE[e.role] for e in cell.electrodes])
    model.set("tolerance", solver.tolerance)
    model.set("rtol", solver.rtol)
    model.set("max_steps", int(solver.max_steps))
    return model


def _set_start(model: Model, start: Optional[np.ndarray]) -> None:
    """The starting director (Nz, Nx, 3), or None for the easy axes."""
    if start is not None:
        model.set("initial_director", start)


def equilibrium(material: Material, cell: Cell2D, voltage: float,
                start: Optional[np.ndarray], solver: Solver, ramp_steps: int) -> tuple:
    """One ramped equilibrium: (director (Nz, Nx, 3), potential (R, Nx),
    energy J/m, linear solves, status)."""
    model = cell_model(material, cell, solver)
    model.set("voltages", [float(voltage)])
    model.set("ramp_steps", int(ramp_steps))
    _set_start(model, start)
    status = model._check(model.lib.norvane_solve_equilibrium(model.handle),
                          "norvane_solve_equilibrium")
    director = model.result("director").reshape(cell.rows, cell.columns, 3)
    potential = model.result("potential").reshape(cell.stack_rows, cell.columns)
    energy = float(model.result("energy")[0])
    solves = int(model.result_int("pass_counts")[0])
    return director, potential, energy, solves, status


def run(material: Material, cell: Cell2D, times: np.ndarray, voltages: np.ndarray,
        start: Optional[np.ndarray], solver: Solver, progress: Any = None) -> tuple:
    """One run over the instants: (directors (M, Nz, Nx, 3), potentials
    (M, R, Nx), energies (M,), status, instants reached, accepted steps).
    `progress(time, steps)` is called after every accepted step; a true
    return cancels. The instants not reached hold NaN."""
    from .library import _Progress
    m = int(times.size)
    model = cell_model(material, cell, solver)
    model.set("instants", m)
    model.set("times", times)
    model.set("voltages", voltages)
    _set_start(model, start)
    call = _Progress(progress, times[0])
    if progress is not None:
        model._check(model.lib.norvane_set_progress(model.handle, call.trampoline, None),
                     "progress")
    status = model._check(model.lib.norvane_run(model.handle), "norvane_run")
    call.raise_error()
    directors = model.result("director").reshape(m, cell.rows, cell.columns, 3)
    potentials = model.result("potential").reshape(m, cell.stack_rows, cell.columns)
    energies = model.result("energy")
    reached = int(model.result_int("instants_reached")[0])
    steps = int(model.result_int("steps")[0])
    return directors, potentials, energies, status, reached, steps
