"""equilibrium() and the paths it takes to the branch of the field-free cell:
a voltage ramp of static solves with step halving (continuation), and
relaxation in time until the cell settles."""

from __future__ import annotations

import math
import warnings
from typing import Any, Optional

import numpy as np

from . import checks, library, scales
from .cell import Cell
from .drive import Drive
from .material import Material
from .results import ConvergenceWarning, DynamicsResult, EquilibriumResult
from .solver import Solver

METHODS = ("auto", "continuation", "relaxation", "direct")
# Words of earlier versions, still taken (with a DeprecationWarning).
_ALIASES = {"relax": "relaxation"}

# Largest change of the tilt or twist at any node accepted in one ramp step,
# rad. A static solve that moves further has left the branch it started on
# (the mirror state, the undeformed state or a runaway) or the step was too
# coarse to tell; either way the step is halved.
JUMP = 0.25

# How much further (rad) than the last accepted state a ramp step may take
# the tilt outside the range between the easy tilt and the field direction.
SIDE_MARGIN = 1e-3

# Pass limits tried for one static solve, as multiples of solver.max_passes:
# next to the threshold the block iteration converges slowly (the soft
# mode), and a smaller voltage step does not make it faster.
PASS_GROWTH = (1, 4, 16)

# Deviation of the surface tilt from the easy tilt at which the library's
# weak-anchoring surface row switches from its sine form to its fallback
# form (pi/4 - 0.1). The two forms do not join continuously, so for a band
# of surface torques the discrete cell has no equilibrium.
SURFACE_SWITCH = 0.6853981633974483
SURFACE_MARGIN = 0.02

# A relaxed state is replaced by its static polish only when the polish
# stays this close to it, rad.
POLISH_AGREEMENT = 1e-4

# Failed ramp steps allowed within one whole step before the ramp counts as
# stalled.
MAX_FAILURES = 12

# A ramp step that changes the profile by less than this (rad) doubles the
# next one, beyond `step`, once the ramp is past 4 times the threshold: there
# the profile hardly moves, and 100 V costs about 160 solves rather than 4000.
GROW_CHANGE = 0.02
# How far (rad) a weak-anchoring surface must be from the switch of its
# surface row for the ramp step to grow.
SURFACE_CLEAR = 0.2


def _change(a, b):
    """Largest change at any node between two profiles, rad (inf if not finite)."""
    d = np.abs(np.asarray(a, dtype=float) - np.asarray(b, dtype=float))
    return float(d.max()) if np.isfinite(d).all() else math.inf


def _profile_change(a, b):
    return max(_change(a.tilt, b.tilt), _change(a.twist, b.twist))


def _holds_undeformed(material, cell):
    """Whether the undeformed cell is an equilibrium at every voltage: no
    pretilt, so the field exerts no torque on it and a static solve or a
    relaxation started there never leaves it."""
    toward = scales.toward(material)
    perpendicular = 0.5 * math.pi - toward
    return all(float(t) in (perpendicular, math.pi - perpendicular) for t in cell.easy_tilt) \
        and cell.easy_tilt[0] == cell.easy_tilt[1]


def _beyond(material, cell, tilt):
    """How far (rad) the tilt goes outside the range between the easy tilt and
    the tilt the field pulls towards. The branch of the field-free cell stays
    inside it; a static solve from a crude start can land on stationary
    states bent the other way, close to the start."""
    base = cell.undeformed_tilt()
    toward = scales.toward(material)
    low, high = np.minimum(base, toward), np.maximum(base, toward)
    excess = np.maximum(np.maximum(low - tilt, tilt - high), 0.0)
    return float(excess.max()) if np.isfinite(excess).all() else math.inf


def _deformed(cell, tilt):
    return _change(tilt, cell.undeformed_tilt()) > 1e-6


