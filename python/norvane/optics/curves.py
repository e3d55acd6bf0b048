"""Voltage-transmission curves: equilibria along a list of voltages, seen through the optics."""

from __future__ import annotations

import math
from collections import namedtuple
from typing import Any, Callable, Optional, Sequence

import numpy as np

from ..branch import voltage_branch
from ..library import needs_dc_potential
from ..cell import Cell
from ..material import Material

from .jones import jones_transmission
from .stack import Optics, _indices, transmission

VTCurve = namedtuple("VTCurve", "voltages transmission midplane_tilt states method")
VTCurve.__doc__ = """A voltage-transmission curve: per voltage, the transmission, the
mid-plane tilt (rad) and the state (EquilibriumResult); method says how the
states were reached ("continuation", "relaxation" or "direct")."""


def voltage_transmission(material, cell, voltages, optics=None, solver=None, method="auto",
                         settle=None, pitch=None, progress=None):
    """The transmission of `cell` at each of `voltages` (V, rms, increasing).

    method "arclength": the equilibrium branch traced through its turning
    points (norvane.branch.voltage_branch, chiral pitch `pitch` in m), and a
    HysteresisCurve returned instead of a VTCurve: the transmission of a slow
    rising and of a slow falling sweep, that of the unstable state between
    them (NaN outside the hysteresis) and the switch-up and switch-down
    voltages. `progress(voltage, points)` is called after every point of the
    trace; `solver` and `settle` are not read.

    method "continuation": equilibrium(method="continuation") at each voltage,
    each ramping from the previous result (the first from 0 V).
    method "relaxation": one dynamics run through the voltages as a staircase,
    each held `settle` seconds (default 100 director relaxation times
    gamma1 d^2 / (K pi^2)) and reported at instants that double in spacing
    from 1e-3 relaxation times after each change; the state is taken at the
    end of each level.
    method "direct": one static solve at each voltage from the field-free
    profile, with no ramp (fast, but it may land on another branch).
    "auto" traces the branch ("arclength") for a chiral material (a pitch
    given, or carried by the material) without a DC potential: the ramp
    and the relaxation do not carry the pitch, and the branch is the one
    path that follows a supertwisted cell through its turning points. It
    relaxes other twisted cells, whose static solve loses the branch near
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
    if method == "auto" and _chiral(material, pitch) and not needs_dc_potential(material, cell):
        method = "arclength"
    if method == "arclength":
        return hysteresis_transmission(material, cell, voltages, optics=optics, pitch=pitch,
                                       progress=progress)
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
        raise ValueError("method must be 'auto', 'continuation', 'relaxation', 'direct' or "
                         "'arclength', "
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


def _chiral(material, pitch) -> bool:
    """Whether a pitch is given or carried by the material (0 and None: achiral)."""
    if pitch is None:
        pitch = getattr(material, "pitch", None)
    return pitch is not None and float(pitch) != 0.0


def _why_short(branch) -> str:
    """Why a traced branch does not reach a voltage, in one sentence."""
    top = float(np.max(branch.voltages))
    if branch.returned:
        return (f"The branch of the field-free cell turns back at {top:.6g} V and returns "
                "to 0 V (a closed loop): no equilibrium above it is connected to the "
                "field-free cell. A chiral pitch of the twist's sense (d/p near "
                "twist/360 degrees) gives a supertwisted cell its upper branch.")
    last = branch.twist[-1]
    across = float(np.max(np.abs(last[2:] - last[:-2]))) if last.size > 2 else 0.0
    if across > 0.99 * math.pi / 2:
        return (f"The trace stopped at {branch.voltages[-1]:.6g} V, where the twist "
                f"across a node near the normal reaches a quarter turn ({across:.4f} rad): "
                "the director equations of the grid fold it there; more nodes carry the "
                "curve further.")
    return f"The trace stopped at {branch.voltages[-1]:.6g} V."


def _transmissions(states: Sequence[Any], optics, material: Material, cell: Cell) -> np.ndarray:
    if not states:
        return np.empty(0)
    if optics.method == "jones" and optics.polar == 0.0:
        n_o, n_e = _indices(optics, material)
        polariser, analyser = optics.axes(cell)
        return np.asarray(jones_transmission(
            np.array([s.tilt for s in states]), np.array([s.twist for s in states]),
            cell.thickness, n_o, n_e, optics.wavelength, polariser, analyser, optics.slices),
            dtype=float)
    return np.array([transmission(s, optics, material, cell.thickness) for s in states])


_HysteresisFields = namedtuple(
    "HysteresisCurve", "voltages transmission midplane_tilt states method falling unstable "
    "midplane_falling midplane_unstable switch_up switch_down branch")


class HysteresisCurve(_HysteresisFields):
    """A V–T curve with hysteresis (voltage_transmission(method="arclength")):
    the fields of a VTCurve, those of the rising sweep, and more.

    Attributes
    ----------
    voltages : numpy.ndarray
        V (rms).
    transmission, midplane_tilt, states : numpy.ndarray, numpy.ndarray, list
        What a slow rising sweep sees: the lower branch up to switch_up, the
        upper one beyond (mid-plane tilt in rad from the cell normal;
        BranchState objects). Also as `rising` and `midplane_rising`.
    method : str
        "arclength".
    falling, midplane_falling : numpy.ndarray
        The same for a slow falling sweep: the upper branch down to
        switch_down, the lower one below.
    unstable, midplane_unstable : numpy.ndarray
        The unstable state between them, NaN outside the hysteresis.
    switch_up, switch_down : float
        V; NaN without an S.
    branch : VoltageBranch
        The traced curve and every state.
    """

    __slots__ = ()

    @property
    def rising(self) -> np.ndarray:
        """Transmission of a slow rising sweep (the `transmission` field)."""
        return self.transmission

    @property
    def midplane_rising(self) -> np.ndarray:
        """Mid-plane tilt of a slow rising sweep, rad (the `midplane_tilt` field)."""
        return self.midplane_tilt


def hysteresis_transmission(material: Material, cell: Cell, voltages: Any, optics: Any = None,
                            pitch: Optional[float] = None,
                            progress: Optional[Callable[[float, int], Any]] = None
                            ) -> "HysteresisCurve":
    """The V–T curve of `cell` with both stable branches and the unstable
    one between them (voltage_transmission(method="arclength") calls it).

    Parameters
    ----------
    material : Material
    cell : Cell
    voltages : array_like
        V (rms); the trace runs from 0 V to the largest.
    optics : Optics, optional
        Default Optics().
    pitch : float, optional
        Signed chiral pitch, m (see norvane.voltage_branch).
    progress : callable, optional
        progress(voltage, points) after every point of the trace; a true
        return stops it.

    Returns
    -------
    HysteresisCurve
        The fields of a VTCurve for a slow rising sweep, the falling sweep,
        the unstable state, switch_up and switch_down (V) and the branch.
    """
    optics = Optics() if optics is None else optics
    voltages = np.asarray(voltages, dtype=float).ravel()
    if voltages.size < 1:
        raise ValueError("voltages must hold at least 1 value")
    branch = voltage_branch(material, cell, voltages, pitch=pitch, progress=progress)
    missing = [float(v) for v, s in zip(voltages, branch.states) if not s]
    if missing:
        raise RuntimeError(f"hysteresis_transmission: no state at {missing} V. "
                           + _why_short(branch))
    rising, falling, unstable = branch.rising(), branch.falling(), branch.unstable()
    found = [s for s in unstable if s is not None]
    t_unstable = np.full(voltages.size, math.nan)
    mid_unstable = np.full(voltages.size, math.nan)
    if found:
        values = _transmissions(found, optics, material, cell)
        j = 0
        for k, s in enumerate(unstable):
            if s is not None:
                t_unstable[k] = values[j]
                mid_unstable[k] = s.midplane_tilt
                j += 1
    return HysteresisCurve(
        voltages, _transmissions(rising, optics, material, cell),
        np.array([s.midplane_tilt for s in rising]), rising, "arclength",
        _transmissions(falling, optics, material, cell), t_unstable,
        np.array([s.midplane_tilt for s in falling]), mid_unstable, branch.switch_up,
        branch.switch_down, branch)
