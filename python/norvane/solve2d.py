"""Equilibria and dynamics of a Cell2D through the library's 2D engine.

The calls go through the library's model handle (norvane.h, dimensions = 2;
see norvane._model2d), which walks the engine as the plain 2D entry points
of norvane2d.h do, bit for bit. norvane.equilibrium and norvane.dynamics
hand a Cell2D to the functions here. The engine takes the same Material and
Drive as the one-dimensional cell; of the Solver it reads three controls:

- equilibrium: `solver.tolerance` is the largest Newton rotation of any
  node's director accepted as converged, rad (the 1D cell bounds an RMS
  correction per node by it, so the 2D bound is the stricter reading of the
  same number);
- dynamics: `solver.rtol` is the local error allowed per step, rad: the
  director is a unit vector, so its relative and absolute errors are one;
  `solver.max_steps` (when > 0) bounds the accepted steps of a run.

The other controls (pass limit, step floor, step doubling) have no
counterpart in the 2D engine and are not read.
"""

from __future__ import annotations

import ctypes
import math
import warnings
from typing import Any, Optional

import numpy as np

from . import _lib, _model2d, checks
from .cell2d import Cell2D
from .drive import Drive
from .material import Material
from .results import ConvergenceWarning
from .results2d import Dynamics2DResult, Equilibrium2DResult
from .solver import Solver

DONE, REFUSED, UNCONVERGED = 0, 1, 2
DEFAULT_RAMP_STEP = 1.0  # V per continuation step of the voltage ramp


class _Arrays:
    """The arrays norvane2d.h reads for a cell and material, kept alive for a call."""

    def __init__(self, material: Material, cell: Cell2D) -> None:
        layers = cell.below + cell.above
        self.grid = np.array([cell.columns, cell.rows], dtype=np.int32)
        self.geometry = np.array([cell.period, cell.thickness])
        self.material = np.array([material.k11, material.k22, material.k33, material.q0,
                                  material.eps_perp, material.eps_delta, material.gamma1])
        plates = []
        for plate in (cell.bottom, cell.top):
            plates += [1.0 if plate.fixed else 0.0, plate.polar, plate.azimuthal, plate.tilt,
                       plate.azimuth]
        self.anchoring = np.array(plates)
        self.counts = np.array([len(cell.below), len(cell.above)], dtype=np.int32)
        self.layers = np.array([v for layer in layers for v in
                                (layer.thickness, layer.permittivity)] or [0.0])
        self.cells = np.array([layer.cells for layer in layers] or [0], dtype=np.int32)
        self.electrodes = np.array([len(cell.electrodes)], dtype=np.int32)
        self.interfaces = np.array([e.interface for e in cell.electrodes], dtype=np.int32)
        self.strips = np.array([v for e in cell.electrodes for v in (e.x0, e.width)])

    def common(self) -> list:
        i, d = _lib.int_pointer, _lib.pointer
        return [i(self.grid), d(self.geometry), d(self.material), d(self.anchoring),
                i(self.counts), d(self.layers), i(self.cells), i(self.electrodes),
                i(self.interfaces), d(self.strips)]


def _start(cell: Cell2D, start: Any) -> np.ndarray:
    """The starting director (Nz, Nx, 3); NaN first: the engine's easy axes."""
    shape = (cell.rows, cell.columns, 3)
    if start is None:
        out = np.zeros(shape)
        out.flat[0] = math.nan
        return out
    if isinstance(start, (Equilibrium2DResult, Dynamics2DResult)):
        start = start.director[-1] if isinstance(start, Dynamics2DResult) else start.director
    try:
        array = np.array(start, dtype=float)
    except (TypeError, ValueError):
        raise ValueError(f"start must be a 2D result or a director array of shape {shape}, "
                         f"got {type(start).__name__}") from None
    if array.shape != shape:
        raise ValueError(f"start must have shape {shape} (Nz, Nx, 3), got {array.shape}")
    if not np.isfinite(array).all() or (np.linalg.norm(array, axis=-1) == 0.0).any():
        raise ValueError("start must hold finite, non-zero director vectors")
    return np.ascontiguousarray(array)


def ramp_steps_for(voltage: float, step: Optional[float]) -> int:
    """Continuation steps of a ramp to `voltage` at most `step` V apart."""
    step = DEFAULT_RAMP_STEP if step is None else checks.number(step, "step", "V", low=0.0,
                                                                 low_open=True)
    return max(1, int(math.ceil(abs(voltage) / step - 1e-12)))


