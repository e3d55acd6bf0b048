"""The calls into the library's model handle (norvane_model of norvane.h):
the material, cell, drive and solver set as named options, one static
solve (norvane_solve_equilibrium) or one error-controlled run over the
instants (norvane_run), and the results read back by name.

This route carries what the seed's positional entry points cannot express:
a chiral pitch, azimuthal anchoring and an in-plane field (of a drive, or of
a cell with in-plane electrodes). A cell and drive both routes can express
give the same numbers on either, bit for bit: norvane_run is
lcd_dynamics_adaptive's walk over the same cell model.

Every value reaching this module has been checked by the model's
constructors against the same bounds the library applies (read from its
option list); a value the library still refuses raises ValueError with the
library's message, which names the option, its unit and the value.
"""

from __future__ import annotations

import ctypes
import math
from typing import Any, Optional

import numpy as np

from . import _lib
from .cell import Cell
from .drive import Drive
from .library import _Progress, check_min_dt, start_profiles
from .material import Material
from .results import DynamicsResult, EquilibriumResult
from .solver import Solver

# Statuses of norvane.h.
DONE, REFUSED, STEP_BUDGET, CANCELLED, UNCONVERGED = 0, 1, 2, 3, 4
STATUS = {DONE: "done", REFUSED: "refused", STEP_BUDGET: "step budget",
          CANCELLED: "cancelled", UNCONVERGED: "unconverged"}
FIELDS = ("tilt", "twist", "volt_ac", "volt_dc", "flowx", "flowy")


def needs_handle(material: Material, cell: Cell, drive: Optional[Drive] = None,
                 field: tuple = (0.0, 0.0)) -> bool:
    """Whether the material, cell or drive needs the model handle: a chiral
    pitch, azimuthal anchoring, in-plane electrodes or an in-plane field."""
    if material.pitch is not None or any(cell.azimuthal_anchoring) or cell.in_plane:
        return True
    if any(float(f) != 0.0 for f in field):
        return True
    if drive is not None:
        fx, fy = drive.fields()
        return bool(fx.any() or fy.any())
    return False


class Model:
    """One model handle, released when the object goes."""

    def __init__(self) -> None:
        self.lib = _lib.load()
        if not _lib.has_model():
            raise ValueError(f"the library at {_lib.path()} has no model handle "
                             "(norvane_model_create): rebuild it")
        self.handle = self.lib.norvane_model_create()
        if not self.handle:
            raise MemoryError("norvane_model_create: out of memory")

    def __del__(self) -> None:
        handle, self.handle = getattr(self, "handle", None), None
        if handle:
            self.lib.norvane_model_free(handle)

    def _check(self, status: int, what: str) -> int:
        if status >= 5 or status == REFUSED:
            message = self.lib.norvane_message(self.handle).decode(errors="replace")
            raise ValueError(f"{what}: {message}")
        return status

    def set(self, name: str, value: Any) -> None:
        """Sets option `name` by its type in the library's list."""
        kind = self.lib.norvane_option_text(name.encode(), b"type")
        if kind is None:
            raise ValueError(f"the library has no option {name!r}: rebuild it")
        if kind == b"double":
            status = self.lib.norvane_set_double(self.handle, name.encode(), float(value))
        elif kind == b"int":
            status = self.lib.norvane_set_int(self.handle, name.encode(), int(value))
        else:
            array = np.ascontiguousarray(value, dtype=float).ravel()
            status = self.lib.norvane_set_array(self.handle, name.encode(), _lib.pointer(array),
                                                array.size)
        self._check(status, f"option {name}")

    def result(self, name: str) -> np.ndarray:
        count = ctypes.c_int64()
        self._check(self.lib.norvane_result_count(self.handle, name.encode(),
                                                  ctypes.byref(count)), name)
        out = np.zeros(max(1, count.value))
        self._check(self.lib.norvane_get_result(self.handle, name.encode(), _lib.pointer(out),
                                                count.value), name)
        return out[:count.value]

    def result_int(self, name: str) -> np.ndarray:
        count = ctypes.c_int64()
        self._check(self.lib.norvane_result_count(self.handle, name.encode(),
                                                  ctypes.byref(count)), name)
        out = (ctypes.c_int64 * max(1, count.value))()
        self._check(self.lib.norvane_get_result_int(self.handle, name.encode(), out,
                                                    count.value), name)
        return np.array(out[:count.value], dtype=np.int64)


