"""What mobile ions do to a cell, measured on its electrodes as a lab measures
it: the transient current of a voltage wave, the voltage holding ratio of a
pixel left open-circuit, and the residual DC voltage after a DC stress.

Everything is read from the bottom electrode's free charge per area,

    sigma = eps0 (eps_1/2 (U_0 - U_1) + (f/4)(sin 2t_0 + sin 2t_1)(t_0 - t_1)) / r
            + (d/2) sum_k z_k (s_k0 - s_k1) - r sum_k z_k c_k,0,     r = d/N,

the displacement through the first link of the library's DC potential (with
the flexoelectric polarisation and the field of the electrode-held amounts),
less the charge of the ions at node 0, which sit at the electrode. The same
discrete Gauss law makes the ion-free layer a series of link capacitors,
1 / C = r sum_i 1 / (eps0 eps_i+1/2), so that sigma = C V holds exactly
without ions or polarisation. (norvane.capacitance weighs the links with the
node spacing d/(N - 1) instead: its value is smaller by (N - 1)/N, the grid
factor of the manual's numerics page, docs/numerics.md.) The voltage is U_0 - U_{N-1} of the DC potential.

The runs go through the adaptive integrator; open-circuit intervals are
Drive(open_circuit=...).
"""

from __future__ import annotations

import dataclasses
from typing import Any, Optional, Sequence

import numpy as np
from scipy.integrate import trapezoid

from . import checks, library
from .cell import Cell
from .drive import Drive
from .material import EPS0, Material
from .results import DynamicsResult
from .solver import Solver
from .transient import dynamics

DEFINITIONS = ("area", "rms")
FRAME = 16.7e-3  # s: one frame at 60 Hz
# The measurements' default solver, chosen for accuracy at no cost. Against
# rtol 1e-8, on a 10-frame holding ratio, a residual DC and a triangular
# wave's current at N = 51 and on a reversed pair at N = 101 and 201, rtol
# 1e-6 leaves 7e-7 in the holding ratio, 6e-8 in the RDC peak and 1e-5 of
# the peak in the ions' current, where rtol 1e-4 leaves 4e-5, 3e-5 and 1e-3;
# the wall time is the same within the machine's noise, the reported
# instants (not the steps) setting it.
MEASUREMENT_SOLVER = Solver(rtol=1e-6)


# --------------------------------------------------------------------------
# Charge, capacitance and voltage of a run

def _link_permittivity(material: Material, tilt: np.ndarray) -> np.ndarray:
    c = np.cos(tilt)
    s = 0.5 * (c[..., :-1] + c[..., 1:])
    return material.eps_perp + material.eps_delta * s * s


def _dc_potential(run: DynamicsResult) -> np.ndarray:
    """The potential that carries a DC drive: the DC potential where the
    adaptive integrator solves it (mobile ions, a flexoelectric coefficient,
    a DC offset, an open-circuit instant, or DC instants alone with a
    voltage), else the AC one, which DC instants then drive (without sources
    the two obey the same equation)."""
    drive = run.drive
    solved = library.needs_dc_potential(run.material, run.cell)
    if drive is not None and not solved:
        _, voltages, flags, _, _ = drive.arrays()
        dc_only = not (flags > 0.0).any() and (voltages[flags == 0.0] != 0.0).any()
        solved = drive.dc_offsets().any() or drive.open_flags().any() or dc_only
    return np.asarray(run.volt_dc if solved else run.volt_ac, dtype=float)


def _scale(run: DynamicsResult) -> float:
    # r = d/N, the length scale of the library's field equations.
    return float(run.cell.thickness) / int(run.cell.nodes)


def electrode_charge(run: DynamicsResult) -> np.ndarray:
    """Free charge per area of the bottom electrode at every instant, C/m^2.

    Parameters
    ----------
    run : DynamicsResult

    Returns
    -------
    numpy.ndarray
        M values, C/m^2 (see the module's docstring for the expression).
    """
    material, cell = run.material, run.cell
    r = _scale(run)
    tilt = np.asarray(run.tilt, dtype=float)
    u = _dc_potential(run)
    eps = _link_permittivity(material, tilt[:, :2])[:, 0]
    f = material.flexo / EPS0
    t0, t1 = tilt[:, 0], tilt[:, 1]
    flux = eps * (u[:, 0] - u[:, 1]) + 0.25 * f * (np.sin(2 * t0) + np.sin(2 * t1)) * (t0 - t1)
    held = sum(ion.charge * (ion.surface[0] - ion.surface[1]) for ion in cell.ions)
    node0 = np.zeros(len(run))
    for k, ion in enumerate(cell.ions):
        node0 = node0 + ion.charge * np.asarray(run.ions[k][:, 0], dtype=float)
    return EPS0 * flux / r + 0.5 * cell.thickness * held - r * node0


