"""The drive of a dynamics run: the voltage and pressure gradients at each instant."""

from __future__ import annotations

import dataclasses
from typing import Any, Sequence

import numpy as np

from . import _lib, checks


def _option(name: str) -> Any:
    """The library's option `name` (its bounds), or None without a library."""
    try:
        return _lib.option(name)
    except OSError:
        return None


def _per_instant(value: Any, label: str, m: int | None, unit: str) -> np.ndarray:
    """One value for every instant, or one per instant, as M finite floats."""
    if isinstance(value, (str, bytes)):
        raise ValueError(f"{label} must hold numbers ({unit}), got {value!r}")
    try:
        array = np.array(value, dtype=float).ravel()
    except (TypeError, ValueError):
        raise ValueError(f"{label} must hold numbers ({unit}), got {value!r}") from None
    if m is None:
        m = array.size
    if array.size == 1:
        array = np.full(m, float(array[0]))
    if array.size != m:
        raise ValueError(f"{label} must hold 1 or {m} values (one per instant), "
                         f"got {array.size}")
    bad = ~np.isfinite(array)
    if bad.any():
        i = int(np.flatnonzero(bad)[0])
        raise ValueError(f"{label} must hold finite values ({unit}), got {array[i]!r} "
                         f"at instant {i}")
    return np.ascontiguousarray(array)