def _cell_model(material: Material, cell: Cell, solver: Solver, flow: bool = False,
                flow_y: bool = False) -> Model:
    """A handle holding the material, the cell and the solver controls."""
    model = Model()
    model.set("nodes", int(cell.nodes))
    model.set("thickness", cell.thickness)
    for name in ("k11", "k22", "k33", "eps_perp", "eps_delta", "flexo"):
        model.set(name, getattr(material, name))
    # alpha6 follows from Parodi's relation in the library, as on every route.
    for k in range(5):
        model.set(f"alpha{k + 1}", material.alpha[k])
    model.set("pitch", 0.0 if material.pitch is None else material.pitch)
    model.set("tilt_anchoring", cell.anchoring)
    model.set("easy_tilt", cell.easy_tilt)
    model.set("wall_twist", cell.wall_twist)
    model.set("azimuthal_anchoring", cell.azimuthal_anchoring)
    model.set("flow", 1 if flow else 0)
    model.set("flow_y", 1 if flow_y else 0)
    ions = cell.ions
    model.set("species", len(ions))
    if ions:
        model.set("ion_density", [i.density for i in ions])
        model.set("ion_mobility", [i.mobility for i in ions])
        model.set("ion_diffusion", [i.diffusion for i in ions])
        model.set("ion_charge", [i.charge for i in ions])
        model.set("ion_surface", [s for i in ions for s in i.surface])
    model.set("max_passes", int(solver.max_passes))
    model.set("tolerance", solver.tolerance)
    model.set("min_dt", solver.min_dt)
    model.set("rtol", solver.rtol)
    model.set("max_steps", int(solver.max_steps))
    return model


def drive_options(cell: Cell, voltages: np.ndarray, flags: np.ndarray, field_x: np.ndarray,
                  field_y: np.ndarray) -> tuple:
    """(plate voltages V, field_x V/m, field_y V/m) per instant: a cell with
    in-plane electrodes takes the voltage across its gap as a field along x,
    its plates at 0 V."""
    if not cell.in_plane:
        return voltages, field_x, field_y
    if (flags != 1.0).any():
        c = int(np.flatnonzero(flags != 1.0)[0])
        raise ValueError(f"drive at instant {c}: a cell with in-plane electrodes "
                         f"(cell.electrode_gap = {cell.electrode_gap!r} m) is driven by an AC "
                         "(rms) voltage only, not DC or open circuit")
    return np.zeros_like(voltages), field_x + voltages / cell.electrode_gap, field_y


def _set_start(model: Model, start: dict) -> None:
    for name in FIELDS:
        value = start.get(name)
        if value is not None:
            model.set(f"initial_{name}", value)


def _instants(model: Model, times, voltages, flags, drive_x, drive_y, offsets, fx, fy) -> None:
    model.set("instants", len(times))
    for name, values in (("times", times), ("voltages", voltages), ("drive_kind", flags),
                         ("pressure_gradient_x", drive_x), ("pressure_gradient_y", drive_y),
                         ("dc_offsets", offsets), ("field_x", fx), ("field_y", fy)):
        model.set(name, values)


def _fields(model: Model, m: int, n: int) -> dict:
    return {name: model.result(name).reshape(m, n) for name in FIELDS}


# --------------------------------------------------------------------------
# Runs over instants

