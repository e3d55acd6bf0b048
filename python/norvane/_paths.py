"""The two paths of equilibrium(): a voltage ramp of static solves with step
halving, and relaxation in time until the cell settles."""

import math
import warnings

import numpy as np

from . import solve
from .cell import Drive
from .solve import ConvergenceWarning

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
    toward = solve._toward(material)
    perpendicular = 0.5 * math.pi - toward
    return all(float(t) in (perpendicular, math.pi - perpendicular) for t in cell.easy_tilt) \
        and cell.easy_tilt[0] == cell.easy_tilt[1]


def _beyond(material, cell, tilt):
    """How far (rad) the tilt goes outside the range between the easy tilt and
    the tilt the field pulls towards. The branch of the field-free cell stays
    inside it; a static solve from a crude start can land on stationary
    states bent the other way, close to the start."""
    base = cell.undeformed_tilt()
    toward = solve._toward(material)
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
        result = solve._static_solve(material, cell, voltage, tilt, twist, trial, **extra)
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


def warn_static(result, solver, path, stacklevel):
    last = ""
    if result.last_corrections:
        last = " (last corrections " + ", ".join(
            f"{name} {value:.3g}" for name, value in
            zip(result.equation_names, result.last_corrections)) + ")"
    warnings.warn(
        f"equilibrium at {result.voltage} V ({path}): the static solve stopped after "
        f"{result.passes} passes without meeting tolerance {solver.tolerance:g}{last}."
        + (surface_note(result.cell, [result.tilt]) or " Raise solver.max_passes, start from a "
           "nearer profile, or leave the path to equilibrium (continuation or relax)."),
        ConvergenceWarning, stacklevel=stacklevel + 1)


def continuation(material, cell, voltage, solver, step, min_step, tilt, twist, v0, settle,
                 settle_tolerance, extra):
    """Static solves from (tilt, twist) at v0 to `voltage`, each from the last
    accepted result, the step halved where a solve fails or jumps."""
    v_th = solve.threshold(material, cell)
    symmetric = _holds_undeformed(material, cell)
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
            bent, count = _solve(material, cell, v_next, cell.bent_tilt(solve._toward(material)),
                                 current.twist, solver, extra)
            solves += count
            if bent.converged is not False and _deformed(cell, bent.tilt) and \
                    _change(bent.tilt, cell.undeformed_tilt()) < 0.5 * math.pi:
                trial = bent
        if accepted:
            current, v = trial, v_next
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
            warn_static(current, solver, "continuation", stacklevel=3)
        return current

    # The ramp cannot go on from v: finish by relaxation from there.
    result = relax(material, cell, voltage, solver, settle, settle_tolerance, current.tilt,
                   current.twist, v, extra, warn=False)
    result.method = "continuation+relax"
    result.stalled_at = float(v)
    result.solves += solves
    if not result.converged:
        note = surface_note(cell, [current.tilt, result.tilt] + [f.tilt for f in failures[-3:]])
        warnings.warn(
            f"equilibrium at {voltage} V (continuation): the ramp stalled at {v:.6g} V, where "
            f"static solves beyond it did not converge down to steps of {min_step:.3g} V, "
            f"and the relaxation from there did not settle within {result.settle_time:.3g} s."
            + (note or " Raise solver.max_passes or settle."), ConvergenceWarning, stacklevel=3)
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
    tau = solve.relaxation_time(material, cell)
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
            run = solve.dynamics(material, cell, drive, start=start, solver=solver)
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
    result.method = "relax"
    result.solves = solves
    result.settle_time = float(times[index])
    if not warn:
        return result
    if not settled:
        note = surface_note(cell, run.tilt[-4:])
        warnings.warn(
            f"equilibrium at {voltage} V (relax): after {times[-1]:.3g} s the largest change "
            f"of the profile over the last interval is {last_change:.3g} rad, not below "
            f"settle_tolerance = {tolerance:g} and falling."
            + (note or " Raise settle or solver.max_passes."), ConvergenceWarning, stacklevel=3)
    elif _holds_undeformed(material, cell) and abs(voltage) > solve.threshold(material, cell) \
            and not _deformed(cell, result.tilt):
        warnings.warn(
            f"equilibrium at {voltage} V (relax): the cell has no pretilt and stayed in its "
            "undeformed state, an equilibrium that is unstable above the threshold of "
            f"{solve.threshold(material, cell):.4g} V; give the cell a pretilt, a bent start, "
            "or use path='continuation'", ConvergenceWarning, stacklevel=3)
    return result
