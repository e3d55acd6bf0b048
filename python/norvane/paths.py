"""equilibrium(): the profile of a cell at a constant AC (rms) voltage on the
branch of the field-free cell. The paths that reach it (a voltage ramp of
static solves with step halving, relaxation in time until the cell settles,
the choice between them) are the library's (norvane_equilibrium); this module
checks the arguments and turns what the library reports into warnings."""

from __future__ import annotations

import warnings
from typing import Any, Optional

import numpy as np

from . import _model, checks, library, scales
from .cell import Cell
from .material import Material
from .results import ConvergenceWarning, DynamicsResult, EquilibriumResult
from .solver import Solver

METHODS = ("auto", "continuation", "relaxation", "direct")
# Words of earlier versions, still taken (with a DeprecationWarning).
_ALIASES = {"relax": "relaxation"}

# Deviation of the surface tilt from the easy tilt at which the library's
# weak-anchoring surface row switches from its sine form to its fallback
# form (pi/4 - 0.1). The two forms do not join continuously, so for a band
# of surface torques the discrete cell has no equilibrium.
SURFACE_SWITCH = 0.6853981633974483
SURFACE_MARGIN = 0.02


def _switch_offsets(cell, profiles):
    """Per plate with weak anchoring: (label, deviation of the surface tilt
    from its easy tilt minus the switch, for each profile)."""
    out = []
    for plate, node, label in ((0, 0, "z = 0"), (1, -1, "z = d")):
        if float(cell.anchoring[plate]) == 0.0:
            continue
        offsets = [abs(float(p[node]) - float(cell.easy_tilt[plate])) - SURFACE_SWITCH
                   for p in profiles if np.isfinite(p[node])]
        if offsets:
            out.append((label, offsets))
    return out


def surface_note(cell, profiles):
    """A sentence naming the plates whose surface tilt sits at the switch of the
    weak-anchoring surface row (within SURFACE_MARGIN of it, or on both sides
    of it among the profiles), or "". A profile may be given by its two
    surface values alone (z = 0, z = d)."""
    where = []
    for label, offsets in _switch_offsets(cell, profiles):
        if min(abs(o) for o in offsets) < SURFACE_MARGIN or min(offsets) < 0.0 < max(offsets):
            closest = min(offsets, key=abs) + SURFACE_SWITCH
            where.append(f"{label} ({closest:.4f} rad from its easy tilt)")
    if not where:
        return ""
    return (" The surface tilt at " + " and ".join(where) + " sits at the switch of the "
            f"library's weak-anchoring surface row ({SURFACE_SWITCH:.4f} rad from the easy "
            "tilt), where its sine form and its fallback form do not join: the discrete cell "
            "has no equilibrium there. More passes, smaller steps or a longer relaxation do "
            "not help; a slightly different voltage or anchoring strength moves the surface "
            "off the switch.")


def _noted(report):
    """The surface tilts (z = 0, z = d) of the profiles the library's report names."""
    return [report.note_tilts[2 * k:2 * k + 2] for k in range(report.note_count)]


def warn_static(result, solver, method, stacklevel, profiles=None):
    last = ""
    if result.last_corrections:
        last = " (last corrections " + ", ".join(
            f"{name} {value:.3g}" for name, value in
            zip(result.equation_names, result.last_corrections)) + ")"
    warnings.warn(
        f"equilibrium at {result.voltage} V ({method}): the static solve stopped after "
        f"{result.passes} passes without meeting tolerance {solver.tolerance:g}{last}."
        + (surface_note(result.cell, [result.tilt] if profiles is None else profiles)
           or " Raise solver.max_passes, start from a nearer profile, or leave the method to "
           "equilibrium (continuation or relaxation)."),
        ConvergenceWarning, stacklevel=stacklevel + 1)