def run(material: Material, cell: Cell, drive: Drive, start: Any, solver: Solver,
        progress: Any = None) -> DynamicsResult:
    """One norvane_run (the error-controlled integrator), no warnings.

    `progress(time, steps)` is called after every accepted step; a true
    return cancels the run. Every static instant starts from the same
    starting profiles (a start with different profiles per instant is
    refused)."""
    times, voltages, flags, drive_x, drive_y = drive.arrays()
    check_min_dt(solver, times)
    m, n = times.size, int(cell.nodes)
    profiles = start_profiles(cell, m, start)
    for name, rows in profiles.items():
        if m > 1 and not (rows == rows[0]).all():
            raise ValueError(f"start[{name!r}]: this cell runs through the library's model "
                             "handle, which starts every static instant from one profile; "
                             "give N values")
    fx, fy = drive.fields()
    plate, fx, fy = drive_options(cell, voltages, flags, fx, fy)
    model = _cell_model(material, cell, solver, drive.flow, drive.flow_y)
    _instants(model, times, plate, flags, drive_x, drive_y, drive.dc_offsets(), fx, fy)
    _set_start(model, {name: rows[0] for name, rows in profiles.items()})
    call = _Progress(progress, times[0])
    model._check(model.lib.norvane_set_progress(model.handle, call.trampoline, None),
                 "progress")
    status = model._check(model.lib.norvane_run(model.handle), "norvane_run")
    call.raise_error()
    species = len(cell.ions)
    fields = _fields(model, m, n)
    pass_counts = model.result_int("pass_counts").astype(np.int32)
    reached = int(model.result_int("instants_reached")[0])
    static = np.ones(m, dtype=bool)
    static[1:] = ~(times[1:] > times[:-1])
    hit = (pass_counts >= max(3, int(solver.max_passes))) & (static | (status == UNCONVERGED))
    return DynamicsResult(
        t=times, voltages=voltages, ac=flags > 0.0, z=model.result("z"), dz=model.result("dz"),
        tilt=fields["tilt"], twist=fields["twist"], volt_ac=fields["volt_ac"],
        volt_dc=fields["volt_dc"], flowx=fields["flowx"], flowy=fields["flowy"],
        ions=model.result("ions").reshape(species, m, n) if species else np.zeros((0, m, n)),
        surface=(model.result("surface_ions").reshape(species, m, 2) if species
                 else np.zeros((0, m, 2))),
        pass_counts=pass_counts, hit_limit=hit, material=material, cell=cell,
        integrator="adaptive", drive=drive, solver=solver,
        steps=int(model.result_int("steps")[0]), status=STATUS.get(status, f"status {status}"),
        reached=reached)


# --------------------------------------------------------------------------
# Equilibria

def _declare_paths(lib: Any) -> None:
    """The ctypes signature of norvane_model_equilibrium (once per library)."""
    call = lib.norvane_model_equilibrium
    if call.argtypes is None:
        dp = ctypes.POINTER(ctypes.c_double)
        call.restype = ctypes.c_int32
        call.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, dp, ctypes.c_double,
                         ctypes.c_double, dp, ctypes.c_double,
                         ctypes.POINTER(_lib.EquilibriumReport), dp]


