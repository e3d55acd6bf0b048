"""dynamics(): every field of the cell over the instants of a drive."""

from __future__ import annotations

import contextlib
import signal
import sys
import threading
import time
import warnings
from typing import Any, Callable, Optional, Union

import numpy as np

from . import _bounds, _model, checks, library
from .cell import Cell
from .drive import Drive
from .material import Material
from .results import ConvergenceWarning, DynamicsResult, warn_unresolved_director
from .solver import Solver

INTEGRATORS = ("auto", "adaptive", "step-doubling")
BAR_DELAY = 0.5  # s: runs shorter than this show no bar


@contextlib.contextmanager
def _interruptible():
    """Ctrl-C during a library call: the handler only notes it, and the
    progress callback asks the library to stop (the call returns at its next
    step); KeyboardInterrupt is raised once the call is back. Outside the
    main thread signals are not delivered here and nothing changes."""
    state = {"interrupted": False}
    if threading.current_thread() is not threading.main_thread():
        yield state
        return

    def note(signum, frame):
        state["interrupted"] = True

    previous = signal.signal(signal.SIGINT, note)
    try:
        yield state
    finally:
        signal.signal(signal.SIGINT, previous)


class DynamicsInterrupted(KeyboardInterrupt):
    """Ctrl-C stopped a dynamics run; `result` holds what it reached.

    Attributes
    ----------
    result : DynamicsResult or Dynamics2DResult
        status "cancelled"; the instants before `result.reached` are
        computed, the others hold their starting profiles (NaN for a
        Cell2D).
    """

    def __init__(self, message: str, result: DynamicsResult) -> None:
        super().__init__(message)
        self.result = result


def _time_unit(span: float) -> tuple:
    """The unit (name, seconds) a span of cell time (s) reads best in."""
    for name, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if span >= scale:
            return name, scale
    return "ns", 1e-9


class _Bar:
    """A tqdm bar over simulated time, redrawn on the wall clock.

    The library reports after every accepted step; the bar is redrawn at
    most every REDRAW seconds of wall time, from the first report after
    BAR_DELAY, so a run that crawls in cell time (a step floor, a hard
    swing) still shows its step count moving. The position is cell time in
    the unit the run's span reads best in; the remaining time is estimated
    from the mean rate of cell time per wall second so far."""

    REDRAW = 0.1  # s of wall time between redraws

    def __init__(self, drive: Drive) -> None:
        from tqdm import tqdm

        class CellTimeBar(tqdm):
            """tqdm with a {cell} field: cell time and steps, as set last."""
            cell = ""

            @property
            def format_dict(self):
                fields = super().format_dict
                fields["cell"] = self.cell
                return fields

        t = np.asarray(drive.times, dtype=float)
        self.t0 = float(t[0])
        span = float(t[-1] - t[0])
        self.unit, self.scale = _time_unit(span)
        self.total = span / self.scale
        self.bar = CellTimeBar(total=self.total if self.total > 0 else t.size, delay=BAR_DELAY,
                        leave=False, desc="norvane dynamics", file=sys.stderr, smoothing=0,
                        bar_format="{desc}: {percentage:3.0f}%|{bar}| {cell} "
                                   "[{elapsed}<{remaining}]")
        self.started = time.monotonic()
        self.drawn = 0.0
        self.reports = 0

    def report(self, at: float, steps: int) -> None:
        self.reports += 1
        now = time.monotonic()
        if now - self.started < BAR_DELAY or now - self.drawn < self.REDRAW:
            return
        self.drawn = now
        if self.total > 0:
            self.bar.n = min(max((at - self.t0) / self.scale, 0.0), self.total)
            self.bar.cell = (f"t = {self.bar.n:.4g} of {self.total:.4g} {self.unit} cell "
                             f"time, {steps} steps")
        else:  # every instant at one time: a series of static solves
            self.bar.n = self.reports
            self.bar.cell = f"static solve {self.reports} of {self.bar.total}"
        self.bar.refresh()

    def close(self) -> None:
        self.bar.close()


def _bar(drive: Drive, show: Optional[bool]) -> Optional[_Bar]:
    """A progress bar, or None (tqdm absent, not asked for, or no terminal
    when not asked either way)."""
    if show is False:
        return None
    if show is None and not (hasattr(sys.stderr, "isatty") and sys.stderr.isatty()):
        return None
    try:
        return _Bar(drive)
    except ImportError:
        return None


