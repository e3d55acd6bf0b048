"""Optics of a two-dimensional cell in the column approximation.

Each x-column of a 2D result is taken as a one-dimensional layer of its own:
its director n(z) becomes the tilt θ = acos(n_z) and azimuth
φ = atan2(n_y, n_x) (unwrapped along z) that the 1D optics read, and passes
through the same Jones, extended Jones or 4 × 4 stack. Light is assumed to
cross the cell straight along its column, with no exchange between columns:
the approximation holds where the director changes little over a wavelength
across x (strips and gaps of a few µm against 0.55 µm light it is an
estimate, good for trends, V–T curves and response times, not for the
diffraction of the pattern). The pixel's transmission is the mean over the
repeat's columns (equally spaced, periodic: the exact trapezoidal mean), and
its colour and viewing-angle maps average the columns' intensities (CIE XYZ
is linear in them).

By default the polariser lies along the bottom plate's easy azimuth (the
rubbing) and the analyser crosses it: the normally black geometry of
in-plane and fringe-field switching and the usual one of a twisted cell.
"""

from __future__ import annotations

import dataclasses
from collections import namedtuple
from typing import Any, Optional, Sequence

import numpy as np

from ..cell import Cell
from ..results2d import column_profiles
from .response import response_times
from .stack import Optics, Spectrum, spectrum, transmission
from .viewing import ViewingMaps, viewing_maps


@dataclasses.dataclass
class _Columns:
    """The columns of a 2D result as the 1D optics read a result."""

    tilt: np.ndarray
    twist: np.ndarray
    material: Any
    cell: Cell
    voltage: float = float("nan")


def _columns(result: Any, instant: Optional[int] = None) -> _Columns:
    director = np.asarray(result.director, dtype=float)
    if instant is not None and director.ndim == 4:
        director = director[int(instant)]
    tilt, twist = column_profiles(director)
    cell2d = result.cell
    cell = Cell(thickness=cell2d.thickness, nodes=cell2d.rows,
                wall_twist=(cell2d.bottom.azimuth, cell2d.top.azimuth))
    return _Columns(tilt, twist, result.material, cell, float(getattr(result, "voltage",
                                                                      float("nan"))))


def _optics(result: Any, optics: Optional[Optics], changes: dict) -> Optics:
    optics = Optics() if optics is None else optics
    if changes:
        optics = optics.replace(**changes)
    if optics.polariser is None:
        optics = optics.replace(polariser=float(result.cell.bottom.azimuth))
    return optics


def column_transmission(result: Any, optics: Optional[Optics] = None, material: Any = None,
                        **changes: Any) -> np.ndarray:
    """Transmission of every x-column of a 2D result (column approximation).

    Parameters
    ----------
    result : Equilibrium2DResult or Dynamics2DResult
    optics : Optics, optional
        Default Optics() with the polariser along the bottom rubbing; keyword
        arguments change single fields.
    material : Material, optional
        For the indices (default the result's).

    Returns
    -------
    numpy.ndarray
        (Nx,) for an equilibrium, (M, Nx) for a run.
    """
    optics = _optics(result, optics, changes)
    return np.asarray(transmission(_columns(result), optics, material))


def pixel_transmission(result: Any, optics: Optional[Optics] = None, material: Any = None,
                       **changes: Any) -> Any:
    """Transmission of the pixel: the mean over the repeat of the columns'
    (column approximation).

    Returns
    -------
    float or numpy.ndarray
        One value for an equilibrium, (M,) for a run.
    """
    values = column_transmission(result, optics, material, **changes).mean(axis=-1)
    return float(values) if np.ndim(values) == 0 else values


VTCurve2D = namedtuple("VTCurve2D", "voltages transmission columns states")
VTCurve2D.__doc__ = """A voltage-transmission curve of a 2D cell: per voltage the pixel's
transmission (mean over the repeat), the columns' (V, Nx), and the states."""