@dataclasses.dataclass(repr=False)
class Drive:
    """The drive of a dynamics run, one entry per instant; checked when constructed.

    Parameters
    ----------
    times : array_like
        The M instants, s, finite and non-decreasing. Instant 0 (and any
        instant that does not advance) is a static solve; every later
        instant advances from the one before.
    voltages : array_like
        Bottom-electrode voltage, V (rms for AC), one value or one per
        instant, abs(V) <= 1e4 V; the top electrode is at 0.
    ac : bool or array_like of bool
        AC (rms) drive when true, DC otherwise: one flag or one per instant.
    drive_x, drive_y : float or array_like
        Pressure gradient along x and y, Pa/m: one value or one per instant.
    flow : bool
        Solve the backflow along x (and along y for twisted cells if `flow_y`).
    flow_y : bool
        Also solve the flow along y.
    dc_offset : float or array_like
        On AC instants, a DC voltage of the bottom electrode under the AC
        drive, V: one value or one per instant (not read on DC instants).
        The AC (rms) potential and the DC potential are solved side by side,
        so an instant carries both; a DC offset is how ions are stressed
        (image sticking, flicker). Needs the adaptive integrator.
    open_circuit : bool or array_like of bool
        True on an instant whose interval (from the instant before) leaves
        the bottom electrode disconnected: it keeps the free charge it held
        at the instant before, its voltage (`voltages`, `ac`, `dc_offset`) is
        not read and its potential is what the run returns (a pixel whose
        transistor lets go). One flag or one per instant; adaptive
        integrator only.
    field_x, field_y : float or array_like
        A uniform in-plane AC (rms) field along x and y, V/m, one value or
        one per instant (default 0), applied beside the plates' voltage
        (within the library's bounds of the options "field_x", "field_y",
        abs(E) <= 1e9 V/m). A cell with in-plane electrodes
        (Cell.electrode_gap) adds its own V / gap along x. A change between
        instants ends a step there, like a change of voltage. Not with the
        DC potential (DC offsets, open circuit, flexoelectric coefficient,
        mobile ions); runs through the library's model handle (adaptive
        integrator).
    """

    times: np.ndarray
    voltages: np.ndarray
    ac: object = True
    drive_x: object = 0.0
    drive_y: object = 0.0
    flow: bool = False
    flow_y: bool = False
    dc_offset: object = 0.0
    open_circuit: object = False
    field_x: object = 0.0
    field_y: object = 0.0

    def __post_init__(self) -> None:
        times = _per_instant(self.times, "drive.times", None, "s")
        if times.size < 1:
            raise ValueError("drive.times must hold at least 1 instant, got 0")
        if times.size > checks.INT32_MAX:
            raise ValueError(f"drive.times must hold at most {checks.INT32_MAX} instants, "
                             f"got {times.size}")
        back = np.flatnonzero(np.diff(times) < 0.0)
        if back.size:
            i = int(back[0]) + 1
            raise ValueError(f"drive.times must not decrease (s), got {times[i]!r} at instant "
                             f"{i} after {times[i - 1]!r}")
        self.times = times
        m = times.size
        voltages = _per_instant(self.voltages, "drive.voltages", m, "V")
        worst = int(np.argmax(np.abs(voltages)))
        checks.voltage(voltages[worst], f"drive.voltages[{worst}]")
        self.voltages = voltages
        _per_instant(np.asarray(self.ac, dtype=float) if not isinstance(self.ac, str)
                     else self.ac, "drive.ac", m, "flag")
        _per_instant(self.drive_x, "drive.drive_x", m, "Pa/m")
        _per_instant(self.drive_y, "drive.drive_y", m, "Pa/m")
        offsets = _per_instant(self.dc_offset, "drive.dc_offset", m, "V")
        worst = int(np.argmax(np.abs(offsets)))
        checks.voltage(offsets[worst], f"drive.dc_offset[{worst}]")
        _per_instant(np.asarray(self.open_circuit, dtype=float)
                     if not isinstance(self.open_circuit, str) else self.open_circuit,
                     "drive.open_circuit", m, "flag")
        for name in ("field_x", "field_y"):
            values = _per_instant(getattr(self, name), f"drive.{name}", m, "V/m")
            worst = int(np.argmax(np.abs(values)))
            checks.library_number(values[worst], f"drive.{name}[{worst}]", "V/m",
                                  _option(name), low=-1e9, high=1e9)
        self.flow = checks.flag(self.flow, "drive.flow", "")
        self.flow_y = checks.flag(self.flow_y, "drive.flow_y", "")

    def __len__(self) -> int:
        return int(np.size(self.times))

    def __repr__(self) -> str:
        t, v = self.times, self.voltages
        kind = ("AC" if np.all(np.asarray(self.ac, dtype=bool)) else
                "DC" if not np.any(np.asarray(self.ac, dtype=bool)) else "AC/DC")
        flow = ", flow" + (" x, y" if self.flow_y else "") if self.flow else ""
        offsets = self.dc_offsets()
        offset = (f", DC offset {offsets.min():.4g} … {offsets.max():.4g} V"
                  if offsets.any() else "")
        fx, fy = self.fields()
        if fx.any() or fy.any():
            offset += f", in-plane field up to {np.hypot(fx, fy).max():.4g} V/m"
        held = int(self.open_flags().sum())
        opened = f", {held} open-circuit" if held else ""
        return (f"Drive({t.size} instants, t = {t[0]:.4g} … {t[-1]:.4g} s, "
                f"{kind} {v.min():.4g} … {v.max():.4g} V{offset}{opened}{flow})")

    def dc_offsets(self) -> np.ndarray:
        """The DC offset of each instant, V (M float64 values; 0 on DC and
        open-circuit instants)."""
        times = np.ascontiguousarray(self.times, dtype=float).ravel()
        offsets = _per_instant(self.dc_offset, "drive.dc_offset", times.size, "V")
        ac = _per_instant(np.asarray(self.ac, dtype=float), "drive.ac", times.size, "flag")
        return np.where((ac != 0.0) & ~self.open_flags(), offsets, 0.0)

    def fields(self) -> tuple:
        """The in-plane field of each instant given by the drive, V/m.

        Returns
        -------
        tuple of 2 numpy.ndarray
            (field_x, field_y), M float64 values each.
        """
        m = np.size(self.times)
        return (_per_instant(self.field_x, "drive.field_x", m, "V/m"),
                _per_instant(self.field_y, "drive.field_y", m, "V/m"))

    def open_flags(self) -> np.ndarray:
        """Whether each instant is open-circuit (M bools)."""
        times = np.ascontiguousarray(self.times, dtype=float).ravel()
        return _per_instant(np.asarray(self.open_circuit, dtype=float), "drive.open_circuit",
                            times.size, "flag") != 0.0

    @classmethod
    def switching(cls, voltage: float, on_time: float, off_time: float, step: float,
                  **more: Any) -> "Drive":
        """A switch on and off: 0 V at t = 0, `voltage` from the first step to
        `on_time`, then 0 V until `on_time + off_time`.

        Parameters
        ----------
        voltage : float
            V (rms for AC).
        on_time : float
            How long the voltage is held, s (> 0).
        off_time : float
            How long the cell is followed after the voltage is removed, s (>= 0).
        step : float
            Spacing of the instants, s (> 0, at most `on_time`).
        **more
            Further Drive parameters (ac, flow, ...).
        """
        voltage = checks.voltage(voltage)
        on_time = checks.number(on_time, "on_time", "s", low=0.0, low_open=True)
        off_time = checks.number(off_time, "off_time", "s", low=0.0)
        step = checks.number(step, "step", "s", low=0.0, low_open=True, high=on_time)
        count_on = int(round(on_time / step))
        count_off = int(round(off_time / step))
        if count_on + count_off + 1 > checks.INT32_MAX:
            raise ValueError(f"step = {step!r} s gives {count_on + count_off + 1} instants, "
                             f"more than {checks.INT32_MAX}")
        times = step * np.arange(count_on + count_off + 1)
        voltages = np.zeros_like(times)
        voltages[1:count_on + 1] = voltage
        return cls(times=times, voltages=voltages, **more)

    @classmethod
    def staircase(cls, levels: Sequence[float], settle: float, first: float | None = None,
                  **more: Any) -> "Drive":
        """Voltage `levels` (V) held for `settle` seconds each (see `staircase_times`).
        Instant 0 is a static solve at the first level."""
        times, voltages, _ = staircase_times(levels, settle, first)
        return cls(times=times, voltages=voltages, **more)

    def arrays(self) -> tuple:
        """The drive as the library takes it.

        Returns
        -------
        tuple of 5 numpy.ndarray
            (times s, voltages V, AC flags 1.0 AC / 0.0 DC / -1.0 open
            circuit, drive_x Pa/m, drive_y Pa/m), each of M float64 values.
        """
        times = np.ascontiguousarray(self.times, dtype=float).ravel()
        m = times.size
        voltages = _per_instant(self.voltages, "drive.voltages", m, "V")
        ac = _per_instant(np.asarray(self.ac, dtype=float), "drive.ac", m, "flag")
        flags = np.where(self.open_flags(), -1.0, np.where(ac != 0.0, 1.0, 0.0))
        return (times, voltages, flags,
                _per_instant(self.drive_x, "drive.drive_x", m, "Pa/m"),
                _per_instant(self.drive_y, "drive.drive_y", m, "Pa/m"))

    def as_dict(self) -> dict:
        """The drive as plain lists (for saving)."""
        times, voltages, ac, drive_x, drive_y = self.arrays()
        return {"times": times.tolist(), "voltages": voltages.tolist(),
                "ac": [bool(a > 0.0) for a in ac], "drive_x": drive_x.tolist(),
                "drive_y": drive_y.tolist(), "flow": bool(self.flow),
                "flow_y": bool(self.flow_y), "dc_offset": self.dc_offsets().tolist(),
                "open_circuit": [bool(o) for o in self.open_flags()],
                "field_x": self.fields()[0].tolist(), "field_y": self.fields()[1].tolist()}