def _solve(material, cell, voltage, tilt, twist, solver, extra):
    """One static solve with the pass limit raised step by step while it does
    not converge. Returns (result, solves made)."""
    count = 0
    result = None
    for factor in PASS_GROWTH:
        trial = solver if factor == 1 else solver.replace(
            max_passes=int(solver.max_passes) * factor)
        result = library.static_solve(material, cell, voltage, tilt, twist, trial, **extra)
        count += 1
        if result.converged is not False:
            break
        if _change(result.tilt, tilt) > math.pi:
            break  # running away: more passes would not bring it back
        if any(min(o) < 0.0 < max(o) for _, o in _switch_offsets(cell, [result.tilt, tilt])):
            break  # the surface crossed the switch: more passes do not converge there
    return result, count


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
    of it among the profiles), or ""."""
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


def _hovering(cell, run, count=6):
    """Whether the last instants of a relaxation run hover at the surface
    switch: a surface tilt goes back and forth across it, or stays within
    2.5 SURFACE_MARGIN of it while the implicit steps of half of the
    instants stop at their pass limit, as they do where the discrete cell
    has no equilibrium (a single such instant is a jump across it)."""
    stuck = int(np.count_nonzero(run.hit_limit[-count:])) >= count // 2
    for _, offsets in _switch_offsets(cell, run.tilt[-count:]):
        crossings = sum(1 for a, b in zip(offsets, offsets[1:]) if (a < 0.0) != (b < 0.0))
        if crossings >= 2 or (stuck and min(abs(o) for o in offsets) < 2.5 * SURFACE_MARGIN):
            return True
    return False


def warn_static(result, solver, method, stacklevel):
    last = ""
    if result.last_corrections:
        last = " (last corrections " + ", ".join(
            f"{name} {value:.3g}" for name, value in
            zip(result.equation_names, result.last_corrections)) + ")"
    warnings.warn(
        f"equilibrium at {result.voltage} V ({method}): the static solve stopped after "
        f"{result.passes} passes without meeting tolerance {solver.tolerance:g}{last}."
        + (surface_note(result.cell, [result.tilt]) or " Raise solver.max_passes, start from a "
           "nearer profile, or leave the method to equilibrium (continuation or relaxation)."),
        ConvergenceWarning, stacklevel=stacklevel + 1)


def continuation(material, cell, voltage, solver, step, min_step, tilt, twist, v0, settle,
                 settle_tolerance, extra):
    """Static solves from (tilt, twist) at v0 to `voltage`, each from the last
    accepted result, the step halved where a solve fails or jumps."""
    v_th = scales.threshold(material, cell)
    symmetric = _holds_undeformed(material, cell)

    def grows(v, profile):
        # Far above the threshold, and with every weak-anchoring surface clear
        # of the switch of its surface row (a long step across it lands on
        # another state).
        if math.isfinite(v_th) and not abs(v) > 4.0 * v_th:
            return False
        return all(abs(o) > SURFACE_CLEAR for _, offsets in _switch_offsets(cell, [profile])
                   for o in offsets)
    current, solves = _solve(material, cell, v0, tilt, twist, solver, extra)
    v = v0
    h = step
    stalled = current.converged is False and v0 != voltage
    failures = []
    # Failed attempts since the ramp last covered a whole step: where the
    # block iteration stops converging whatever the step (a strong
    # flexoelectric coupling, the surface switch), halving only zigzags.
    recent, mark = 0, v0
    while not stalled and v != voltage:
        remaining = abs(voltage - v)
        v_next = voltage if h >= remaining else v + math.copysign(h, voltage - v)
        trial, count = _solve(material, cell, v_next, current.tilt, current.twist, solver, extra)
        solves += count
        accepted = (trial.converged is not False and _profile_change(trial, current) <= JUMP
                    and _beyond(material, cell, trial.tilt)
                    <= _beyond(material, cell, current.tilt) + SIDE_MARGIN)
        if accepted and symmetric and abs(v_next) > v_th and not _deformed(cell, trial.tilt):
            # Past the threshold the undeformed state of a cell without
            # pretilt is unstable but still an equilibrium: start bent.
            bent, count = _solve(material, cell, v_next, cell.bent_tilt(scales.toward(material)),
                                 current.twist, solver, extra)
            solves += count
            if bent.converged is not False and _deformed(cell, bent.tilt) and \
                    _change(bent.tilt, cell.undeformed_tilt()) < 0.5 * math.pi:
                trial = bent
        if accepted:
            change = _profile_change(trial, current)
            current, v = trial, v_next
            if change <= GROW_CHANGE and grows(v, current.tilt):
                h = 2.0 * h  # the profile hardly moves: far from the threshold
            elif h < step:
                h = min(step, 2.0 * h)
            if abs(v - mark) >= step * (1.0 - 1e-9):
                recent, mark = 0, v
            continue
        failures.append(trial)
        recent += 1
        h = 0.5 * min(h, remaining)
        if h < min_step or recent > MAX_FAILURES:
            stalled = True

    if not stalled:
        current.method = "continuation"
        current.solves = solves
        if current.converged is False:
            warn_static(current, solver, "continuation", stacklevel=4)
        return current

    # The ramp cannot go on from v: finish by relaxation from there.
    result = relax(material, cell, voltage, solver, settle, settle_tolerance, current.tilt,
                   current.twist, v, extra, warn=False)
    result.method = "continuation+relaxation"
    result.stalled_at = float(v)
    result.solves += solves
    if not result.converged:
        note = surface_note(cell, [current.tilt, result.tilt] + [f.tilt for f in failures[-3:]])
        warnings.warn(
            f"equilibrium at {voltage} V (continuation): the ramp stalled at {v:.6g} V, where "
            f"static solves beyond it did not converge down to steps of {min_step:.3g} V, "
            f"and the relaxation from there did not settle within {result.settle_time:.3g} s."
            + (note or " Raise solver.max_passes or settle."), ConvergenceWarning, stacklevel=4)
    return result


def _relaxation_times(tau, horizon):
    """Instants 0 and t_k = first * 2^k, k = 0, 1, ..., up to horizon, from
    first = tau/1000 (at most horizon/2^10): each interval as long as all of
    the time before it, so that the change over an interval measures what is
    left to relax."""
    first = min(1e-3 * tau, horizon * 2.0 ** -10)
    count = int(math.ceil(math.log2(horizon / first) - 1e-9)) + 1
    return np.concatenate([[0.0], first * 2.0 ** np.arange(count)])


def _first_settled(run, tolerance):
    """(index, change over the interval ending there) of the first instant at
    which the cell has settled, or (None, change over the last interval).
    Settled: the largest change of tilt or twist over the interval is below
    tolerance, smaller than over the interval before, and the instant's
    solve did not stop at its pass limit. For a decaying mode with
    intervals that double, a falling change means the mode has passed its
    time constant and what is left of it is below 0.62 times the last
    change; during the slow start from an unstable state the changes still
    grow. A settled implicit step also moves the profile by up to its Newton
    tolerance, a floor that falls only slowly with the step length: it
    counts as falling. Instants after the first settled one are not used:
    very long implicit steps of a settled cell can leave it (the block
    iteration then works with a nearly singular tilt Jacobian)."""
    changes = np.maximum(np.abs(np.diff(run.tilt[1:], axis=0)).max(axis=1),
                         np.abs(np.diff(run.twist[1:], axis=0)).max(axis=1))
    for k in range(1, changes.size):
        c = k + 2  # the instant at the end of interval k
        last, before = float(changes[k]), float(changes[k - 1])
        if tolerance > last and (before > last or 1e-3 * tolerance > last) \
                and not run.hit_limit[c] and np.isfinite(run.tilt[c]).all():
            return c, last
    return None, (float(changes[-1]) if changes.size else math.inf)


def relax(material, cell, voltage, solver, settle, tolerance, tilt, twist, v0, extra, warn=True):
    """Implicit time steps from (tilt, twist), static at v0, with `voltage`
    switched on at t = 0, until the cell settles; then a static polish."""
    tau = scales.relaxation_time(material, cell)
    # Runs from the start over 30, 120, 480, ... relaxation times up to 10^5:
    # each run ends at most two doublings after the cell settles, since the
    # long steps of a settled cell are not free (a twisted cell's block
    # iteration converges slowly when the time term no longer holds it).
    horizons = [settle] if settle is not None else [30.0 * tau * 4.0 ** k for k in range(7)]
    start = {"tilt": np.array(tilt, dtype=float)}
    if twist is not None:
        start["twist"] = np.array(twist, dtype=float)
    if extra.get("flowx") is not None:
        start["flowx"] = extra["flowx"]
    solves = 0
    for horizon in horizons:
        times = _relaxation_times(tau, horizon)
        voltages = np.full(times.size, float(voltage))
        voltages[0] = v0
        drive = Drive(times=times, voltages=voltages, drive_x=extra.get("drive_x", 0.0),
                      drive_y=extra.get("drive_y", 0.0))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ConvergenceWarning)
            run = library.run_dynamics(material, cell, drive, start, solver)
        solves += len(run)
        index, last_change = _first_settled(run, tolerance)
        if index is not None or _hovering(cell, run):
            break  # settled, or hovering at the surface switch: longer runs do not help
    settled = index is not None
    if not settled:
        index = len(run) - 1
    relaxed = run.snapshot(index)
    relaxed.voltage = float(voltage)
    result = relaxed
    if settled:
        polished, count = _solve(material, cell, voltage, relaxed.tilt, relaxed.twist, solver,
                                 extra)
        solves += count
        if polished.converged and _profile_change(polished, relaxed) < POLISH_AGREEMENT:
            result = polished
    result.converged = bool(settled)
    result.method = "relaxation"
    result.solves = solves
    result.settle_time = float(times[index])
    if not warn:
        return result
    if not settled:
        note = surface_note(cell, run.tilt[-4:])
        warnings.warn(
            f"equilibrium at {voltage} V (relaxation): after {times[-1]:.3g} s the largest change "
            f"of the profile over the last interval is {last_change:.3g} rad, not below "
            f"settle_tolerance = {tolerance:g} and falling."
            + (note or " Raise settle or solver.max_passes."), ConvergenceWarning, stacklevel=4)
    elif _holds_undeformed(material, cell) and abs(voltage) > scales.threshold(material, cell) \
            and not _deformed(cell, result.tilt):
        warnings.warn(
            f"equilibrium at {voltage} V (relaxation): the cell has no pretilt and stayed in its "
            "undeformed state, an equilibrium that is unstable above the threshold of "
            f"{scales.threshold(material, cell):.4g} V; give the cell a pretilt, a bent start, "
            "or use method='continuation'", ConvergenceWarning, stacklevel=4)
    return result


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
                drive_y: float = 0.0, path: Optional[str] = None) -> EquilibriumResult:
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
        static solve loses the branch), continuation otherwise.
    "direct"
        One static solve from `start` (default: the undeformed profile).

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

    Returns
    -------
    EquilibriumResult

    Warns
    -----
    ConvergenceWarning
        When the result did not converge, saying at which voltage and what to change.
    """
    method = _method(method, path)
    solver = Solver() if solver is None else checks.instance(solver, Solver, "solver")
    result = _equilibrium(material, cell, voltage, start, start_voltage, twist, dt, solver,
                          method, step, min_step, settle, settle_tolerance, flowx, ions,
                          drive_x, drive_y)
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
                 step, min_step, settle, settle_tolerance, flowx, ions, drive_x, drive_y):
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

    if method == "direct" or (method == "auto" and start is not None and start_voltage is None):
        result = library.static_solve(material, cell, voltage, tilt, twist, solver, **extra)
        if result.converged is False:
            warn_static(result, solver, "direct", stacklevel=3)
        return result
    if method == "auto":
        v_th = scales.threshold(material, cell)
        near = cell.twisted_cell and math.isfinite(v_th) and abs(abs(voltage) - v_th) <= 0.1 * v_th
        method = "relaxation" if near else "continuation"
    v0 = 0.0 if start_voltage is None else start_voltage
    if method == "continuation":
        return continuation(material, cell, voltage, solver, step, min_step, tilt,
                            twist, v0, settle, settle_tolerance, extra)
    return relax(material, cell, voltage, solver, settle, settle_tolerance, tilt, twist,
                 v0, extra)