def dynamics(material: Material, cell: Cell, drive: Drive, *, start: Any = None,
             solver: Optional[Solver] = None, integrator: str = "auto",
             progress: Union[None, bool, Callable[[float, int], Any]] = None
             ) -> DynamicsResult:
    """Every field of `cell` at the instants of `drive`.

    Parameters
    ----------
    material : Material
    cell : Cell
    drive : Drive
        The instants (s) and the drive at each (V, AC/DC, DC offset, Pa/m,
        in-plane field V/m). A chiral material, azimuthal anchoring, in-plane
        electrodes or an in-plane field run through the library's model
        handle (the adaptive integrator, every static instant from one
        starting profile).
    start : None, EquilibriumResult, DynamicsResult or dict, optional
        The starting profiles of the static instants (instant 0 and any
        instant that does not advance): None for the undeformed cell, a
        previous result (its last instant), or a dict with any of tilt,
        twist (rad), volt_ac, volt_dc (V), flowx, flowy (m/s), each N
        values (one profile for every instant) or M x N values.
    solver : Solver, optional
        Pass limit, tolerances, step floor; `rtol` and `max_steps` for the
        adaptive integrator (default Solver()).
    integrator : {"auto", "adaptive", "step-doubling"}
        "adaptive": steps chosen by a local error estimate
        (lcd_dynamics_adaptive), so the result at an instant does not depend
        on how densely the instants sample the run. "step-doubling": the
        library's fixed steps between the instants, each split where a whole
        step and two half steps differ by more than `solver.change_tolerance`
        (lcd_dynamics). "auto" (default): the adaptive integrator, for every
        cell and drive (the library's rule, norvane_auto_integrator). A
        twisted cell released from a strong drive with backflow sends its
        mid-plane director across the normal; the adaptive integrator
        follows the continuum through that passage on grids of 41 to 161
        nodes in a bounded number of steps. The result's `integrator` says
        which one ran.
    progress : None, bool or callable
        A callable ``progress(time, steps)`` is called after every accepted
        step (time in s; for step doubling, every interval it accepts
        without splitting further, and every static solve but the last); a
        true return cancels the run (status "cancelled", the instants from
        `reached` on not computed). True shows a tqdm progress bar (when tqdm is
        installed), False none; None (default) shows one on a terminal for
        runs longer than half a second. The bar gives the cell time reached
        (in s, ms or µs as the run's span reads best), the steps taken and
        the wall time left, redrawn ten times a second. Ctrl-C stops the run
        at its next step and raises DynamicsInterrupted (a
        KeyboardInterrupt) whose `result` holds the instants reached. The
        callback never changes the numbers: a run computes the same arrays
        with it as without.

    A Cell2D (norvane.Cell2D) runs on the two-dimensional engine
    (norvane.solve2d.dynamics2d, through the library's model handle): its
    error-controlled stepper, the local error per step bounded by
    `solver.rtol` (rad). `progress`, the bar and Ctrl-C work as for a
    one-dimensional cell (the instants not reached hold NaN). It returns a
    Dynamics2DResult.

    Returns
    -------
    DynamicsResult

    Raises
    ------
    DynamicsInterrupted
        On Ctrl-C (in the main thread), carrying the partial result.

    Warns
    -----
    ConvergenceWarning
        Naming the instants whose solve reached the pass limit; for a run
        stopped by `solver.max_steps`; for non-finite values.
    """
    from .cell2d import Cell2D
    if isinstance(cell, Cell2D):
        if integrator not in ("auto", "adaptive"):
            raise ValueError(f"integrator must be 'auto' or 'adaptive' for a Cell2D (the 2D "
                             f"engine's error-controlled stepper), got {integrator!r}")
        from .solve2d import dynamics2d

        def call(material, cell, drive, start, solver, report):
            return dynamics2d(material, cell, drive, start=start, solver=solver,
                              progress=report)
        return _watched(call, material, cell, drive, start, solver, progress)
    solver = Solver() if solver is None else checks.instance(solver, Solver, "solver")
    checks.instance(material, Material, "material")
    checks.instance(cell, Cell, "cell")
    checks.instance(drive, Drive, "drive")
    if integrator not in INTEGRATORS:
        raise ValueError(f"integrator must be one of {', '.join(INTEGRATORS)}, got "
                         f"{integrator!r}")
    if _model.needs_handle(material, cell, drive):
        # A chiral pitch, azimuthal anchoring or an in-plane field: the
        # library's model handle, whose run is the adaptive integrator.
        if integrator == "step-doubling":
            raise ValueError("integrator='step-doubling' cannot run a chiral, azimuthally "
                             "anchored or in-plane driven cell; use 'adaptive' or 'auto'")
        library.check_run(cell, drive, start, solver)
        run = _watched(_model.run, material, cell, drive, start, solver, progress)
        _warn(run, solver)
        return run
    if integrator == "auto":
        library.check_run(cell, drive, start, solver)
        integrator = resolve_integrator(cell, drive)
    call = library.run_dynamics if integrator == "step-doubling" else library.run_adaptive
    run = _watched(call, material, cell, drive, start, solver, progress)
    _warn(run, solver)
    return run


