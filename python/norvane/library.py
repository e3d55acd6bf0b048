"""The calls into the library: marshalling the model into the C arguments of
lcd_state, lcd_dynamics, lcd_dynamics_adaptive and norvane_equilibrium, and
their outputs into result objects.

Everything reaching this module has been checked by the model's
constructors; the functions here check only what depends on the call
(profile lengths, starting fields).
"""

from __future__ import annotations

import ctypes
import dataclasses
import math
import warnings
from typing import Any, Optional

import numpy as np

from . import _lib, checks
from .cell import Cell
from .drive import Drive
from .material import EPS0, Material
from .results import ConvergenceWarning, DynamicsResult, EquilibriumResult
from .solver import Solver

FIELDS = ("tilt", "twist", "volt_ac", "volt_dc", "flowx", "flowy")


@dataclasses.dataclass
class Constants:
    """The cell's constants as the C arrays both entry points take."""

    thickness: np.ndarray
    elastic: np.ndarray
    viscosity: np.ndarray
    dielectric: np.ndarray
    flexo: np.ndarray
    anchoring: np.ndarray
    easy_tilt: np.ndarray
    reserved: np.ndarray
    wall_twist: np.ndarray
    species: Any
    density: np.ndarray
    mobility: np.ndarray
    diffusion: np.ndarray
    charge: np.ndarray
    surface: np.ndarray


def constants(material: Material, cell: Cell) -> Constants:
    """The C arrays of the material and cell constants."""
    ions = cell.ions
    return Constants(
        thickness=np.array([cell.thickness], dtype=float),
        elastic=np.array([material.k11, material.k22, material.k33], dtype=float),
        viscosity=np.array(material.alpha, dtype=float),
        dielectric=np.array([material.eps_perp, material.eps_delta], dtype=float),
        flexo=np.array([material.flexo, 0.0], dtype=float),
        anchoring=np.array(cell.anchoring, dtype=float),
        easy_tilt=np.array(cell.easy_tilt, dtype=float),
        reserved=np.zeros(2),
        wall_twist=np.array(cell.wall_twist, dtype=float),
        species=_lib.int32_array([len(ions)]),
        density=np.array([i.density for i in ions] or [0.0], dtype=float),
        mobility=np.array([i.mobility for i in ions] or [0.0], dtype=float),
        diffusion=np.array([i.diffusion for i in ions] or [0.0], dtype=float),
        charge=np.array([i.charge for i in ions] or [0.0], dtype=float),
        surface=np.array([s for i in ions for s in i.surface] or [0.0, 0.0], dtype=float),
    )


def _p(array):
    return _lib.pointer(array)


def needs_dynamics(material: Material, cell: Cell) -> bool:
    """Whether the cell needs more than the AC potential and the tilt, which
    is all lcd_state solves: the twist of a twisted cell, or the DC potential
    that the library adds for a flexoelectric coefficient (through the
    polarisation it induces) or for mobile ions."""
    ions = len(cell.ions) > 0 and float(cell.ions[0].density) > 0.0
    return cell.twisted_cell or abs(material.flexo / EPS0) > 1e-6 or ions


def needs_dc_potential(material: Material, cell: Cell) -> bool:
    """Whether the library solves the DC potential for this material and
    cell whatever the drive: a flexoelectric coefficient or mobile ions (the
    first species present). A DC offset or an open-circuit instant brings it
    in as well."""
    ions = len(cell.ions) > 0 and float(cell.ions[0].density) > 0.0
    return abs(material.flexo / EPS0) > 1e-6 or ions


# --------------------------------------------------------------------------
# lcd_state