def layer_capacitance(run: DynamicsResult) -> np.ndarray:
    """Capacitance per area of the ion-free layer at every instant, F/m^2:
    the links in series, 1 / C = r sum_i 1 / (eps0 eps_i+1/2), r = d/N.

    Parameters
    ----------
    run : DynamicsResult

    Returns
    -------
    numpy.ndarray
        M values, F/m^2.
    """
    eps = _link_permittivity(run.material, np.asarray(run.tilt, dtype=float))
    return 1.0 / np.sum(_scale(run) / (EPS0 * eps), axis=-1)


def cell_voltage(run: DynamicsResult) -> np.ndarray:
    """DC voltage across the cell at every instant, U_0 - U_{N-1}, V (the
    electrode's potential on open-circuit instants)."""
    u = _dc_potential(run)
    return u[:, 0] - u[:, -1]


def conductivity(cell: Cell) -> float:
    """Ohmic conductivity of the ions at their mean densities,
    sigma_cond = sum_k abs(z_k) mu_k c_k, S/m."""
    return float(sum(abs(i.charge) * i.mobility * i.density for i in cell.ions
                     if i.density > 0.0))


def ohmic_time_constant(material: Material, cell: Cell) -> float:
    """Decay time of a held voltage through the ions' conductivity,
    C / (sigma_cond / d) = eps0 eps_zz / sigma_cond, s (eps_zz of the
    undeformed director at the bottom plate; inf without ions)."""
    sigma = conductivity(cell)
    theta = float(cell.easy_tilt[0])
    eps = material.eps_perp + material.eps_delta * np.cos(theta) ** 2
    return float(EPS0 * eps / sigma) if sigma > 0.0 else float("inf")


def ohmic_holding_ratio(tau: float, hold: float, definition: str = "area") -> float:
    """Holding ratio of V0 exp(-t/tau) over a hold of `hold` seconds:
    area tau/hold (1 - exp(-hold/tau)), or rms sqrt(tau/(2 hold)
    (1 - exp(-2 hold/tau)))."""
    _definition(definition)
    if not np.isfinite(tau):
        return 1.0
    if definition == "area":
        return float(tau / hold * -np.expm1(-hold / tau))
    return float(np.sqrt(tau / (2.0 * hold) * -np.expm1(-2.0 * hold / tau)))


def _definition(definition: str) -> str:
    if definition not in DEFINITIONS:
        raise ValueError(f"definition must be one of {', '.join(DEFINITIONS)}, got "
                         f"{definition!r}")
    return definition


def _check_run(run: Any) -> DynamicsResult:
    checks.instance(run, DynamicsResult, "run")
    if run.material is None or run.cell is None:
        raise ValueError("run must carry its material and cell")
    if run.reached < len(run):
        raise ValueError(f"run stopped at instant {run.reached} of {len(run)} "
                         f"({run.status}); measure a complete run")
    return run


def _pyplot():
    import matplotlib
    if matplotlib.get_backend().lower() not in ("agg", "module://matplotlib_inline.backend_inline"):
        import os
        if not os.environ.get("DISPLAY"):
            matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def _axes(ax):
    if ax is not None:
        return ax.figure, ax
    plt = _pyplot()
    fig, ax = plt.subplots(figsize=(6.0, 4.0), constrained_layout=True)
    return fig, ax


# --------------------------------------------------------------------------
# Transient current

def _stalled(run: DynamicsResult) -> np.ndarray:
    """Instants of a run whose solve stopped at the pass limit (run.hit_limit),
    and every instant of a run accepted unconverged: where the measurement may
    read unconverged fields."""
    if run.status == "unconverged" and not run.hit_limit.any():
        return np.arange(len(run))
    return np.flatnonzero(run.hit_limit)