def _warn_path(result, report, material, cell, voltage, solver, min_step, settle_tolerance):
    """The warnings of a path, from what the library reported."""
    notes = _noted(report)
    if result.method in ("direct", "continuation"):
        if result.converged is False:
            warn_static(result, solver, result.method, stacklevel=4, profiles=notes)
    elif result.method == "continuation+relaxation":
        if not result.converged:
            warnings.warn(
                f"equilibrium at {voltage} V (continuation): the ramp stalled at "
                f"{result.stalled_at:.6g} V, where static solves beyond it did not converge "
                f"down to steps of {min_step:.3g} V, and the relaxation from there did not "
                f"settle within {result.settle_time:.3g} s."
                + (surface_note(cell, notes) or " Raise solver.max_passes or settle."),
                ConvergenceWarning, stacklevel=4)
    elif not result.converged:
        warnings.warn(
            f"equilibrium at {voltage} V (relaxation): after {report.relaxed_until:.3g} s the "
            f"largest change of the profile over the last interval is "
            f"{report.last_change:.3g} rad, not below settle_tolerance = "
            f"{settle_tolerance:g} and falling."
            + (surface_note(cell, notes) or " Raise settle or solver.max_passes."),
            ConvergenceWarning, stacklevel=4)
    elif report.undeformed_above_threshold:
        warnings.warn(
            f"equilibrium at {voltage} V (relaxation): the cell has no pretilt and stayed in its "
            "undeformed state, an equilibrium that is unstable above the threshold of "
            f"{scales.threshold(material, cell):.4g} V; give the cell a pretilt, a bent start, "
            "or use method='continuation'", ConvergenceWarning, stacklevel=4)


def _method(method: Optional[str], path: Optional[str]) -> str:
    """The equilibrium method from `method=` or the deprecated `path=`."""
    if path is not None:
        warnings.warn("equilibrium(path=...) is deprecated: use method=", DeprecationWarning,
                      stacklevel=3)
        if method not in (None, "auto") and method != path:
            raise ValueError(f"give method= only (path={path!r} and method={method!r} differ)")
        method = path
    method = "auto" if method is None else method
    if method in _ALIASES:
        warnings.warn(f"method={method!r} is deprecated: use {_ALIASES[method]!r}",
                      DeprecationWarning, stacklevel=3)
        method = _ALIASES[method]
    if method not in METHODS:
        raise ValueError(f"method must be one of {', '.join(METHODS)}, got {method!r}")
    return method


