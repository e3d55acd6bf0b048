"""Controls of the library's solver."""

from __future__ import annotations

import dataclasses
from typing import Any

from . import _bounds, checks


@dataclasses.dataclass(frozen=True)
class Solver:
    """Controls of the library's solver; checked when constructed.

    The bounds are the library's (include/norvane.h, norvane._bounds). A
    Cell2D reads two of them: `tolerance` as the largest Newton rotation of
    its equilibrium (rad) and `rtol` as the local error per time step (rad);
    see norvane.solve2d.

    Parameters
    ----------
    max_passes : int
        Pass limit of one solve (passes over all equations), 1 ... {MAX_PASSES}.
    tolerance : float
        Bound on every equation's correction norm sqrt(sum x^2)/N, in the
        field's unit (rad for tilt and twist, V for potentials); finite and
        > 0. A solve that cannot reach it (below what double precision
        resolves, about 1e-16 times a field's size) ends at the pass limit:
        the adaptive integrator then shrinks its step to `min_dt`, and its
        work bound (`max_steps`) ends the run.
    min_dt : float
        Shortest step that step doubling may split, and that the adaptive
        integrator may take, s (>= 0; > 0 when the times of a run advance;
        adaptive runs: the advancing time over `min_dt` at most
        {MAX_FLOOR_STEPS:g}).
    change_tolerance : float
        Bound on the relative difference of a whole step and two half
        steps (>= {MIN_RTOL:g}, the round-off of a relative difference).
    weight : float
        Weight of the new time level in the tilt equations, in [0, 1]
        (1 = fully implicit, 0.5 = trapezoidal); step doubling only.
    rtol : float
        Relative local error allowed per step of the adaptive integrator,
        each field against its own scale, in [{MIN_RTOL:g}, {MAX_RTOL:g}].
        What it buys: see the manual, docs/dynamics.md (the on time of a 5 V
        twisted-nematic switch is within 0.5 % of its converged value at the
        default for any output step up to 1 ms).
    max_steps : int
        Steps the adaptive integrator may take over one run; a run that
        reaches it stops there and says so (status "step budget"). 0: the
        library's default work bound, which stops a run once {FORCED_STEPS}
        or more of its steps, and more than half of them, were decided by
        `min_dt` rather than `rtol` (accepted at the floor with an error
        above rtol or passes that did not converge). Either way its Newton
        passes are bounded too: {PASS_ALLOWANCE} plus {PASSES_PER_STEP} per
        step accepted.
    """

    max_passes: int = 100
    tolerance: float = 1e-9
    min_dt: float = 1e-9
    change_tolerance: float = 1e-4
    weight: float = 1.0
    rtol: float = 1e-4
    max_steps: int = 0

    def __post_init__(self) -> None:
        checks.apply(self, "solver", "solver")

    def replace(self, **changes: Any) -> "Solver":
        """A copy with some controls changed (checked again)."""
        return dataclasses.replace(self, **changes)

    def as_dict(self) -> dict:
        """The controls as a plain dictionary."""
        return dataclasses.asdict(self)


Solver.__doc__ = Solver.__doc__.format(**{k: v for k, v in vars(_bounds).items()
                                          if k.isupper()})