def drive_intervals(run: DynamicsResult) -> tuple:
    """The intervals of a run's drive, as the current of its instants sees them.

    The library holds the drive of instant i over the time from instant i - 1
    to instant i. An interval of the drive is a run of such spans whose level
    is constant, or steps by the same rate (a ramp sampled at instants, as
    triangular_wave() makes), or that are all open-circuit; a static instant
    (instant 0, or one whose time does not advance) belongs to none. Where an
    interval starts, a closed circuit moves the electrode at once to the
    interval's level (its ramp carried back to the start): the ion-free layer
    takes the charge C (V_start - V_before) then, with the ions and the director
    where they were.

    Parameters
    ----------
    run : DynamicsResult

    Returns
    -------
    tuple
        (interval index per instant, -1 at static instants; the voltage each
        instant's interval starts from, V, at its first instant, NaN
        elsewhere). An open-circuit interval starts from the voltage held at
        the instant before it.
    """
    t = np.asarray(run.t, dtype=float)
    m = t.size
    volt = cell_voltage(run)
    drive = run.drive
    opened = (np.asarray(drive.open_flags(), dtype=bool) if drive is not None
              else np.zeros(m, dtype=bool))
    static = np.ones(m, dtype=bool)
    static[1:] = ~(t[1:] > t[:-1])
    # Levels agree within the rounding of the potential's Dirichlet rows.
    tol = 1e-12 * max(1.0, float(np.abs(volt).max()))
    interval = np.full(m, -1)
    start_voltage = np.full(m, np.nan)
    k = -1
    first = -1   # first instant of the present interval
    rate = None  # its rate, V/s (0 for a constant level), once it has two instants
    for i in range(m):
        if static[i]:
            first, rate = -1, None
            continue
        joins = False
        if first >= 0 and opened[i] == opened[i - 1]:
            if opened[i]:
                joins = True
            else:
                dv, dt = volt[i] - volt[i - 1], t[i] - t[i - 1]
                if rate is not None:
                    joins = abs(dv - rate * dt) <= tol
                elif abs(dv) <= tol:
                    joins, rate = True, 0.0
                elif i + 1 < m and not static[i + 1] and not opened[i + 1]:
                    # A ramp shows in two equal steps; one change of level
                    # alone is a jump (a level held over one instant).
                    after = volt[i + 1] - volt[i] - dv / dt * (t[i + 1] - t[i])
                    if abs(after) <= tol:
                        joins, rate = True, dv / dt
        if joins:
            interval[i] = k
            continue
        k += 1
        interval[i] = k
        first, rate = i, None
    # The level each interval starts from: the ramp (or the constant) carried
    # back to the instant before its first; an open circuit keeps the voltage.
    for j in range(k + 1):
        at = np.flatnonzero(interval == j)
        c = int(at[0])
        if opened[c]:
            start_voltage[c] = volt[c - 1]
        elif at.size >= 2:
            slope = (volt[at[1]] - volt[c]) / (t[at[1]] - t[c])
            start_voltage[c] = volt[c] - slope * (t[c] - t[c - 1])
            if abs(start_voltage[c] - volt[c - 1]) <= tol:
                start_voltage[c] = volt[c - 1]
        else:
            start_voltage[c] = volt[c]
    return interval, start_voltage


