"""What the pixel shows: transmission between polarisers, by the Jones calculus.

Light enters at z = 0 through the polariser, at normal incidence, and leaves
at z = d through the analyser. The cell is cut into thin slabs; each is a
uniaxial retarder whose slow axis is the in-plane azimuth phi of the director
and whose retardation is 2 pi (n_eff(theta) - n_o) dz / lambda, with the
extraordinary index seen by light travelling at the angle theta to the
optic axis,

    1/n_eff^2 = cos^2(theta)/n_o^2 + sin^2(theta)/n_e^2.

Between two grid nodes the tilt and twist are interpolated linearly and the
interval is cut into `slices` slabs, each taking the angles of its centre.
Reflections and absorption are left out; the transmission is the fraction of
the light leaving the polariser that passes the analyser (1 for an isotropic
layer between parallel polarisers).
"""

import dataclasses
import math
from collections import namedtuple

import numpy as np


@dataclasses.dataclass(frozen=True)
class Optics:
    """Wavelength (m), polariser and analyser azimuths (rad, from the x axis,
    the azimuth phi = 0 of the director), refractive indices (None: those of
    the material), and slabs per grid interval."""

    wavelength: float = 550e-9
    polariser: float = 0.0
    analyser: float = 0.5 * math.pi
    n_o: float = None
    n_e: float = None
    slices: int = 4

    def replace(self, **changes):
        return dataclasses.replace(self, **changes)


def effective_index(tilt, n_o, n_e):
    """Index of the extraordinary wave travelling along z for a director tilted
    by `tilt` rad from z."""
    c, s = np.cos(tilt), np.sin(tilt)
    return n_o * n_e / np.sqrt((n_e * c) ** 2 + (n_o * s) ** 2)


def jones_transmission(tilt, twist, thickness, n_o, n_e, wavelength, polariser, analyser,
                       slices=4):
    """Transmission of director profiles between polarisers.

    tilt, twist: arrays (..., N) on N equally spaced nodes across `thickness` (m);
    the leading axes (instants, cases) are kept. Returns an array of the
    leading shape.
    """
    tilt = np.asarray(tilt, dtype=float)
    twist = np.broadcast_to(np.asarray(twist, dtype=float), tilt.shape)
    if tilt.shape[-1] < 2:
        raise ValueError(f"tilt must hold at least 2 nodes, got {tilt.shape[-1]}")
    if int(slices) < 1:
        raise ValueError(f"slices must be an integer >= 1, got {slices!r}")
    slices = int(slices)
    n = tilt.shape[-1]
    lead = tilt.shape[:-1]
    t2 = tilt.reshape(-1, n)
    p2 = twist.reshape(-1, n)
    f = (np.arange(slices) + 0.5) / slices
    # Slab angles, interval by interval, slab by slab: shape (cases, (N-1)*slices).
    th = (t2[:, :-1, None] * (1.0 - f) + t2[:, 1:, None] * f).reshape(t2.shape[0], -1)
    ph = (p2[:, :-1, None] * (1.0 - f) + p2[:, 1:, None] * f).reshape(p2.shape[0], -1)
    slab = thickness / ((n - 1) * slices)
    half = math.pi * (effective_index(th, n_o, n_e) - n_o) * slab / wavelength  # Gamma/2
    cg, sg = np.cos(half), np.sin(half)
    c2, s2 = np.cos(2.0 * ph), np.sin(2.0 * ph)
    ex = np.full(t2.shape[0], math.cos(polariser), dtype=complex)
    ey = np.full(t2.shape[0], math.sin(polariser), dtype=complex)
    # Each slab: R(-phi) diag(exp(-i G/2), exp(i G/2)) R(phi), common phase dropped.
    for k in range(th.shape[1]):
        a = cg[:, k] - 1j * sg[:, k] * c2[:, k]
        b = -1j * sg[:, k] * s2[:, k]
        d = cg[:, k] + 1j * sg[:, k] * c2[:, k]
        ex, ey = a * ex + b * ey, b * ex + d * ey
    out = math.cos(analyser) * ex + math.sin(analyser) * ey
    return (np.abs(out) ** 2).reshape(lead)


def _indices(optics, material):
    n_o = optics.n_o if optics.n_o is not None else getattr(material, "n_o", None)
    n_e = optics.n_e if optics.n_e is not None else getattr(material, "n_e", None)
    if n_o is None or n_e is None:
        raise ValueError("optics needs n_o and n_e: give them in Optics or through the material")
    return n_o, n_e


def transmission(result, optics=None, material=None, thickness=None):
    """Transmission of a result of equilibrium() (a number) or dynamics() (one
    value per instant), between the polariser and analyser of `optics`."""
    optics = Optics() if optics is None else optics
    material = material if material is not None else result.material
    thickness = thickness if thickness is not None else result.cell.thickness
    n_o, n_e = _indices(optics, material)
    value = jones_transmission(result.tilt, result.twist, thickness, n_o, n_e,
                               optics.wavelength, optics.polariser, optics.analyser,
                               optics.slices)
    return float(value) if np.ndim(value) == 0 else value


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


VTCurve = namedtuple("VTCurve", "voltages transmission midplane_tilt states method")
VTCurve.__doc__ = """A voltage-transmission curve: per voltage, the transmission, the
mid-plane tilt (rad) and the state (EquilibriumResult); method says how the
states were reached ("continuation" or "relaxation")."""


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
    "auto" relaxes twisted cells, whose static solve loses the branch near
    the threshold, and continues untwisted ones.
    """
    from .drive import Drive, staircase_times
    from .paths import equilibrium
    from .scales import relaxation_time
    from .transient import dynamics

    optics = Optics() if optics is None else optics
    voltages = np.asarray(voltages, dtype=float).ravel()
    if voltages.size < 1:
        raise ValueError("voltages must hold at least 1 value")
    if method == "auto":
        method = "relaxation" if cell.twisted_cell else "continuation"
    states = []
    if method == "continuation":
        previous = None
        for v in voltages:
            previous = equilibrium(material, cell, v, start=previous, solver=solver,
                                   method="continuation")
            states.append(previous)
    elif method == "relaxation":
        tau = relaxation_time(material, cell)
        settle = 100.0 * tau if settle is None else settle
        times, levels, ends = staircase_times(np.concatenate([[voltages[0]], voltages]), settle,
                                              min(1e-3 * tau, 1e-2 * settle))
        run = dynamics(material, cell, Drive(times=times, voltages=levels), solver=solver)
        for c in ends[1:]:
            states.append(run.snapshot(c))
    else:
        raise ValueError(f"method must be 'auto', 'continuation' or 'relaxation', got {method!r}")
    tilt = np.array([s.tilt for s in states])
    twist = np.array([s.twist for s in states])
    n_o, n_e = _indices(optics, material)
    values = jones_transmission(tilt, twist, cell.thickness, n_o, n_e, optics.wavelength,
                                optics.polariser, optics.analyser, optics.slices)
    mid = tilt[:, tilt.shape[1] // 2]
    return VTCurve(voltages, values, mid, states, method)