def state_call(material: Material, cell: Cell, voltage: float, tilt: np.ndarray, dt: float,
               solver: Solver, flowx: Optional[np.ndarray] = None, ions: Any = None,
               drive_x: float = 0.0, drive_y: float = 0.0) -> EquilibriumResult:
    """One lcd_state call: a static solve (dt <= 0) or the state after dt seconds."""
    n = int(cell.nodes)
    tilt = np.array(tilt, dtype=float)
    flowx = checks.profile(flowx, "flowx", n, np.zeros(n))
    checks.number(drive_x, "drive_x", "Pa/m")
    checks.number(drive_y, "drive_y", "Pa/m")
    species = len(cell.ions)
    if ions is None:
        ion_profiles = np.repeat(np.array([[i.density for i in cell.ions]]).reshape(-1, 1), n, 1)
    else:
        ion_profiles = np.array(ions, dtype=float)
        if ion_profiles.shape != (species, n):
            raise ValueError(f"ions must have shape ({species}, {n}) (species x nodes), "
                             f"got {ion_profiles.shape}")
        if not np.isfinite(ion_profiles).all():
            raise ValueError("ions must hold finite values (C/m^3)")
    ion_profiles = np.ascontiguousarray(ion_profiles.reshape(-1) if species else np.zeros(1))

    c = constants(material, cell)
    volt_ac = np.zeros(n)
    volt_dc = np.zeros(n)
    flowy = np.zeros(n)
    passes_limit = int(solver.max_passes)
    residual = np.full(2 * passes_limit, np.nan)
    correction = np.full(2 * passes_limit, np.nan)
    scalars = [np.array([v], dtype=float) for v in
               (dt, voltage, drive_x, drive_y, solver.tolerance, solver.min_dt,
                solver.change_tolerance, solver.weight)]
    s_dt, s_v, s_dx, s_dy, s_tol, s_min, s_change, s_weight = scalars
    nodes = _lib.int32_array([n])
    max_passes = _lib.int32_array([passes_limit])
    _lib.load().lcd_state(
        nodes, _p(s_dt), _p(s_v), None, _p(c.thickness), _p(c.elastic), _p(c.viscosity), None,
        _p(c.dielectric), _p(c.flexo), _p(c.anchoring), _p(c.easy_tilt), _p(c.reserved),
        _p(c.wall_twist), _p(s_dx), _p(s_dy), c.species, _p(c.density), _p(c.mobility),
        _p(c.diffusion), _p(c.charge), _p(c.surface), None, None, _p(tilt), None, _p(volt_ac),
        _p(volt_dc), _p(flowx), _p(flowy), _p(ion_profiles), None, max_passes, _p(s_tol),
        _p(s_min), _p(s_change), _p(s_weight), _p(residual), _p(correction))

    residual = residual.reshape(2, passes_limit)
    correction = correction.reshape(2, passes_limit)
    res_rows = [row[~np.isnan(row)] for row in residual]
    cor_rows = [row[~np.isnan(row)] for row in correction]
    if dt > 0.0:
        # A timed step runs many solves whose histories run together (and
        # may not fit their rows): its convergence is not known from them.
        passes, converged, last = None, None, None
    elif passes_limit >= 2:
        passes = len(cor_rows[1])
        converged = all(row.size > 0 and solver.tolerance > row[-1] for row in cor_rows)
        # A row left empty (every norm NaN) reports no last correction.
        last = tuple(float(row[-1]) if row.size else float("nan") for row in cor_rows)
    else:
        # With a pass limit of 1 a static solve still makes its two passes,
        # but a history row holds one entry: the last norms are not reported.
        passes, converged, last = 2, None, None
    return EquilibriumResult(
        voltage=float(voltage), z=cell.z(), dz=cell.dz(), tilt=tilt,
        twist=np.full(n, float(cell.wall_twist[0])), volt_ac=volt_ac, volt_dc=volt_dc,
        flowx=flowx, flowy=flowy,
        ions=ion_profiles[:species * n].reshape(species, n),
        equation_names=("volt_ac", "tilt"), residual_history=res_rows,
        correction_history=cor_rows, passes=passes, converged=converged,
        method="direct", last_corrections=last, material=material, cell=cell)


# --------------------------------------------------------------------------
# lcd_dynamics