@dataclasses.dataclass(repr=False)
class TransientCurrent:
    """External current density of a run, from the bottom electrode's charge.

    Every instant's current is read on its own interval of the drive (see
    drive_intervals()): one-sided differences at the first and the last
    instant of an interval, so that a change of drive after an instant does
    not enter its current, and the charge the ion-free layer takes at once
    where the drive jumps is kept apart (`step_charge`) instead of being
    spread over the instants on either side.

    Attributes
    ----------
    t : numpy.ndarray
        s.
    voltage : numpy.ndarray
        DC voltage across the cell, V.
    charge : numpy.ndarray
        Free charge per area of the bottom electrode, C/m^2.
    capacitance : numpy.ndarray
        Ion-free layer capacitance per area of each instant's director, F/m^2.
    current : numpy.ndarray
        J = d sigma / dt on the instant's interval, A/m^2 (into the bottom
        electrode from the circuit): capacitive + rest. 0 at static instants
        (equilibria).
    capacitive : numpy.ndarray
        d (C V) / dt, A/m^2: the displacement current of the ion-free layer,
        the director's reorientation included.
    rest : numpy.ndarray
        J - capacitive = d (sigma - C V) / dt, A/m^2: the ions' current (and
        that of the flexoelectric polarisation).
    step_charge : numpy.ndarray
        Charge per area the circuit delivers at once where the drive jumps,
        C (V_start - V_before), C/m^2, at the first instant of the interval
        that starts with the jump; 0 elsewhere.
    interval : numpy.ndarray
        Drive interval of each instant (from 0), -1 at static instants.
    stalled : numpy.ndarray
        Instants whose solve stopped at the pass limit (run.hit_limit; every
        instant of a run accepted unconverged): the current there may come
        from unconverged fields. Empty when every solve converged.
    run : DynamicsResult
    """

    t: np.ndarray
    voltage: np.ndarray
    charge: np.ndarray
    capacitance: np.ndarray
    current: np.ndarray
    capacitive: np.ndarray
    rest: np.ndarray
    step_charge: Optional[np.ndarray] = None
    interval: Optional[np.ndarray] = None
    stalled: np.ndarray = dataclasses.field(default_factory=lambda: np.zeros(0, dtype=int))
    run: Optional[DynamicsResult] = None

    def __repr__(self) -> str:
        stalled = f", {self.stalled.size} instants stalled" if self.stalled.size else ""
        return (f"TransientCurrent({self.t.size} instants, t = {self.t[0]:.4g} … "
                f"{self.t[-1]:.4g} s, |J| <= {np.nanmax(np.abs(self.current)):.4g} A/m^2"
                f"{stalled})")

    @property
    def converged(self) -> bool:
        """Whether every solve of the run converged (no instant stalled)."""
        return self.stalled.size == 0

    def separated_charge(self, start: int = 0, stop: int = -1) -> float:
        """Charge per area that flowed beyond the capacitive part between
        instants `start` and `stop`, C/m^2: (sigma - C V) at stop less at
        start, read from the charges themselves (no integration error)."""
        beyond = self.charge - self.capacitance * self.voltage
        return float(beyond[stop] - beyond[start])

    def transit_time(self, start: int = 0) -> float:
        """Time after instant `start` at which the ions' current arrives, s:
        the fastest fall of ``|rest|`` within the largest fall of ``|rest|`` over the
        interval of the drive that follows `start` (to its last instant).

        A sheet of ions arriving at the far electrode takes its whole share
        of the current with it, near d^2/(mu V) where diffusion and
        screening are small; the fastest species, which carries the largest
        share, gives the largest fall. At a reversal the layer an electrode
        held is released first: its current rises at once and decays within
        a fraction of the transit to the drift of the sheet, a fall of the
        layer's excess over that drift only, and the sheet's current rises
        again before it arrives. The falls are the runs of ``|rest|`` from a
        maximum to the next minimum (rises below 1 % of the largest ``|rest|``
        do not end one), so the release's decay is one of its own and not
        the arrival, whether `start` is the reversal or an instant after it.
        ``|rest|`` makes the answer the same for either polarity of the drive.
        The fastest fall is placed between the instants by the parabola
        through the fall at the fastest instant and its two neighbours.

        Parameters
        ----------
        start : int
            Instant the time is measured from: the instant that closes the
            interval before a change of drive, or one inside the interval.

        Returns
        -------
        float
            s after t[start].
        """
        m = self.t.size
        start = checks.number(start, "start", "", low=0, high=m - 2)
        if start != int(start):
            raise ValueError(f"start must be an instant index, got {start!r}")
        start = int(start)
        interval = self.interval if self.interval is not None else np.zeros(m, dtype=int)
        stop = start + 1
        while stop + 1 < m and interval[stop + 1] == interval[start + 1]:
            stop += 1
        t = self.t[start:stop + 1]
        a = np.abs(self.rest[start:stop + 1])
        if t.size < 3:
            return float(t[-1] - t[0])
        fall = -np.gradient(a, t)
        top, bottom = _largest_fall(a, 0.01 * float(a.max()))
        k = top + int(np.argmax(fall[top:bottom + 1]))
        if top < k < bottom:
            # Between the instants: the vertex of the parabola through the
            # fall at k - 1, k, k + 1 (at most half a spacing from t[k]).
            x, y = t[k - 1:k + 2] - t[k], fall[k - 1:k + 2]
            c2, c1, _ = np.polyfit(x, y, 2)
            if c2 < 0.0:
                return float(t[k] - t[0] + np.clip(-c1 / (2.0 * c2), x[0] / 2, x[2] / 2))
        return float(t[k] - t[0])

    def plot(self, against: str = "time", ax: Any = None, title: Optional[str] = None) -> Any:
        """The current (total, capacitive, rest) against time or voltage.

        Parameters
        ----------
        against : {"time", "voltage"}
        ax : matplotlib Axes, optional
        title : str, optional

        Returns
        -------
        matplotlib.figure.Figure
        """
        if against not in ("time", "voltage"):
            raise ValueError(f"against must be 'time' or 'voltage', got {against!r}")
        fig, ax = _axes(ax)
        x = self.t * 1e3 if against == "time" else self.voltage
        ax.plot(x, self.current * 1e3, label="total J", color="k")
        ax.plot(x, self.capacitive * 1e3, label="capacitive", color="C0", ls="--")
        ax.plot(x, self.rest * 1e3, label="ions (rest)", color="C3")
        ax.set_xlabel("t (ms)" if against == "time" else "V (V)")
        ax.set_ylabel("J (mA/m²)")
        ax.axhline(0.0, color="0.7", lw=0.5)
        ax.legend(frameon=False)
        if title:
            ax.set_title(title)
        return fig


