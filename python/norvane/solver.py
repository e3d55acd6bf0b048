"""Controls of the library's solver."""

from __future__ import annotations

import dataclasses
from typing import Any

from . import checks


@dataclasses.dataclass(frozen=True)
class Solver:
    """Controls of the library's solver; checked when constructed.

    Parameters
    ----------
    max_passes : int
        Pass limit of one solve (passes over all equations), 1 ... 2**31 - 1.
    tolerance : float
        Bound on every equation's correction norm sqrt(sum x^2)/N, in the
        field's unit (rad for tilt and twist, V for potentials); > 0.
    min_dt : float
        Shortest step that step doubling may split, s (>= 0; > 0 when the
        times of a run advance).
    change_tolerance : float
        Bound on the relative difference of a whole step and two half
        steps (>= 1e-14, the round-off of a relative difference).
    weight : float
        Weight of the new time level in the tilt equations, in [0, 1]
        (1 = fully implicit, 0.5 = trapezoidal); step doubling only.
    rtol : float
        Relative local error allowed per step of the adaptive integrator,
        each field against its own scale. What it buys: see the manual,
        docs/dynamics.md (the on time of a 5 V twisted-nematic switch is within 0.5 % of
        its converged value at the default for any output step up to 1 ms).
    max_steps : int
        Steps the adaptive integrator may take over one run (0 = no limit);
        a run that reaches it stops there and says so.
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