def equilibrium(material: Material, cell: Cell, voltage: float, *, start: Any = None,
                start_voltage: Optional[float] = None, twist: Any = None, dt: float = 0.0,
                solver: Optional[Solver] = None, method: Optional[str] = None,
                step: float = 0.025, min_step: Optional[float] = None,
                settle: Optional[float] = None, settle_tolerance: float = 1e-6,
                flowx: Any = None, ions: Any = None, drive_x: float = 0.0,
                drive_y: float = 0.0, path: Optional[str] = None,
                field: Any = (0.0, 0.0),
                ramp_steps: Optional[int] = None) -> EquilibriumResult:
    """The director profile of `cell` at a constant AC (rms) voltage.

    A static solve is one Newton iteration: from a crude start above the
    threshold it may stay on the undeformed state, land on the mirror state
    or run away. equilibrium() therefore follows the branch connected to the
    field-free cell, by one of these methods:

    "continuation"
        Static solves along a voltage ramp from 0 V (or from `start` at
        `start_voltage`) to `voltage`, in steps of `step`, each from the
        previous result; past 4 times the threshold, a step that changes the
        profile by less than 0.02 rad doubles the next one (the profile
        hardly moves there), unless a weak-anchoring surface is within
        0.2 rad of the switch of its surface row. A step whose solve does not meet the tolerance
        (the pass limit is raised up to 16-fold first, for the slow
        convergence next to the threshold), whose profile jumps by more than
        0.25 rad, or which bends the tilt outside the range between the easy
        tilt and the field direction is halved, down to `min_step`; twelve
        failed steps within one whole step also end the ramp. Past that the
        ramp has stalled: it is finished by relaxation from the last state it
        reached (method "continuation+relaxation", `stalled_at` says where),
        and a ConvergenceWarning follows if that does not settle. A cell
        whose undeformed state is an equilibrium at every voltage (no
        pretilt) is started bent once past its threshold.
    "relaxation"
        Implicit time steps through lcd_dynamics from the start at its
        voltage, with the field switched to `voltage` at t = 0, reported at
        instants that double in spacing, until the largest change of tilt and
        twist over an interval is below `settle_tolerance` and falling, and
        that interval's solve met the tolerance; runs over 30, 120, 480, ...
        up to 10^5 relaxation times are tried in turn (or one of `settle`
        seconds). The settled state is polished by a static solve when that
        solve converges and stays within 1e-4 rad.
    "auto" (default)
        Relaxation for a twisted cell within 10 % of its threshold (where its
        static solve loses the branch) and for a cell twisted beyond half a
        turn, continuation otherwise.
    "direct"
        One static solve from `start` (default: the undeformed profile).

    The paths are the library's (norvane_equilibrium), the ones the Octave
    functions and C hosts follow too: every host takes the same solves and
    gets the same numbers, bit for bit.

    Parameters
    ----------
    material : Material
    cell : Cell
    voltage : float
        The AC drive, V (rms), abs(V) <= 1e4.
    start : EquilibriumResult, DynamicsResult or array_like, optional
        A previous result (which carries its voltage) or a tilt profile
        (rad), taken as the state at `start_voltage`; with method "auto", a
        profile without `start_voltage` is solved directly.
    start_voltage : float, optional
        The voltage of `start`, V (default 0). Continuation and relaxation
        begin with a static solve there.
    twist : array_like, optional
        Starting twist, rad (default: uniform rotation); for cells solved
        through lcd_dynamics (twisted, flexoelectric, mobile ions).
    dt : float
        With dt > 0 the profile after dt seconds from `start` is returned
        instead (lcd_state only; use dynamics() for the other cells), s.
    solver : Solver, optional
    method : {"auto", "continuation", "relaxation", "direct"}
        How the equilibrium is reached (see above); "relax" is a deprecated
        alias of "relaxation".
    step : float
        Largest ramp step, V.
    min_step : float, optional
        Smallest ramp step before the ramp counts as stalled, V (default step/256).
    settle : float, optional
        Length of the one relaxation run to try, s.
    settle_tolerance : float
        Largest change of tilt or twist over an interval of a settled cell, rad.
    flowx : array_like, optional
        Starting flow along x, m/s.
    ions : array_like, optional
        Ion profiles (species x N, C/m^3) of inert species (lcd_state only).
    drive_x, drive_y : float
        Pressure gradients, Pa/m.
    path : str, optional
        Deprecated name of `method`.
    field : tuple of 2 float
        A uniform in-plane AC (rms) field (E_x, E_y), V/m, held at the
        voltage (default none); a continuation raises it from 0 with the
        voltage, unless `start` is given (a state under this field). A cell with in-plane electrodes
        (Cell.ips, Cell.electrode_gap) takes `voltage` across its gap as
        the field V / gap along x instead of between its plates.

    A chiral material (Material.pitch), azimuthal anchoring, in-plane
    electrodes or an in-plane field are solved through the library's model
    handle (options by name), whose static solve and run the same paths
    are written over: "direct" one static solve, "continuation" the ramp
    above (halving a step that does not converge or jumps by more than
    0.25 rad, down to `min_step`; doubling one that changes the profile by
    less than 0.02 rad; finished by relaxation where it stalls),
    "relaxation" one run to 10^4 relaxation times (or `settle` seconds)
    at instants doubling in spacing, "auto" relaxation for a twisted cell,
    continuation otherwise.
    ramp_steps : int, optional
        A Cell2D only: steps of its voltage ramp (default: at most `step` V
        apart, 1 V when `step` is left at its default).

    A Cell2D (norvane.Cell2D) is solved by the two-dimensional engine
    (norvane.solve2d.equilibrium2d): every electrode potential ramped from 0
    in `ramp_steps` steps, a damped Newton iteration at each; it takes
    `start`, `solver` (its `tolerance` is the largest Newton rotation, rad),
    `step` and `ramp_steps`, and returns an Equilibrium2DResult.

    Returns
    -------
    EquilibriumResult

    Warns
    -----
    ConvergenceWarning
        When the result did not converge, saying at which voltage and what to change.
    """
    from .cell2d import Cell2D
    if isinstance(cell, Cell2D):
        given = {"start_voltage": start_voltage, "twist": twist, "method": method,
                 "min_step": min_step, "settle": settle, "flowx": flowx, "ions": ions,
                 "path": path}
        extra = [k for k, v in given.items() if v is not None]
        extra += [k for k, v in (("dt", dt), ("drive_x", drive_x), ("drive_y", drive_y))
                  if v != 0.0]
        if tuple(field) != (0.0, 0.0):
            extra.append("field")
        if extra:
            raise ValueError(f"equilibrium of a Cell2D takes start, solver, step and "
                             f"ramp_steps; {', '.join(extra)} belong to the 1D cell")
        from .solve2d import equilibrium2d
        return equilibrium2d(material, cell, voltage, start=start, solver=solver,
                             step=None if step == 0.025 else step, ramp_steps=ramp_steps)
    method = _method(method, path)
    solver = Solver() if solver is None else checks.instance(solver, Solver, "solver")
    result = _equilibrium(material, cell, voltage, start, start_voltage, twist, dt, solver,
                          method, step, min_step, settle, settle_tolerance, flowx, ions,
                          drive_x, drive_y, field)
    result.solver = solver
    if not all(np.isfinite(getattr(result, f)).all() for f in ("tilt", "twist", "volt_ac")):
        result.converged = False
        warnings.warn(
            f"equilibrium at {voltage} V ({result.method}): the library returned non-finite "
            "values (NaN or inf) in the profiles; "
            + ("the timed step dt is too short or too long for the arithmetic, "
               if dt > 0 else "") +
            "check the constants for values far outside a cell's range",
            ConvergenceWarning, stacklevel=2)
    return result