def _largest_fall(a: np.ndarray, margin: float) -> tuple:
    """(top, bottom) indices of the largest fall of `a` from a maximum to the
    following minimum; a rise of no more than `margin` does not end a fall."""
    best = (0, a.size - 1)
    drop = -np.inf
    top, low, falling = 0, 0, False
    for i in range(1, a.size):
        if not falling:
            if a[i] >= a[top]:
                top = i
            elif a[top] - a[i] > margin:
                falling, low = True, i
        else:
            if a[i] <= a[low]:
                low = i
            elif a[i] - a[low] > margin:
                if a[top] - a[low] > drop:
                    best, drop = (top, low), a[top] - a[low]
                falling, top = False, i
    if falling and a[top] - a[low] > drop:
        best = (top, low)
    elif not falling and drop == -np.inf:
        best = (top, a.size - 1)
    return best


def _derivative(x: np.ndarray, y: np.ndarray) -> np.ndarray:
    # Second-order differences, one-sided at both ends; two points: the slope.
    if x.size >= 3:
        return np.gradient(y, x, edge_order=2)
    return np.full(x.size, (y[-1] - y[0]) / (x[-1] - x[0]))


def transient_current(run: DynamicsResult) -> TransientCurrent:
    """The external current density of a run (J = d sigma / dt), split into
    the capacitive part d(C V)/dt and the rest.

    Parameters
    ----------
    run : DynamicsResult
        A complete run with its material and cell; its instants sample the
        current. Derivatives are second-order differences on the instants of
        each interval of the drive (drive_intervals()) and on the state the
        interval starts from, the instant before it with the charge the
        layer takes at a jump of the drive added: one-sided at both ends of
        an interval, so the first and the last instant of an interval are
        read on their own side of a change of drive.

    Returns
    -------
    TransientCurrent
        Currents in A/m^2.
    """
    run = _check_run(run)
    t = np.asarray(run.t, dtype=float)
    if t.size < 2 or not (t[1:] > t[:-1]).any():
        raise ValueError("run needs at least one instant that advances in time")
    sigma = electrode_charge(run)
    cap = layer_capacitance(run)
    volt = cell_voltage(run)
    interval, start_voltage = drive_intervals(run)
    beyond = sigma - cap * volt
    current = np.zeros(t.size)
    capacitive = np.zeros(t.size)
    rest = np.zeros(t.size)
    step_charge = np.zeros(t.size)
    for j in range(int(interval.max()) + 1):
        at = np.flatnonzero(interval == j)
        c = int(at[0])
        span = np.concatenate([[c - 1], at])
        x = t[span]
        # At the interval's start: ions and director as at instant c - 1, the
        # electrode at the interval's starting voltage.
        held = cap[span] * volt[span]
        held[0] = cap[c - 1] * start_voltage[c]
        step_charge[c] = held[0] - cap[c - 1] * volt[c - 1]
        capacitive[at] = _derivative(x, held)[1:]
        rest[at] = _derivative(x, beyond[span])[1:]
        current[at] = capacitive[at] + rest[at]
    return TransientCurrent(t=t, voltage=volt, charge=sigma, capacitance=cap, current=current,
                            capacitive=capacitive, rest=rest, step_charge=step_charge,
                            interval=interval, stalled=_stalled(run), run=run)