def equilibrium2d(material: Material, cell: Cell2D, voltage: float, *, start: Any = None,
                  solver: Optional[Solver] = None, step: Optional[float] = None,
                  ramp_steps: Optional[int] = None) -> Equilibrium2DResult:
    """The equilibrium director and potential of `cell` at a drive `voltage`.

    Every electrode's potential (pixel at `voltage`, common at 0 V) is ramped
    from 0 in `ramp_steps` equal steps, a damped Newton iteration on the
    unit sphere at each, from `start` (default the easy axes, tilt and
    azimuth interpolated linearly in z).

    Parameters
    ----------
    material : Material
    cell : Cell2D
    voltage : float
        V (rms), abs(V) <= 1e4.
    start : Equilibrium2DResult, Dynamics2DResult or array_like, optional
        A previous result (a run's last instant) or a director (Nz, Nx, 3).
    solver : Solver, optional
        `tolerance`: the largest Newton rotation accepted, rad.
    step : float, optional
        Largest ramp step, V (default 1 V); ignored when `ramp_steps` is given.
    ramp_steps : int, optional
        Steps of the ramp (>= 1).

    Returns
    -------
    Equilibrium2DResult

    Warns
    -----
    ConvergenceWarning
        When the Newton iteration did not reach the tolerance.
    """
    checks.instance(material, Material, "material")
    checks.instance(cell, Cell2D, "cell")
    voltage = checks.voltage(voltage)
    solver = Solver() if solver is None else checks.instance(solver, Solver, "solver")
    steps = ramp_steps_for(voltage, step) if ramp_steps is None else \
        checks.integer(ramp_steps, "ramp_steps", 1)
    given = None if start is None else _start(cell, start)
    director, potential, energy, iterations, status = _model2d.equilibrium(
        material, cell, voltage, given, solver, steps)
    result = Equilibrium2DResult(material, cell, voltage, cell.x(), cell.z(), cell.z_stack(),
                                 director, potential, energy, iterations, status == DONE,
                                 solver)
    if status != DONE:
        warnings.warn(f"2D equilibrium at {voltage} V did not reach the Newton tolerance "
                      f"{solver.tolerance:g} rad after {iterations} solves; ramp in more "
                      "steps (step=..., ramp_steps=...) or loosen solver.tolerance",
                      ConvergenceWarning, stacklevel=3)
    return result


def _drive_for_2d(drive: Drive) -> None:
    """Refuses what the 2D engine does not model, naming the field."""
    if not np.all(np.asarray(drive.ac, dtype=bool)):
        raise ValueError("drive.ac must be true at every instant for a Cell2D: the 2D engine "
                         "takes the AC (rms) drive only")
    for name, unit in (("drive_x", "Pa/m"), ("drive_y", "Pa/m"), ("dc_offset", "V")):
        if np.any(np.asarray(getattr(drive, name), dtype=float) != 0.0):
            raise ValueError(f"drive.{name} must be 0 ({unit}) for a Cell2D: the 2D engine "
                             "has no flow and no DC potential")
    if drive.flow or drive.flow_y:
        raise ValueError("drive.flow must be false for a Cell2D: the 2D engine solves no "
                         "backflow")
    if np.any(np.asarray(drive.open_circuit, dtype=bool)):
        raise ValueError("drive.open_circuit must be false for a Cell2D: its electrodes are "
                         "held at their potentials")


def dynamics2d(material: Material, cell: Cell2D, drive: Drive, *, start: Any = None,
               solver: Optional[Solver] = None, progress: Any = None) -> Dynamics2DResult:
    """The director and potential of `cell` at the instants of `drive`.

    Over the interval ending at instant c the pixel electrodes hold the
    drive's voltage of instant c (common ones 0 V); the director follows
    γ1 ∂n/∂t = −(δF/δn)⊥ (no backflow), every step's local error below
    `solver.rtol` (rad). Instant 0 is `start` (default: the easy axes) with
    its potential.

    Parameters
    ----------
    material : Material
    cell : Cell2D
    drive : Drive
        AC (rms) voltages only: no flow, DC offset or open circuit.
    start : Equilibrium2DResult, Dynamics2DResult or array_like, optional
    solver : Solver, optional
        `rtol`: local error per step, rad; `max_steps`: accepted steps
        allowed (0: no bound).
    progress : callable, optional
        ``progress(time, steps)`` after every accepted step (time in s); a
        true return cancels the run (status "cancelled", the instants from
        `reached` on NaN).

    Returns
    -------
    Dynamics2DResult
    """
    checks.instance(material, Material, "material")
    checks.instance(cell, Cell2D, "cell")
    checks.instance(drive, Drive, "drive")
    solver = Solver() if solver is None else checks.instance(solver, Solver, "solver")
    _drive_for_2d(drive)
    times = np.ascontiguousarray(drive.times, dtype=float)
    voltages = np.ascontiguousarray(drive.voltages, dtype=float)
    # No start: the engine's easy axes.
    given = None if start is None else _start(cell, start)
    directors, potential, energies, status, reached, steps = _model2d.run(
        material, cell, times, voltages, given, solver, progress)
    m = len(drive)
    if status == _model2d.UNCONVERGED:
        warnings.warn(f"2D run stopped at instant {reached} of {m}: the step fell below the "
                      "floor; loosen solver.rtol", ConvergenceWarning, stacklevel=3)
    elif status == _model2d.STEP_BUDGET:
        warnings.warn(f"2D run stopped at instant {reached} of {m}: solver.max_steps = "
                      f"{solver.max_steps} accepted steps taken; raise it",
                      ConvergenceWarning, stacklevel=3)
    return Dynamics2DResult(material, cell, drive, times.copy(), drive.voltages.copy(),
                            cell.x(), cell.z(), cell.z_stack(), directors, potential, energies,
                            _model2d.STATUS.get(status, f"status {status}"), reached, solver,
                            steps)