def voltage_transmission_2d(material: Any, cell: Any, voltages: Sequence[float],
                            optics: Optional[Optics] = None, solver: Any = None,
                            step: Optional[float] = None) -> VTCurve2D:
    """The pixel transmission of a Cell2D at each of `voltages` (V, rms), by
    continuation: each equilibrium solved from the one before (the first by
    a ramp from the field-off state, at most `step` V apart, default 1 V),
    with a single Newton solve at the new voltage; a solve that does not
    converge so is done again by a full ramp.

    Returns
    -------
    VTCurve2D
    """
    import warnings

    from ..results import ConvergenceWarning
    from ..solve2d import equilibrium2d

    voltages = np.asarray(voltages, dtype=float).ravel()
    if voltages.size < 1:
        raise ValueError("voltages must hold at least 1 value (V)")
    states, previous = [], None
    for v in voltages:
        state = None
        if previous is not None:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", ConvergenceWarning)
                state = equilibrium2d(material, cell, float(v), start=previous, solver=solver,
                                      ramp_steps=1)
            if not state.converged:
                state = None
        if state is None:
            state = equilibrium2d(material, cell, float(v), solver=solver, step=step)
        states.append(state)
        previous = state
    columns = np.array([column_transmission(s, optics) for s in states])
    return VTCurve2D(voltages, columns.mean(axis=-1), columns, states)


def pixel_response_times(run: Any, optics: Optional[Optics] = None, **changes: Any) -> dict:
    """10-90 % switch-on and switch-off times of the pixel's transmission in a
    2D run under a switched drive (see norvane.response_times)."""
    return response_times(run.t, pixel_transmission(run, optics, **changes), run.voltages)


def pixel_spectrum(result: Any, optics: Optional[Optics] = None, wavelengths: Any = None,
                   **changes: Any) -> Spectrum:
    """The pixel's transmission spectrum (mean of the columns'; a run's last
    instant) and its colour (Spectrum.xyz, .xy, .lab under D65); default
    Optics(dispersion=True)."""
    optics = Optics(dispersion=True) if optics is None else optics
    optics = _optics(result, optics, changes)
    columns = spectrum(_columns(result, instant=-1), optics, wavelengths)
    return Spectrum(columns.wavelengths, columns.transmission.mean(axis=0))


def pixel_viewing_maps(states: Sequence[Any], optics: Optional[Optics] = None,
                       every: int = 1, **more: Any) -> ViewingMaps:
    """Viewing-angle maps of the pixel average of 2D states (one per grey
    level, ordered by voltage): each state's columns (every `every`-th)
    through norvane.optics.viewing.viewing_maps, their luminance and XYZ
    averaged over the columns. Further arguments (polar, azimuth,
    wavelengths, slices, white, black) as viewing_maps.
    """
    states = list(states)
    if not states:
        raise ValueError("pixel_viewing_maps needs at least one state")
    optics = Optics(dispersion=True) if optics is None else optics
    optics = _optics(states[0], optics, {})
    white, black = more.pop("white", None), more.pop("black", None)
    lum, tri, maps = [], [], None
    for state in states:
        columns = _columns(state)
        stubs = [_Columns(columns.tilt[i], columns.twist[i], columns.material, columns.cell,
                          columns.voltage) for i in range(0, columns.tilt.shape[0], every)]
        maps = viewing_maps(stubs, optics=optics, white=0, black=0, **more)
        lum.append(maps.luminance.mean(axis=0))
        tri.append(maps.xyz.mean(axis=0))
    lum = np.asarray(lum)
    last = len(states) - 1
    first_brighter = lum[0, 0, 0] >= lum[last, 0, 0]
    white = (0 if first_brighter else last) if white is None else white
    black = (last if first_brighter else 0) if black is None else black
    return ViewingMaps(polar=maps.polar, azimuth=maps.azimuth,
                       voltages=np.array([s.voltage for s in states], dtype=float),
                       luminance=lum, xyz=np.asarray(tri), white=int(white), black=int(black))
