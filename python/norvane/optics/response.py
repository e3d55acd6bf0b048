"""Response times of a signal under a switched drive: 10-90 % transitions."""

from __future__ import annotations

import math
from collections import namedtuple

import numpy as np

Transition = namedtuple("Transition", "start t10 t90 duration initial final")
Transition.__doc__ = """A step response: the drive changed at `start`; the signal went
from `initial` to `final` and crossed 10 % and 90 % of the change at t10 and t90
(s); duration = t90 - t10 (NaN where a level is never crossed)."""


def _crossing(t, y, level, rising):
    for k in range(1, t.size):
        a, b = y[k - 1], y[k]
        if (a - level) * (b - level) <= 0.0 and a != b:
            return t[k - 1] + (level - a) * (t[k] - t[k - 1]) / (b - a)
    return math.nan


def transition_time(t, y, start=None, end=None):
    """10-90 % time of the change of y between the instants `start` and `end`
    (default: the whole series). The change is measured from y at `start` to y
    at `end`, and the first crossing of each level after `start` counts."""
    t = np.asarray(t, dtype=float)
    y = np.asarray(y, dtype=float)
    i0 = 0 if start is None else int(np.searchsorted(t, start, side="left"))
    i1 = t.size if end is None else int(np.searchsorted(t, end, side="right"))
    ts, ys = t[i0:i1], y[i0:i1]
    if ts.size < 2:
        return Transition(float(t[i0]) if i0 < t.size else math.nan, math.nan, math.nan,
                          math.nan, math.nan, math.nan)
    y0, y1 = ys[0], ys[-1]
    t10 = _crossing(ts, ys, y0 + 0.1 * (y1 - y0), y1 > y0)
    t90 = _crossing(ts, ys, y0 + 0.9 * (y1 - y0), y1 > y0)
    return Transition(float(ts[0]), t10, t90, t90 - t10, float(y0), float(y1))


def response_times(t, y, voltages):
    """Switch-on and switch-off responses of a signal y (e.g. the transmission)
    under a drive that changes its voltage twice (see Drive.switching).

    Returns a dict with "on" (the voltage applied at the first change) and
    "off" (removed at the second change), each a Transition whose duration is
    the 10-90 % time of the change of y. The instant of a change is the last
    instant before it, where the signal still has its old value.
    """
    t = np.asarray(t, dtype=float)
    v = np.asarray(voltages, dtype=float)
    changes = np.flatnonzero(np.diff(v) != 0.0)
    if changes.size < 1:
        raise ValueError("voltages must change at least once to define a response")
    on_start = t[changes[0]]
    on_end = t[changes[1]] if changes.size > 1 else None
    result = {"on": transition_time(t, y, on_start, on_end)}
    if changes.size > 1:
        off_end = t[changes[2]] if changes.size > 2 else None
        result["off"] = transition_time(t, y, t[changes[1]], off_end)
    return result