def start_profiles(cell: Cell, m: int, start: Any) -> dict:
    """The starting profiles of the static instants, each M x N.

    `start` is None (the undeformed cell), a result (its last instant) or a
    dict with any of FIELDS, each N values (every instant) or M x N."""
    n = int(cell.nodes)
    if isinstance(start, (EquilibriumResult, DynamicsResult)):
        last = (lambda a: a) if isinstance(start, EquilibriumResult) else (lambda a: a[-1])
        start = {name: last(getattr(start, name)) for name in FIELDS}
    start = dict(start or {})
    unknown = set(start) - set(FIELDS)
    if unknown:
        raise ValueError(f"start may hold {', '.join(FIELDS)}; "
                         f"got {', '.join(sorted(unknown))}")
    defaults = {"tilt": cell.undeformed_tilt(), "twist": cell.undeformed_twist()}
    profiles = {}
    for name in FIELDS:
        value = start.get(name)
        if value is None:
            base = defaults.get(name, np.zeros(n))
            profiles[name] = np.ascontiguousarray(np.tile(base, (m, 1)))
            continue
        array = np.array(value, dtype=float)
        if array.ndim == 1 and array.size == n:
            array = np.tile(array, (m, 1))
        if array.shape != (m, n):
            raise ValueError(f"start[{name!r}] must hold {n} values or {m} x {n} "
                             f"(instants x nodes), got shape {np.shape(value)}")
        if not np.isfinite(array).all():
            raise ValueError(f"start[{name!r}] must hold finite values")
        profiles[name] = np.ascontiguousarray(array)
    return profiles


def advancing(times: np.ndarray) -> bool:
    """Whether any instant advances in time (and so step doubling runs)."""
    return bool(times.size > 1 and (np.diff(times) > 0.0).any())


def check_min_dt(solver: Solver, times: np.ndarray) -> None:
    """A step floor must be positive when the times advance."""
    if advancing(times) and not solver.min_dt > 0.0:
        raise ValueError(f"solver.min_dt must be > 0 (s) when the times advance (step "
                         f"doubling splits steps down to it), got {solver.min_dt!r}")


class _Progress:
    """The ctypes callback of a dynamics call around `progress(time, steps)`:
    a true return cancels the run; an exception raised by `progress` cancels
    it too and is raised again once the call is back (nothing may unwind
    through the library)."""

    def __init__(self, progress: Any, t0: float) -> None:
        self.steps, self.time, self.error = 0, float(t0), None

        def callback(time, steps, user):
            self.steps, self.time = int(steps), float(time)
            try:
                return 1 if (progress is not None and progress(time, steps)) else 0
            except BaseException as error:  # never into the library: cancel, raise after
                self.error = error
                return 1

        self.trampoline = _lib.PROGRESS(callback)

    def raise_error(self) -> None:
        if self.error is not None:
            raise self.error


def _reached(pass_counts: np.ndarray, status: int) -> int:
    """Instants written: all of them, or up to the first with pass count 0."""
    zero = np.flatnonzero(pass_counts == 0)
    return pass_counts.size if status in (0, 4) or zero.size == 0 else int(zero[0])


