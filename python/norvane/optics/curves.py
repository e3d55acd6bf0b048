"""Voltage-transmission curves: equilibria along a list of voltages, seen through the optics."""

from __future__ import annotations

from collections import namedtuple

import numpy as np

from .jones import jones_transmission
from .stack import Optics, _indices, transmission

VTCurve = namedtuple("VTCurve", "voltages transmission midplane_tilt states method")
VTCurve.__doc__ = """A voltage-transmission curve: per voltage, the transmission, the
mid-plane tilt (rad) and the state (EquilibriumResult); method says how the
states were reached ("continuation", "relaxation" or "direct")."""


def voltage_transmission(material, cell, voltages, optics=None, solver=None, method="auto",
                         settle=None):
    """The transmission of `cell` at each of `voltages` (V, rms, increasing).

    method "continuation": equilibrium(method="continuation") at each voltage,
    each ramping from the previous result (the first from 0 V).
    method "relaxation": one dynamics run through the voltages as a staircase,
    each held `settle` seconds (default 100 director relaxation times
    gamma1 d^2 / (K pi^2)) and reported at instants that double in spacing
    from 1e-3 relaxation times after each change; the state is taken at the
    end of each level.
    method "direct": one static solve at each voltage from the field-free
    profile, with no ramp (fast, but it may land on another branch).
    "auto" relaxes twisted cells, whose static solve loses the branch near
    the threshold, and continues untwisted ones.
    """
    from ..drive import Drive, staircase_times
    from ..paths import equilibrium
    from ..scales import relaxation_time
    from ..transient import dynamics

    optics = Optics() if optics is None else optics
    voltages = np.asarray(voltages, dtype=float).ravel()
    if voltages.size < 1:
        raise ValueError("voltages must hold at least 1 value")
    if method == "relax":
        method = "relaxation"
    if method == "auto":
        method = "relaxation" if cell.twisted_cell else "continuation"
    states = []
    if method == "continuation":
        previous = None
        for v in voltages:
            previous = equilibrium(material, cell, v, start=previous, solver=solver,
                                   method="continuation")
            states.append(previous)
    elif method == "direct":
        for v in voltages:
            states.append(equilibrium(material, cell, v, solver=solver, method="direct"))
    elif method == "relaxation":
        tau = relaxation_time(material, cell)
        settle = 100.0 * tau if settle is None else settle
        times, levels, ends = staircase_times(np.concatenate([[voltages[0]], voltages]), settle,
                                              min(1e-3 * tau, 1e-2 * settle))
        run = dynamics(material, cell, Drive(times=times, voltages=levels), solver=solver)
        for c in ends[1:]:
            states.append(run.snapshot(c))
    else:
        raise ValueError("method must be 'auto', 'continuation', 'relaxation' or 'direct', "
                         f"got {method!r}")
    tilt = np.array([s.tilt for s in states])
    twist = np.array([s.twist for s in states])
    if optics.method == "jones" and optics.polar == 0.0:
        n_o, n_e = _indices(optics, material)
        polariser, analyser = optics.axes(cell)
        values = jones_transmission(tilt, twist, cell.thickness, n_o, n_e, optics.wavelength,
                                    polariser, analyser, optics.slices)
    else:  # oblique, or the 4 x 4 method: state by state
        values = np.array([transmission(s, optics, material, cell.thickness) for s in states])
    mid = tilt[:, tilt.shape[1] // 2]
    return VTCurve(voltages, values, mid, states, method)