def equilibrium(material: Material, cell: Cell, voltage: float, method: str,
                tilt: np.ndarray, twist: Optional[np.ndarray], start_given: bool,
                start_voltage: Optional[float], step: float, min_step: float,
                settle: Optional[float], settle_tolerance: float, solver: Solver,
                flowx: Optional[np.ndarray] = None, ions: Any = None, drive_x: float = 0.0,
                drive_y: float = 0.0, field: tuple = (0.0, 0.0)) -> tuple:
    """The equilibrium through the model handle: one norvane_model_equilibrium
    (the paths of norvane_equilibrium over the handle's static solve and run,
    with the rules norvane.h gives for it), no warnings.

    `voltage` is the AC (rms) voltage across the plates, or across the
    in-plane electrodes of a cell that has them (a field voltage / gap along
    x, the plates at 0 V); `field` an in-plane AC (rms) field (V/m) held at
    every voltage. A ramp moves the voltage from `start_voltage` (0 V) and
    the field from none (the full field when a start is given) to their
    targets. Returns (EquilibriumResult, report) as library.equilibrium_call.
    """
    if ions is not None:
        raise ValueError("ions: starting ion profiles are not taken for this cell, which is "
                         "solved through the library's model handle (it starts the ions from "
                         "their mean densities)")
    model = _cell_model(material, cell, solver)
    plate, fx, fy = drive_options(cell, np.array([float(voltage)]), np.ones(1),
                                  np.array([float(field[0])]), np.array([float(field[1])]))
    _instants(model, np.zeros(1), plate, np.ones(1), np.array([drive_x]), np.array([drive_y]),
              np.zeros(1), fx, fy)
    start = {"tilt": np.array(tilt, dtype=float),
             "twist": np.array(cell.undeformed_twist() if twist is None else twist,
                               dtype=float)}
    if flowx is not None:
        start["flowx"] = np.array(flowx, dtype=float)
    _set_start(model, start)
    start_drive = None
    if start_voltage is not None:
        base = field if start_given else (0.0, 0.0)
        v0, b_x, b_y = drive_options(cell, np.array([float(start_voltage)]), np.ones(1),
                                     np.array([float(base[0])]), np.array([float(base[1])]))
        start_drive = np.array([v0[0], b_x[0], b_y[0]])
    codes = {name: code for code, name in _lib.METHODS.items()}
    settle_value = None if settle is None else np.array([float(settle)])
    lib = model.lib
    if not hasattr(lib, "norvane_model_equilibrium"):
        raise ValueError(f"the library at {_lib.path()} has no norvane_model_equilibrium: "
                         "rebuild it")
    _declare_paths(lib)
    report = _lib.EquilibriumReport()
    stalled_field = np.full(2, np.nan)
    status = model._check(lib.norvane_model_equilibrium(
        model.handle, codes[method], 1 if start_given else 0,
        None if start_drive is None else _lib.pointer(start_drive), float(step),
        float(min_step), None if settle_value is None else _lib.pointer(settle_value),
        float(settle_tolerance), ctypes.byref(report), _lib.pointer(stalled_field)),
        "norvane_model_equilibrium")
    if status != DONE and status != UNCONVERGED:
        raise ValueError("norvane_model_equilibrium: "
                         + model.lib.norvane_message(model.handle).decode(errors="replace"))
    n = int(cell.nodes)
    fields = {name: row[0] for name, row in _fields(model, 1, n).items()}
    species = len(cell.ions)
    method = _lib.METHODS[report.method]
    result = EquilibriumResult(
        voltage=float(voltage), z=model.result("z"), dz=model.result("dz"),
        tilt=fields["tilt"], twist=fields["twist"], volt_ac=fields["volt_ac"],
        volt_dc=fields["volt_dc"], flowx=fields["flowx"], flowy=fields["flowy"],
        ions=model.result("ions").reshape(species, n) if species else np.zeros((0, n)),
        equation_names=("tilt", "twist"), residual_history=[], correction_history=[],
        passes=max(0, int(report.passes)), converged=report.converged == 1, method=method,
        last_corrections=None, material=material, cell=cell)
    result.solves = int(report.solves)
    stalled = float(report.stalled_at)
    if cell.in_plane and not math.isnan(stalled):
        # The ramp moved the field of the electrodes: the voltage across them
        # where it stalled is the same fraction of the way.
        start_fx = (float(start_drive[1]) if start_drive is not None
                    else float(field[0]) if start_given else 0.0)
        span = float(fx[0]) - start_fx
        fraction = (float(stalled_field[0]) - start_fx) / span if span != 0.0 else 0.0
        v0 = 0.0 if start_voltage is None else float(start_voltage)
        stalled = v0 + fraction * (float(voltage) - v0)
    result.stalled_at = None if math.isnan(stalled) else stalled
    result.settle_time = None if math.isnan(report.settle_time) else float(report.settle_time)
    return result, report