def run_dynamics(material: Material, cell: Cell, drive: Drive, start: Any,
                 solver: Solver, progress: Any = None) -> DynamicsResult:
    """One step-doubling call, no warnings: lcd_dynamics_progress when the
    library has it (and then `progress(time, steps)` is called after every
    accepted interval; a true return cancels the run), lcd_dynamics otherwise
    (`progress` not called). The numbers are the same either way."""
    times, voltages, ac, drive_x, drive_y = drive.arrays()
    check_min_dt(solver, times)
    if drive.dc_offsets().any():
        raise ValueError("drive.dc_offset: a DC offset on AC instants needs the adaptive "
                         "integrator (lcd_dynamics drives one potential per instant)")
    if drive.open_flags().any():
        raise ValueError("drive.open_circuit: an open-circuit electrode needs the adaptive "
                         "integrator (lcd_dynamics always drives the electrode)")
    m = times.size
    n = int(cell.nodes)
    species = len(cell.ions)
    profiles = start_profiles(cell, m, start)
    c = constants(material, cell)
    z = np.zeros(n)
    dz = np.zeros(n)
    ions = np.zeros(max(1, species * m * n))
    surface = np.zeros(max(1, species * m * 2))
    pass_counts = np.zeros(m, dtype=np.int32)
    scalars = [np.array([v], dtype=float) for v in
               (solver.tolerance, solver.min_dt, solver.change_tolerance, solver.weight)]
    s_tol, s_min, s_change, s_weight = scalars
    lib = _lib.load()
    watched = hasattr(lib, "lcd_dynamics_progress")
    call = _Progress(progress, times[0]) if watched else None
    # No callback asked for: none crosses into Python at every step.
    extra = ((call.trampoline if progress is not None else _lib.PROGRESS(), None)
             if watched else ())
    status = (lib.lcd_dynamics_progress if watched else lib.lcd_dynamics)(
        _lib.int32_array([n]), _lib.int32_array([m]), _p(times), _p(voltages), _p(ac),
        _p(c.thickness), _p(c.elastic), _p(c.viscosity),
        _lib.int32_array([1 if drive.flow else 0]), _lib.int32_array([1 if drive.flow_y else 0]),
        _p(c.dielectric), _p(c.flexo), _p(c.anchoring), _p(c.easy_tilt), _p(c.reserved),
        _p(c.wall_twist), _p(drive_x), _p(drive_y), c.species, _p(c.density), _p(c.mobility),
        _p(c.diffusion), _p(c.charge), _p(c.surface), _p(z), _p(dz),
        _p(profiles["tilt"]), _p(profiles["twist"]), _p(profiles["volt_ac"]),
        _p(profiles["volt_dc"]), _p(profiles["flowx"]), _p(profiles["flowy"]), _p(ions),
        _p(surface), _lib.int32_array([int(solver.max_passes)]), _p(s_tol), _p(s_min),
        _p(s_change), _p(s_weight), _lib.int_pointer(pass_counts), *extra)
    status = int(status or 0)
    if call is not None:
        call.raise_error()
    if status == 1:
        raise ValueError("lcd_dynamics_progress refused the call (an invalid count, a step "
                         "floor min_dt that is not positive, or memory exhaustion)")

    # The pass counter of a solve that stops at its limit is max(3, max_passes).
    hit = pass_counts >= max(3, int(solver.max_passes))
    return DynamicsResult(
        t=times, voltages=voltages, ac=ac != 0.0, z=z, dz=dz,
        tilt=profiles["tilt"], twist=profiles["twist"], volt_ac=profiles["volt_ac"],
        volt_dc=profiles["volt_dc"], flowx=profiles["flowx"], flowy=profiles["flowy"],
        ions=ions[:species * m * n].reshape(species, m, n),
        surface=surface[:species * m * 2].reshape(species, m, 2),
        pass_counts=pass_counts, hit_limit=hit, material=material, cell=cell,
        integrator="step-doubling", drive=drive, solver=solver,
        steps=call.steps if call is not None else None,
        status=STATUS.get(status, f"status {status}"), reached=_reached(pass_counts, status))


# --------------------------------------------------------------------------
# One static solve, through whichever entry point the cell needs.

def static_solve(material: Material, cell: Cell, voltage: float, tilt: np.ndarray,
                 twist: Optional[np.ndarray], solver: Solver, flowx: Any = None,
                 ions: Any = None, drive_x: float = 0.0, drive_y: float = 0.0
                 ) -> EquilibriumResult:
    """One static solve from the given profiles (already checked), through
    lcd_state or, when the cell needs more equations, lcd_dynamics."""
    if needs_dynamics(material, cell):
        return _dynamics_static(material, cell, voltage, tilt, twist, solver, flowx,
                                drive_x, drive_y)
    return state_call(material, cell, voltage, tilt, 0.0, solver, flowx, ions,
                      drive_x, drive_y)