def staircase_times(levels: Sequence[float], settle: float, first: float | None = None
                    ) -> tuple:
    """Instants of a voltage staircase.

    Instant 0 is at levels[0] (a static solve); each further level is held
    for `settle` seconds and reported at the offsets first, 2 first, 4 first,
    ... and settle after its start, so that steps stay short right after a
    change, where the director moves fastest, and grow as it settles.

    Parameters
    ----------
    levels : sequence of float
        Voltages, V.
    settle : float
        Time each level is held, s (> 0).
    first : float, optional
        First offset after a change, s (> 0; default settle / 1e5).

    Returns
    -------
    times : numpy.ndarray
        s.
    voltages : numpy.ndarray
        V.
    ends : list of int
        ends[k] is the index of the last instant of levels[k] (ends[0] = 0).
    """
    levels = np.asarray(levels, dtype=float).ravel()
    first = settle * 1e-5 if first is None else first
    if not (settle > 0.0 and first > 0.0):
        raise ValueError(f"settle and first must be > 0 (s), got {settle!r} and {first!r}")
    offsets = []
    t = first
    while t < settle * (1.0 - 1e-9):
        offsets.append(t)
        t *= 2.0
    offsets.append(settle)
    times, voltages, ends = [0.0], [levels[0]], [0]
    start = 0.0
    for level in levels[1:]:
        times.extend(start + o for o in offsets)
        voltages.extend([level] * len(offsets))
        ends.append(len(times) - 1)
        start += settle
    return np.array(times), np.array(voltages), ends