def resolve_integrator(cell: Cell, drive: Drive) -> str:
    """The integrator that integrator="auto" runs: "step-doubling" or "adaptive".

    The adaptive integrator for every cell and drive. The rule is the
    library's (norvane_auto_integrator), the one every host follows.

    Parameters
    ----------
    cell : Cell
    drive : Drive

    Returns
    -------
    str
    """
    return library.auto_integrator(cell, drive)


def _watched(call, material, cell, drive, start, solver, progress):
    """One library call with the progress bar, the host's callback and
    Ctrl-C, which stops the run at its next step and raises
    DynamicsInterrupted with the instants reached."""
    user = progress if callable(progress) else None
    bar = _bar(drive, None if user else progress)
    with _interruptible() as interrupt:
        def report(at, steps):
            if bar is not None:
                bar.report(at, steps)
            if interrupt["interrupted"]:
                return True
            return bool(user(at, steps)) if user is not None else False

        try:
            run = call(material, cell, drive, start, solver, report)
        finally:
            if bar is not None:
                bar.close()
    if interrupt["interrupted"]:
        steps = f" after {run.steps} steps" if run.steps is not None else ""
        raise DynamicsInterrupted(
            f"dynamics cancelled at instant {run.reached} of {len(run)}{steps}; the "
            "instants reached are in this exception's result", run)
    return run


def _warn(run: DynamicsResult, solver: Solver) -> None:
    hit = run.hit_limit[:run.reached]
    m = run.t.size
    if hit.any():
        where = np.flatnonzero(hit)
        listed = ", ".join(f"{i} (t = {run.t[i]:.4g} s, {run.voltages[i]:.4g} V)"
                           for i in where[:5])
        more = f" and {where.size - 5} more" if where.size > 5 else ""
        warnings.warn(
            f"dynamics: {where.size} of {m} instants reached the pass limit of "
            f"{solver.max_passes} and may not have converged to tolerance "
            f"{solver.tolerance:g}: instant {listed}{more}; raise solver.max_passes (above 3 "
            "for the count to tell), or report instants more densely where the drive changes",
            ConvergenceWarning, stacklevel=3)
    if run.status == "step budget":
        passes = (f"{_bounds.PASS_ALLOWANCE} Newton passes plus {_bounds.PASSES_PER_STEP} per "
                  "step")
        if solver.max_steps > 0:
            bound = f"its step budget of {solver.max_steps} steps (or {passes})"
            remedy = "raise solver.max_steps"
        else:
            bound = (f"the library's work bound ({_bounds.FORCED_STEPS} steps or more, and "
                     f"most of its steps, decided by the step floor min_dt = "
                     f"{solver.min_dt:g} s, or {passes})")
            remedy = ("check that solver.tolerance is reachable and the constants those of a "
                      "cell, or set solver.max_steps to allow more")
        warnings.warn(
            f"dynamics: the run stopped at {bound}: instants from {run.reached} "
            f"(t = {run.t[min(run.reached, m - 1)]:.4g} s) on were not computed and hold their "
            f"starting profiles; {remedy}", ConvergenceWarning, stacklevel=3)
    elif run.status == "unconverged":
        warnings.warn(
            f"dynamics: a static instant's solve, or some step accepted at min_dt = "
            f"{solver.min_dt:g} s, ended without its Newton passes converging (pass_counts at "
            "the limit show where); raise solver.max_passes, lower solver.min_dt or loosen "
            "solver.tolerance", ConvergenceWarning, stacklevel=3)
    if run.reached > 0 and np.isfinite(run.tilt[run.reached - 1]).all():
        last = run.reached - 1
        warn_unresolved_director(f"dynamics: instant {last} (t = {run.t[last]:.4g} s)",
                                 run.tilt[last], run.twist[last], run.cell, stacklevel=4)
    fields = ("tilt", "twist", "volt_ac", "volt_dc")
    bad = [f for f in fields if not np.isfinite(getattr(run, f)[:run.reached]).all()]
    if bad:
        rows = ~np.isfinite(getattr(run, bad[0])[:run.reached]).all(axis=1)
        first = int(np.flatnonzero(rows)[0])
        warnings.warn(
            f"dynamics: the library returned non-finite values (NaN or inf) in "
            f"{', '.join(bad)} from instant {first} (t = {run.t[first]:.4g} s) on; steps "
            "shorter than the arithmetic resolves, or constants far outside a cell's range",
            ConvergenceWarning, stacklevel=3)