def _dynamics_static(material, cell, voltage, tilt, twist, solver, flowx, drive_x, drive_y):
    n = int(cell.nodes)
    start = {"tilt": np.array(tilt, dtype=float),
             "twist": checks.profile(twist, "twist", n, cell.undeformed_twist())}
    if flowx is not None:
        start["flowx"] = checks.profile(flowx, "flowx", n, None)
    drive = Drive(times=np.zeros(1), voltages=np.full(1, float(voltage)),
                  drive_x=drive_x, drive_y=drive_y)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        run = run_dynamics(material, cell, drive, start, solver)
        snap = run.snapshot(0)
        if run.hit_limit[0]:
            # The counter also reaches the limit when the last allowed pass
            # met the tolerance: one more allowed pass tells the two apart
            # (a converged solve stops where it stopped before).
            more = solver.replace(max_passes=max(4, int(solver.max_passes) + 1))
            again = run_dynamics(material, cell, drive, start, more)
            snap.converged = bool(again.pass_counts[0] == run.pass_counts[0])
    snap.method = "direct"
    snap.equation_names = ("tilt", "twist") if cell.twisted_cell else ("tilt",)
    return snap


# --------------------------------------------------------------------------
# norvane_equilibrium: the paths to the equilibrium, in the library

def equilibrium_call(material: Material, cell: Cell, voltage: float, method: str,
                     tilt: np.ndarray, twist: Optional[np.ndarray], start_given: bool,
                     start_voltage: Optional[float], step: float, min_step: float,
                     settle: Optional[float], settle_tolerance: float, solver: Solver,
                     flowx: Optional[np.ndarray] = None, ions: Any = None,
                     drive_x: float = 0.0, drive_y: float = 0.0) -> tuple:
    """One norvane_equilibrium call (arguments already checked), no warnings.

    Returns (EquilibriumResult, report): the report is the library's
    norvane_equilibrium_report (what the path did, for the host's messages)."""
    n = int(cell.nodes)
    species = len(cell.ions)
    codes = {name: code for code, name in _lib.METHODS.items()}
    tilt = np.array(tilt, dtype=float)
    twist = np.array(cell.undeformed_twist() if twist is None else twist, dtype=float)
    start_flowx = None if flowx is None else np.ascontiguousarray(flowx, dtype=float)
    start_ions = None
    if ions is not None:
        start_ions = np.array(ions, dtype=float)
        if start_ions.shape != (species, n):
            raise ValueError(f"ions must have shape ({species}, {n}) (species x nodes), "
                             f"got {start_ions.shape}")
        if not np.isfinite(start_ions).all():
            raise ValueError("ions must hold finite values (C/m^3)")
        start_ions = np.ascontiguousarray(start_ions.reshape(-1) if species else np.zeros(1))
    c = constants(material, cell)
    volt_ac, volt_dc, flowx_out, flowy = (np.zeros(n) for _ in range(4))
    ions_out = np.zeros(max(1, species * n))
    length = _lib.PASS_GROWTH * int(solver.max_passes)
    residual = np.full(2 * length, np.nan)
    correction = np.full(2 * length, np.nan)
    scalars = [np.array([v], dtype=float) for v in
               (voltage, step, min_step, settle_tolerance, drive_x, drive_y, solver.tolerance,
                solver.min_dt, solver.change_tolerance, solver.weight)]
    s_v, s_step, s_min, s_tol_settle, s_dx, s_dy, s_tol, s_min_dt, s_change, s_weight = scalars
    s_start = None if start_voltage is None else np.array([start_voltage], dtype=float)
    s_settle = None if settle is None else np.array([settle], dtype=float)
    lib = _lib.load()
    if not hasattr(lib, "norvane_equilibrium"):
        raise ValueError(f"the library at {_lib.path()} has no norvane_equilibrium: rebuild it")
    report = _lib.EquilibriumReport()
    status = lib.norvane_equilibrium(
        _lib.int32_array([n]), _p(s_v), _lib.int32_array([codes[method]]),
        _lib.int32_array([1 if start_given else 0]),
        None if s_start is None else _p(s_start), _p(s_step), _p(s_min),
        None if s_settle is None else _p(s_settle), _p(s_tol_settle),
        _p(c.thickness), _p(c.elastic), _p(c.viscosity), _p(c.dielectric), _p(c.flexo),
        _p(c.anchoring), _p(c.easy_tilt), _p(c.reserved), _p(c.wall_twist), _p(s_dx), _p(s_dy),
        c.species, _p(c.density), _p(c.mobility), _p(c.diffusion), _p(c.charge), _p(c.surface),
        None if start_flowx is None else _p(start_flowx),
        None if start_ions is None else _p(start_ions),
        _p(tilt), _p(twist), _p(volt_ac), _p(volt_dc), _p(flowx_out), _p(flowy), _p(ions_out),
        _lib.int32_array([int(solver.max_passes)]), _p(s_tol), _p(s_min_dt), _p(s_change),
        _p(s_weight), _lib.int32_array([length]), _p(residual), _p(correction),
        ctypes.byref(report))
    if status != 0:
        if not solver.min_dt > 0.0:
            raise ValueError(f"solver.min_dt must be > 0 (s) when the times advance (step "
                             f"doubling splits steps down to it), got {solver.min_dt!r}")
        raise ValueError("norvane_equilibrium refused the call (an invalid count or "
                         "control, a ramp of more than 1e7 steps of `step`, or memory "
                         "exhaustion)")
    source = _lib.SOURCES[report.source]
    if source == "state":
        rows = [residual.reshape(2, length), correction.reshape(2, length)]
        res_rows, cor_rows = ([row[~np.isnan(row)] for row in r] for r in rows)
        names = ("volt_ac", "tilt")
    else:
        res_rows, cor_rows = [], []
        names = ("tilt", "twist") if cell.twisted_cell else ("tilt",)
        if source == "relaxed":
            names = ()
    last = None
    if source == "state" and report.converged != -1:
        last = tuple(float(x) for x in report.last_corrections)
    converged = None if report.converged == -1 else bool(report.converged)
    nan_none = (lambda x: None if math.isnan(x) else float(x))
    result = EquilibriumResult(
        voltage=float(voltage), z=cell.z(), dz=cell.dz(), tilt=tilt, twist=twist,
        volt_ac=volt_ac, volt_dc=volt_dc, flowx=flowx_out, flowy=flowy,
        ions=ions_out[:species * n].reshape(species, n), equation_names=names,
        residual_history=res_rows, correction_history=cor_rows, passes=int(report.passes),
        converged=converged, method=_lib.METHODS[report.method], last_corrections=last,
        material=material, cell=cell)
    result.solves = int(report.solves)
    result.stalled_at = nan_none(report.stalled_at)
    result.settle_time = nan_none(report.settle_time)
    return result, report


