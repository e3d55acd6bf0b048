"""Response times of a switched cell that do not depend on how the run was sampled.

The 10-90 % times of a transmission curve are read between the instants
that bracket each crossing; a switch-on of 1 ms sampled every 1 ms is then
off by tens of percent. The adaptive integrator's result at an instant does
not depend on the other instants, so the run can be asked again with dense
instants over each transition: the response is read from those.
"""

from __future__ import annotations

import math
from typing import Any, Optional

import numpy as np

from .drive import Drive
from .optics import Optics, response_times, transmission
from .transient import dynamics


def _changes(drive: Drive) -> np.ndarray:
    """Indices c of the instants after which the drive changes."""
    times, voltages, ac, drive_x, drive_y = drive.arrays()
    offsets = drive.dc_offsets()
    changed = np.zeros(max(0, times.size - 1), dtype=bool)
    for array in (voltages, ac, drive_x, drive_y, offsets, *drive.fields()):
        changed |= np.diff(array) != 0.0
    return np.flatnonzero(changed)


def refined_drive(drive: Drive, windows: list, samples: int) -> Drive:
    """The drive with `samples` further instants in each (start, end) window
    (s); an inserted instant takes the drive of the interval it falls in
    (the drive of instant c holds from instant c - 1 to c)."""
    base = np.asarray(drive.times, dtype=float)
    extra = [np.linspace(a, b, samples + 1)[1:] for a, b in windows if b > a]
    times = np.union1d(base, np.concatenate(extra) if extra else np.zeros(0))
    index = np.minimum(np.searchsorted(base, times, side="left"), base.size - 1)
    _, voltages, ac, drive_x, drive_y = drive.arrays()
    field_x, field_y = drive.fields()
    return Drive(times=times, voltages=voltages[index], ac=ac[index] != 0.0,
                 drive_x=drive_x[index], drive_y=drive_y[index], flow=drive.flow,
                 flow_y=drive.flow_y, dc_offset=drive.dc_offsets()[index],
                 field_x=field_x[index], field_y=field_y[index])


def dense_over_switches(run: Any, optics: Optional[Optics] = None, samples: int = 1000) -> Any:
    """The same run asked again with dense instants over each change of the drive.

    Parameters
    ----------
    run : DynamicsResult
        A run that carries its material, cell, drive and solver.
    optics : Optics, optional
        How the transmission is seen; it sets how long each window lasts
        (three times the coarse 90 % time of the transmission, or up to the
        next change).
    samples : int
        Instants inserted over each window (>= 10).

    Returns
    -------
    DynamicsResult
        Every instant of `run` and the inserted ones, by the same integrator.
    """
    optics = Optics() if optics is None else optics
    drive = run.drive
    if drive is None:
        raise ValueError("the run must carry its drive (a result of norvane.dynamics or "
                         "norvane.load)")
    samples = int(samples)
    if samples < 10:
        raise ValueError(f"samples must be an integer >= 10, got {samples!r}")
    coarse = response_times(run.t, transmission(run, optics), run.voltages)
    times = run.t
    changes = _changes(drive)
    windows = []
    for k, c in enumerate(changes):
        start = float(times[c])
        end = float(times[changes[k + 1]]) if k + 1 < changes.size else float(times[-1])
        tr = coarse.get("on" if k == 0 else "off") if k < 2 else None
        step = float(times[min(c + 1, times.size - 1)] - times[c])
        if tr is not None and math.isfinite(tr.t90):
            end = min(end, start + 3.0 * (tr.t90 - start) + 2.0 * step)
        windows.append((start, end))
    return dynamics(run.material, run.cell, refined_drive(drive, windows, samples),
                    solver=run.solver, integrator=run.integrator, progress=False)


def switching_times(run: Any, optics: Optional[Optics] = None, samples: int = 1000) -> dict:
    """10-90 % switch-on and switch-off times of the transmission of a run.

    Parameters
    ----------
    run : DynamicsResult
        A run under a drive that changes (e.g. `Drive.switching`); it
        carries its material, cell, drive and solver.
    optics : Optics, optional
        How the transmission is seen (default Optics()).
    samples : int
        Instants inserted over each transition.

    Returns
    -------
    dict of Transition
        "on" and "off" as `response_times` gives them, read from
        `dense_over_switches(run, optics, samples)`. With the adaptive
        integrator the result no longer depends on the run's own output
        step: the 5 V switch-on of a 5 µm TN cell of 5CB comes out as
        0.8565-0.8566 ms for output steps from 20 µs to 1 ms.
    """
    fine = dense_over_switches(run, optics, samples)
    return response_times(fine.t, transmission(fine, optics or Optics()), fine.voltages)