def _equilibrium(material, cell, voltage, start, start_voltage, twist, dt, solver, method,
                 step, min_step, settle, settle_tolerance, flowx, ions, drive_x, drive_y,
                 field=(0.0, 0.0)):
    checks.instance(material, Material, "material")
    checks.instance(cell, Cell, "cell")
    voltage = checks.voltage(voltage)
    dt = checks.number(dt, "dt", "s")
    if dt > 0.0 and not solver.min_dt > 0.0:
        raise ValueError(f"solver.min_dt must be > 0 (s) for a timed step (dt > 0, step "
                         f"doubling splits steps down to it), got {solver.min_dt!r}")
    n = int(cell.nodes)
    if isinstance(start, (EquilibriumResult, DynamicsResult)):
        if start_voltage is None:
            start_voltage = (start.voltage if isinstance(start, EquilibriumResult)
                             else float(start.voltages[-1]))
        if twist is None:
            twist = start.twist if start.twist.ndim == 1 else start.twist[-1]
        start = start.tilt if start.tilt.ndim == 1 else start.tilt[-1]
    if start_voltage is not None:
        start_voltage = checks.voltage(start_voltage, "start_voltage")
    tilt = checks.profile(start, "start", n, cell.undeformed_tilt())
    if twist is not None:
        twist = checks.profile(twist, "twist", n, None)
    drive_x = checks.number(drive_x, "drive_x", "Pa/m")
    drive_y = checks.number(drive_y, "drive_y", "Pa/m")
    if flowx is not None:
        flowx = checks.profile(flowx, "flowx", n, None)
    extra = dict(flowx=flowx, ions=ions, drive_x=drive_x, drive_y=drive_y)
    field = tuple(float(f) for f in checks.vector(field, "field", 2, "V/m", low=-1e9, high=1e9))
    handle = _model.needs_handle(material, cell, field=field)
    if handle and dt > 0.0:
        raise ValueError("dt > 0: a timed step is not available for a chiral, azimuthally "
                         "anchored or in-plane driven cell; use dynamics() with a Drive")
    if ions is not None and library.needs_dynamics(material, cell):
        raise ValueError("ions: starting ion profiles are not taken for this cell, which is "
                         "solved through lcd_dynamics (it starts the ions from their mean "
                         "densities)")
    if dt > 0.0:
        if library.needs_dynamics(material, cell):
            raise ValueError("dt > 0: a timed step is available for cells without twist, "
                             "flexoelectric coefficient and mobile ions; use dynamics() with "
                             "a Drive for this cell")
        return library.state_call(material, cell, voltage, tilt, dt, solver, **extra)
    step = checks.number(step, "step", "V", low=0.0, low_open=True)
    min_step = step / 256.0 if min_step is None else checks.number(
        min_step, "min_step", "V", low=0.0, low_open=True)
    if settle is not None:
        settle = checks.number(settle, "settle", "s", low=0.0, low_open=True)
    settle_tolerance = checks.number(settle_tolerance, "settle_tolerance", "rad", low=0.0,
                                     low_open=True)

    call = library.equilibrium_call
    if handle:
        call = _model.equilibrium
        extra["field"] = field
    result, report = call(
        material, cell, voltage, method, tilt, twist, start is not None, start_voltage, step,
        min_step, settle, settle_tolerance, solver, **extra)
    _warn_path(result, report, material, cell, voltage, solver, min_step, settle_tolerance)
    return result