def check_run(cell: Cell, drive: Drive, start: Any, solver: Solver) -> None:
    """The checks of a dynamics call that depend on the call (starting
    profiles, the step floor), made before anything reaches the library."""
    times = np.ascontiguousarray(drive.times, dtype=float).ravel()
    start_profiles(cell, times.size, start)
    check_min_dt(solver, times)


def auto_integrator(cell: Cell, drive: Drive) -> str:
    """The integrator that integrator="auto" runs, as the library chooses it:
    "step-doubling" or "adaptive" (see norvane_auto_integrator)."""
    lib = _lib.load()
    times, _, ac, _, _ = drive.arrays()
    offsets = np.ascontiguousarray(drive.dc_offsets(), dtype=float)
    choice = lib.norvane_auto_integrator(
        _p(np.array(cell.wall_twist, dtype=float)), _lib.int32_array([1 if drive.flow else 0]),
        _lib.int32_array([times.size]), _p(np.ascontiguousarray(ac)), _p(offsets))
    return "step-doubling" if choice == 1 else "adaptive"


# --------------------------------------------------------------------------
# lcd_dynamics_adaptive

STATUS = {0: "done", 1: "refused", 2: "step budget", 3: "cancelled", 4: "unconverged"}


def run_adaptive(material: Material, cell: Cell, drive: Drive, start: Any, solver: Solver,
                 progress: Any = None) -> DynamicsResult:
    """One lcd_dynamics_adaptive call, no warnings.

    `progress(time, steps)` is called after every accepted step; a true
    return cancels the run. The result's `steps` is the count the library
    reported last, `status` and `reached` say how far it got."""
    times, voltages, ac, drive_x, drive_y = drive.arrays()
    check_min_dt(solver, times)
    # The advancing time summed in order, as the library sums it.
    advances = np.diff(times)
    advances = advances[advances > 0.0]
    checks.floor_steps(solver.min_dt, float(np.cumsum(advances)[-1]) if advances.size else 0.0)
    offsets = np.ascontiguousarray(drive.dc_offsets())
    m = times.size
    n = int(cell.nodes)
    species = len(cell.ions)
    profiles = start_profiles(cell, m, start)
    lib = _lib.load()
    if not hasattr(lib, "lcd_dynamics_adaptive"):
        raise ValueError(f"the library at {_lib.path()} has no lcd_dynamics_adaptive: "
                         "rebuild it, or use integrator='step-doubling'")
    c = constants(material, cell)
    z = np.zeros(n)
    dz = np.zeros(n)
    ions = np.zeros(max(1, species * m * n))
    surface = np.zeros(max(1, species * m * 2))
    pass_counts = np.zeros(m, dtype=np.int32)
    scalars = [np.array([v], dtype=float) for v in
               (solver.tolerance, solver.min_dt, solver.rtol, solver.weight)]
    s_tol, s_min, s_rtol, s_weight = scalars
    budget = (ctypes.c_int64 * 1)(int(solver.max_steps))
    call = _Progress(progress, times[0])
    status = lib.lcd_dynamics_adaptive(
        _lib.int32_array([n]), _lib.int32_array([m]), _p(times), _p(voltages), _p(ac),
        _p(c.thickness), _p(c.elastic), _p(c.viscosity),
        _lib.int32_array([1 if drive.flow else 0]), _lib.int32_array([1 if drive.flow_y else 0]),
        _p(c.dielectric), _p(c.flexo), _p(c.anchoring), _p(c.easy_tilt), _p(c.reserved),
        _p(c.wall_twist), _p(drive_x), _p(drive_y), c.species, _p(c.density), _p(c.mobility),
        _p(c.diffusion), _p(c.charge), _p(c.surface), _p(z), _p(dz),
        _p(profiles["tilt"]), _p(profiles["twist"]), _p(profiles["volt_ac"]),
        _p(profiles["volt_dc"]), _p(profiles["flowx"]), _p(profiles["flowy"]), _p(ions),
        _p(surface), _lib.int32_array([int(solver.max_passes)]), _p(s_tol), _p(s_min),
        _p(s_rtol), _p(s_weight), _lib.int_pointer(pass_counts), budget, call.trampoline, None,
        _p(offsets))
    call.raise_error()
    if status == 1:
        raise ValueError("lcd_dynamics_adaptive refused the call (an invalid count, a control "
                         "outside the bounds of include/norvane.h, or memory exhaustion)")
    reached = _reached(pass_counts, int(status))
    # The integrator retries a step whose solve stopped at the pass limit with
    # a shorter one, and the counter of an advancing instant is the largest
    # of every solve since the instant before, the retried ones included: at
    # the limit it tells that the steps there cost passes, not that the
    # answer is unconverged, unless a step was accepted unconverged (status
    # 4, at min_dt). A static instant's counter is its own solve's.
    static = np.ones(m, dtype=bool)
    static[1:] = ~(times[1:] > times[:-1])
    hit = (pass_counts >= max(3, int(solver.max_passes))) & (static | (status == 4))
    return DynamicsResult(
        t=times, voltages=voltages, ac=ac > 0.0, z=z, dz=dz,
        tilt=profiles["tilt"], twist=profiles["twist"], volt_ac=profiles["volt_ac"],
        volt_dc=profiles["volt_dc"], flowx=profiles["flowx"], flowy=profiles["flowy"],
        ions=ions[:species * m * n].reshape(species, m, n),
        surface=surface[:species * m * 2].reshape(species, m, 2),
        pass_counts=pass_counts, hit_limit=hit, material=material, cell=cell,
        integrator="adaptive", drive=drive, solver=solver, steps=call.steps,
        status=STATUS.get(int(status), f"status {status}"), reached=reached)