def triangular_wave(amplitude: float, frequency: float, periods: float = 1.0,
                    points: int = 400) -> Drive:
    """A DC triangular wave 0 -> +amplitude -> -amplitude -> 0 per period.

    Parameters
    ----------
    amplitude : float
        Peak voltage, V.
    frequency : float
        Hz (> 0).
    periods : float
        How many periods (> 0).
    points : int
        Instants per period (>= 8); instant 0 is a static solve at 0 V.

    Returns
    -------
    Drive
        DC instants; the corners of the wave are instants, so that every
        ramp is one interval of the drive.
    """
    amplitude = checks.voltage(amplitude, "amplitude")
    frequency = checks.number(frequency, "frequency", "Hz", low=0.0, low_open=True)
    periods = checks.number(periods, "periods", "", low=0.0, low_open=True)
    points = int(checks.number(points, "points", "", low=8))
    period = 1.0 / frequency
    # A multiple of 4 instants per period puts the corners on instants.
    per = 4 * max(points // 4, 2)
    count = max(int(round(per * periods)), 4)
    phase = np.arange(count + 1) / per
    t = phase * period
    x = phase % 1.0
    v = amplitude * np.where(x < 0.25, 4 * x, np.where(x < 0.75, 2 - 4 * x, 4 * x - 4))
    return Drive(times=t, voltages=v, ac=False)


# --------------------------------------------------------------------------
# Voltage holding ratio

@dataclasses.dataclass(repr=False)
class HoldingRatio:
    """Voltage holding ratio of a pixel over several frames.

    Attributes
    ----------
    ratio : numpy.ndarray
        Per frame, the held voltage over the hold divided by V0 (polarity
        taken out), as `definition` says: "area" = the time average of V
        over the hold / V0 (ratio of areas), "rms" = the rms of V over the
        hold / V0.
    definition : str
    v0 : float
        Charging voltage, V.
    frame, charge_time : float
        s; the hold of each frame is frame - charge_time.
    t, voltage : numpy.ndarray
        Every instant of the run (s) and the voltage across the cell (V).
    frame_of : numpy.ndarray
        Frame index of each instant in a hold (-1 elsewhere).
    stalled : numpy.ndarray
        Instants whose solve stopped at the pass limit (see
        TransientCurrent); empty when every solve converged.
    run : DynamicsResult
    """

    ratio: np.ndarray
    definition: str
    v0: float
    frame: float
    charge_time: float
    t: np.ndarray
    voltage: np.ndarray
    frame_of: np.ndarray
    stalled: np.ndarray = dataclasses.field(default_factory=lambda: np.zeros(0, dtype=int))
    run: Optional[DynamicsResult] = None

    def __repr__(self) -> str:
        listed = ", ".join(f"{100 * r:.3f} %" for r in self.ratio)
        stalled = f", {self.stalled.size} instants stalled" if self.stalled.size else ""
        return (f"HoldingRatio({self.definition}, V0 = {self.v0:.4g} V, frame "
                f"{self.frame * 1e3:.4g} ms: {listed}{stalled})")

    @property
    def converged(self) -> bool:
        """Whether every solve of the run converged (no instant stalled)."""
        return self.stalled.size == 0

    @property
    def last(self) -> float:
        """The ratio of the last frame (the cell's steady alternating state)."""
        return float(self.ratio[-1])

    def plot(self, ax: Any = None, title: Optional[str] = None) -> Any:
        """The voltage across the cell over the frames.

        Returns
        -------
        matplotlib.figure.Figure
        """
        fig, ax = _axes(ax)
        ax.plot(self.t * 1e3, self.voltage, color="k")
        ax.set_xlabel("t (ms)")
        ax.set_ylabel("V (V)")
        ax.axhline(0.0, color="0.7", lw=0.5)
        ax.set_title(title or f"VHR ({self.definition}) last frame {100 * self.last:.2f} %")
        return fig


def holding_drive(v0: float, frame: float = FRAME, charge_time: float = 64e-6,
                  frames: int = 2, points: int = 100) -> tuple:
    """The drive of a holding-ratio measurement and the frame of each instant.

    Frame k (from 0) charges the pixel to (-1)^k v0 through DC instants for
    `charge_time`, then leaves it open-circuit for the rest of the frame,
    reported at `points` instants.

    Returns
    -------
    tuple
        (Drive, frame index per instant in a hold with the instant that ends
        the charging included, -1 elsewhere).
    """
    v0 = checks.voltage(v0, "v0")
    frame = checks.number(frame, "frame", "s", low=0.0, low_open=True)
    charge_time = checks.number(charge_time, "charge_time", "s", low=0.0, low_open=True,
                                high=0.5 * frame)
    frames = int(checks.number(frames, "frames", "", low=1))
    points = int(checks.number(points, "points", "", low=2))
    times, volts, open_, which = [0.0], [0.0], [False], [-1]
    for k in range(frames):
        start = k * frame
        level = v0 if k % 2 == 0 else -v0
        for share in (0.5, 1.0):
            times.append(start + share * charge_time)
            volts.append(level)
            open_.append(False)
            which.append(k if share == 1.0 else -1)
        hold = frame - charge_time
        for j in range(1, points + 1):
            times.append(start + charge_time + hold * j / points)
            volts.append(0.0)
            open_.append(True)
            which.append(k)
    drive = Drive(times=np.array(times), voltages=np.array(volts), ac=False,
                  open_circuit=np.array(open_))
    return drive, np.array(which)


def voltage_holding_ratio(material: Material, cell: Cell, v0: float = 5.0,
                          frame: float = FRAME, charge_time: float = 64e-6, frames: int = 2,
                          points: int = 100, definition: str = "area",
                          solver: Optional[Solver] = None, progress: Any = None
                          ) -> HoldingRatio:
    """Voltage holding ratio: charge to +-V0, hold open-circuit, frame after frame.

    Parameters
    ----------
    material, cell : Material, Cell
    v0 : float
        Charging voltage, V; the polarity alternates from frame to frame.
    frame : float
        Frame time, s (default 16.7 ms, 60 Hz).
    charge_time : float
        Time the pixel is connected at the start of each frame, s (DC).
    frames : int
        Frames measured (>= 1).
    points : int
        Instants reported per hold (the integral over the hold is the
        trapezoid rule on them).
    definition : {"area", "rms"}
        "area": VHR = (1/T_hold) int V dt / V0 over the open-circuit part
        of the frame, the ratio of the areas under the held and the ideal
        voltage; "rms": VHR = sqrt((1/T_hold) int V^2 dt) / V0.
    solver : Solver, optional
        Default MEASUREMENT_SOLVER (rtol 1e-6).
    progress : optional
        As dynamics().

    Returns
    -------
    HoldingRatio
        Per frame, dimensionless (1 = the voltage held perfectly).

    Notes
    -----
    Without ions the charge is held exactly and the voltage follows
    sigma / C(theta) as the director turns: a holding ratio below 1 from the
    director alone above its threshold.
    """
    _definition(definition)
    drive, which = holding_drive(v0, frame, charge_time, frames, points)
    solver = MEASUREMENT_SOLVER if solver is None else solver
    run = dynamics(material, cell, drive, solver=solver, progress=progress)
    _check_run(run)
    t = np.asarray(run.t, dtype=float)
    volt = cell_voltage(run)
    ratio = np.zeros(int(frames))
    for k in range(int(frames)):
        at = which == k
        held = volt[at] * (1.0 if k % 2 == 0 else -1.0)
        span = t[at][-1] - t[at][0]
        if definition == "area":
            ratio[k] = trapezoid(held, t[at]) / span / v0
        else:
            ratio[k] = np.sqrt(trapezoid(held * held, t[at]) / span) / v0
    return HoldingRatio(ratio=ratio, definition=definition, v0=float(v0), frame=float(frame),
                        charge_time=float(charge_time), t=t, voltage=volt, frame_of=which,
                        stalled=_stalled(run), run=run)


# --------------------------------------------------------------------------
# Residual DC

@dataclasses.dataclass(repr=False)
class ResidualDC:
    """Voltage that builds up on an open cell after a DC stress.

    Attributes
    ----------
    t : numpy.ndarray
        Time since the circuit was opened, s.
    voltage : numpy.ndarray
        RDC(t), V.
    peak : float
        The value of largest magnitude of RDC(t), V (signed).
    peak_time : float
        When it is reached, s after opening.
    stalled : numpy.ndarray
        Instants of the run (stress included) whose solve stopped at the
        pass limit (see TransientCurrent); empty when every solve converged.
    run : DynamicsResult
    """

    t: np.ndarray
    voltage: np.ndarray
    peak: float
    peak_time: float
    stalled: np.ndarray = dataclasses.field(default_factory=lambda: np.zeros(0, dtype=int))
    run: Optional[DynamicsResult] = None

    def __repr__(self) -> str:
        stalled = f", {self.stalled.size} instants stalled" if self.stalled.size else ""
        return (f"ResidualDC(peak {self.peak * 1e3:.4g} mV at {self.peak_time:.4g} s after "
                f"opening, {self.t.size} instants{stalled})")

    @property
    def converged(self) -> bool:
        """Whether every solve of the run converged (no instant stalled)."""
        return self.stalled.size == 0

    def plot(self, ax: Any = None, title: Optional[str] = None, label: Optional[str] = None
             ) -> Any:
        """RDC(t) on a logarithmic time axis.

        Returns
        -------
        matplotlib.figure.Figure
        """
        fig, ax = _axes(ax)
        ax.semilogx(self.t, self.voltage * 1e3, label=label)
        ax.set_xlabel("time after opening (s)")
        ax.set_ylabel("residual DC (mV)")
        ax.axhline(0.0, color="0.7", lw=0.5)
        if title:
            ax.set_title(title)
        return fig


def residual_dc_drive(ac_voltage: float, offset: float, stress: float, short: float = 1e-3,
                      record: float = 1.0, points: int = 60) -> tuple:
    """The drive of a residual-DC measurement and the index of the first
    open-circuit instant.

    AC (rms) `ac_voltage` with the DC `offset` for `stress` seconds, both
    electrodes at 0 V DC for `short` seconds, then open-circuit for `record`
    seconds, reported at `points` instants spaced evenly in log time from
    record/1e4.

    Returns
    -------
    tuple
        (Drive, index of the instant at which the circuit is opened, i.e.
        the end of the short).
    """
    ac_voltage = checks.voltage(ac_voltage, "ac_voltage")
    offset = checks.voltage(offset, "offset")
    stress = checks.number(stress, "stress", "s", low=0.0, low_open=True)
    short = checks.number(short, "short", "s", low=0.0, low_open=True)
    record = checks.number(record, "record", "s", low=0.0, low_open=True)
    points = int(checks.number(points, "points", "", low=2))
    stress_t = stress * np.geomspace(1e-3, 1.0, 12)
    short_t = stress + short * np.array([0.5, 1.0])
    open_t = stress + short + np.geomspace(record * 1e-4, record, points)
    times = np.concatenate([[0.0], stress_t, short_t, open_t])
    m = times.size
    k_short, k_open = 1 + stress_t.size, 1 + stress_t.size + short_t.size
    volts = np.zeros(m)
    volts[1:k_short] = ac_voltage
    ac = np.zeros(m, dtype=bool)
    ac[:k_short] = True
    offsets = np.zeros(m)
    offsets[1:k_short] = offset
    open_ = np.zeros(m, dtype=bool)
    open_[k_open:] = True
    drive = Drive(times=times, voltages=volts, ac=ac, dc_offset=offsets, open_circuit=open_)
    return drive, k_open - 1


def residual_dc(material: Material, cell: Cell, ac_voltage: float = 3.0, offset: float = 1.0,
                stress: float = 1.0, short: float = 1e-3, record: float = 1.0,
                points: int = 60, solver: Optional[Solver] = None, progress: Any = None
                ) -> ResidualDC:
    """Residual DC: stress with AC plus a DC offset, short briefly, open, and
    record the voltage the separated ions build up.

    Parameters
    ----------
    material, cell : Material, Cell
    ac_voltage : float
        AC (rms) voltage of the stress, V.
    offset : float
        DC offset of the stress, V.
    stress : float
        Stress time, s.
    short : float
        Time both electrodes are held at 0 V DC after the stress, s.
    record : float
        Time the open cell is followed, s.
    points : int
        Instants of the record (log-spaced).
    solver : Solver, optional
        Default MEASUREMENT_SOLVER (rtol 1e-6).
    progress : optional
        As dynamics().

    Returns
    -------
    ResidualDC
        RDC(t) in V from the opening, and its peak.
    """
    drive, opened = residual_dc_drive(ac_voltage, offset, stress, short, record, points)
    solver = MEASUREMENT_SOLVER if solver is None else solver
    run = _check_run(dynamics(material, cell, drive, solver=solver, progress=progress))
    t = np.asarray(run.t, dtype=float)[opened:] - float(run.t[opened])
    volt = cell_voltage(run)[opened:]
    k = int(np.argmax(np.abs(volt)))
    return ResidualDC(t=t, voltage=volt, peak=float(volt[k]), peak_time=float(t[k]),
                      stalled=_stalled(run), run=run)


def holding_sweep(material: Material, cell: Cell, densities: Sequence[float],
                  **options: Any) -> np.ndarray:
    """The holding ratio of the last frame with every ion species' density
    scaled to each of `densities` relative to the cell's (dimensionless
    factors), as an array of ratios. Options as voltage_holding_ratio()."""
    out = []
    for factor in densities:
        ions = tuple(dataclasses.replace(i, density=i.density * float(factor))
                     for i in cell.ions)
        out.append(voltage_holding_ratio(material, dataclasses.replace(cell, ions=ions),
                                         **options).last)
    return np.array(out)
