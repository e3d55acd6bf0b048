"""Material and cell constants from measured curves: a least-squares fit of
the numerical cell model to C-V, V-T and switching data.

The fitted constants are any of::

    k11, k22, k33      elastic constants, N
    eps_perp           relative permittivity perpendicular to the director
    eps_delta          dielectric anisotropy eps_parallel - eps_perp
    gamma1             rotational viscosity alpha3 - alpha2, Pa s: the six
                       Leslie viscosities are scaled together, which keeps
                       the Miesowicz viscosities positive
    delta_n or n_e     birefringence n_e - n_o (n_o held), or n_e itself
    pretilt            easy-axis tilt out of the field-free alignment at both
                       plates (out of the plane for a planar cell, off the
                       normal for a homeotropic one), rad
    anchoring          tilt anchoring strength at both plates, J/m^2, fitted
                       as log10 (it spans decades)
    thickness          cell gap, m

to one or several curves at once (CVData, VTData, TransientData), each with
its measurement noise. scipy.optimize.least_squares minimises the sum of the
squared residuals in units of that noise, inside bounds that keep every
constant admissible: elastic constants, eps_perp, eps_parallel, gamma1,
n_e and the thickness positive, the sign of the dielectric anisotropy and of
the birefringence kept, the pretilt between 0.05 deg and 45 deg.

Each curve is computed as the package computes it: the equilibria of all
equilibrium curves at the union of their voltages, each ramped from the one
at the voltage before (continuation along the voltage axis), and one
dynamics run per transient. The Jacobian is formed by forward differences,
its columns in parallel over norvane.sweep; the equilibria of a column start
from the profiles of the unperturbed curve at the same voltage (one static
solve each), and fall back to the ramp where such a solve does not
converge.

At the optimum the Jacobian is formed again by central differences; with
the residual variance s^2 = chi^2 / (m - n) the covariance of the constants
is s^2 (J^T J)^-1, mapped from the internal coordinates to the constants.
"""

import dataclasses
import math
import os
import time
import types
import warnings

import numpy as np
from scipy import optimize, stats

from .capacitance import capacitance
from .cell import Cell
from .drive import Drive
from .material import Material
from .optics import Optics, transition_time, transmission
from .paths import equilibrium
from .results import ConvergenceWarning
from .sweep import sweep
from .transient import dynamics

PARAMETERS = ("k11", "k22", "k33", "eps_perp", "eps_delta", "gamma1", "delta_n", "n_e",
              "pretilt", "anchoring", "thickness")

UNITS = {"k11": "N", "k22": "N", "k33": "N", "eps_perp": "", "eps_delta": "", "gamma1": "Pa s",
         "delta_n": "", "n_e": "", "pretilt": "rad", "anchoring": "J/m^2", "thickness": "m"}

# Relative standard uncertainty above which a constant counts as poorly
# determined by the curves.
POOR = 0.1
# Correlation beyond which two constants cannot be told apart by the curves.
CORRELATED = 0.99
# Probability of the chi-square bound above which the residuals are taken to
# be far above the stated noise: the model does not describe the curves.
MISFIT_LEVEL = 0.999

# Forward-difference step of the Jacobian in the internal coordinates (each of
# order 1), and the central-difference step at the optimum.
FORWARD_STEP = 1e-4
CENTRAL_STEP = 1e-3

PRETILT_BOUNDS = (math.radians(0.05), math.radians(45.0))


class FitWarning(UserWarning):
    """A fit whose result needs care: a constant the curves do not determine,
    residuals far above the stated noise, or a model curve that did not
    converge."""


def _array(values, name, unit):
    array = np.array(values, dtype=float).ravel()
    if array.size < 1:
        raise ValueError(f"{name} must hold at least 1 value{unit}, got none")
    bad = ~np.isfinite(array)
    if bad.any():
        i = int(np.flatnonzero(bad)[0])
        raise ValueError(f"{name} must hold finite values{unit}, got {array[i]!r} at index {i}")
    return array


def _positive(value, name, unit):
    try:
        v = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a finite number > 0{unit}, got {value!r}") from None
    if not (math.isfinite(v) and v > 0.0):
        raise ValueError(f"{name} must be a finite number > 0{unit}, got {value!r}")
    return v


# --------------------------------------------------------------------------
# Measured curves.

@dataclasses.dataclass(frozen=True)
class CVData:
    """A measured capacitance-voltage curve; checked when constructed.

    Parameters
    ----------
    voltages : array_like
        The AC voltages across the cell, V (rms).
    capacitance : array_like, optional
        One value per voltage, F/m^2, or F when `area` is given; > 0. None
        makes a template for synthetic().
    area : float, optional
        Electrode area, m^2 (None: the capacitance is per area).
    noise : float
        Relative standard deviation of one capacitance value (> 0).
    label : str
        Name in reports and plots.
    """

    voltages: np.ndarray
    capacitance: np.ndarray = None
    area: float = None
    noise: float = 1e-3
    label: str = "C-V"
    template: bool = dataclasses.field(default=False, init=False, repr=False)

    def __post_init__(self):
        v = _array(self.voltages, "CVData.voltages", " (V)")
        # Without values the curve is a template for synthetic().
        c = np.ones(v.size) if self.capacitance is None else \
            _array(self.capacitance, "CVData.capacitance", " (F or F/m^2)")
        if c.size != v.size:
            raise ValueError(f"CVData.capacitance must hold one value per voltage ({v.size}), "
                             f"got {c.size}")
        if (c <= 0.0).any():
            i = int(np.flatnonzero(c <= 0.0)[0])
            raise ValueError(f"CVData.capacitance must be > 0 (F or F/m^2), got {c[i]!r} at "
                             f"index {i}")
        object.__setattr__(self, "template", self.capacitance is None)
        object.__setattr__(self, "voltages", v)
        object.__setattr__(self, "capacitance", c)
        if self.area is not None:
            object.__setattr__(self, "area", _positive(self.area, "CVData.area", " (m^2)"))
        object.__setattr__(self, "noise", _positive(self.noise, "CVData.noise",
                                                    " (relative standard deviation)"))

    @property
    def observed(self):
        return self.capacitance

    @property
    def sigma(self):
        return self.noise * np.abs(self.capacitance)


@dataclasses.dataclass(frozen=True)
class VTData:
    """A measured voltage-transmission curve; checked when constructed.

    Parameters
    ----------
    voltages : array_like
        V (rms).
    transmission : array_like, optional
        One value per voltage: the fraction of the light leaving the
        polariser that passes the analyser. None makes a template for
        synthetic().
    optics : Optics
        The measurement: wavelength, polariser and analyser angles.
    noise : float
        Standard deviation of one transmission value (> 0).
    label : str
        Name in reports and plots.
    """

    voltages: np.ndarray
    transmission: np.ndarray = None
    optics: Optics = Optics()
    noise: float = 0.005
    label: str = "V-T"
    template: bool = dataclasses.field(default=False, init=False, repr=False)

    def __post_init__(self):
        v = _array(self.voltages, "VTData.voltages", " (V)")
        t = np.zeros(v.size) if self.transmission is None else \
            _array(self.transmission, "VTData.transmission", "")
        if t.size != v.size:
            raise ValueError(f"VTData.transmission must hold one value per voltage ({v.size}), "
                             f"got {t.size}")
        if not isinstance(self.optics, Optics):
            raise ValueError(f"VTData.optics must be a norvane.Optics, got "
                             f"{type(self.optics).__name__}")
        object.__setattr__(self, "template", self.transmission is None)
        object.__setattr__(self, "voltages", v)
        object.__setattr__(self, "transmission", t)
        object.__setattr__(self, "noise", _positive(self.noise, "VTData.noise",
                                                    " (standard deviation of T)"))

    @property
    def observed(self):
        return self.transmission

    @property
    def sigma(self):
        return np.full(self.transmission.size, self.noise)


@dataclasses.dataclass(frozen=True)
class TransientData:
    """A measured switching or relaxation transient; checked when constructed.

    Parameters
    ----------
    drive : Drive
        The applied drive; for a whole curve its times are the sampling
        instants. A drive whose first voltage is not 0 starts from the
        equilibrium at that voltage (a relaxation from a held state).
    transmission : array_like, optional
        The whole curve: the transmission at each instant of drive.times.
    durations : sequence, optional
        Instead: the 10-90 % time (s) of the transmission change after each
        change of the drive voltage, in order (None for one not measured).
    optics : Optics
        The optics of the measurement.
    noise : float
        Standard deviation of one transmission value (> 0).
    time_noise : float
        Relative standard deviation of one duration (> 0).
    label : str
        Name in reports and plots.
    """

    drive: Drive
    transmission: np.ndarray = None
    durations: tuple = None
    optics: Optics = Optics()
    noise: float = 0.005
    time_noise: float = 0.01
    label: str = "transient"

    def __post_init__(self):
        if not isinstance(self.drive, Drive):
            raise ValueError(f"TransientData.drive must be a norvane.Drive, got "
                             f"{type(self.drive).__name__}")
        if not isinstance(self.optics, Optics):
            raise ValueError(f"TransientData.optics must be a norvane.Optics, got "
                             f"{type(self.optics).__name__}")
        times, voltages = self.drive.arrays()[:2]
        if (self.transmission is None) == (self.durations is None):
            raise ValueError("TransientData needs either transmission (the whole curve) or "
                             "durations (10-90 % times), not both or neither")
        if self.transmission is not None:
            t = _array(self.transmission, "TransientData.transmission", "")
            if t.size != times.size:
                raise ValueError(f"TransientData.transmission must hold one value per instant "
                                 f"of the drive ({times.size}), got {t.size}")
            object.__setattr__(self, "transmission", t)
        else:
            changes = np.flatnonzero(np.diff(voltages) != 0.0).size
            d = tuple(None if x is None else float(x) for x in self.durations)
            if len(d) != changes:
                raise ValueError(f"TransientData.durations must hold one entry per change of "
                                 f"the drive voltage ({changes}), got {len(d)}")
            for k, x in enumerate(d):
                if x is not None and not (math.isfinite(x) and x > 0.0):
                    raise ValueError(f"TransientData.durations must be > 0 (s) or None, got "
                                     f"{x!r} at index {k}")
            if all(x is None for x in d):
                raise ValueError("TransientData.durations holds no measured duration")
            object.__setattr__(self, "durations", d)
        object.__setattr__(self, "noise", _positive(self.noise, "TransientData.noise",
                                                    " (standard deviation of T)"))
        object.__setattr__(self, "time_noise", _positive(
            self.time_noise, "TransientData.time_noise", " (relative standard deviation)"))

    def _measured(self):
        return [k for k, x in enumerate(self.durations) if x is not None]

    @property
    def observed(self):
        if self.transmission is not None:
            return self.transmission
        return np.array([self.durations[k] for k in self._measured()])

    @property
    def sigma(self):
        if self.transmission is not None:
            return np.full(self.transmission.size, self.noise)
        return self.time_noise * self.observed

    @property
    def abscissa(self):
        times, voltages = self.drive.arrays()[:2]
        if self.transmission is not None:
            return times
        changes = np.flatnonzero(np.diff(voltages) != 0.0)
        return voltages[changes + 1][self._measured()]


def _equilibrium_data(data):
    return [d for d in data if isinstance(d, (CVData, VTData))]


# --------------------------------------------------------------------------
# The fitted constants and their internal coordinates.

def _planar(cell):
    return float(np.mean(cell.easy_tilt)) > 0.25 * math.pi


def _pretilt_reference(cell):
    """What the pretilt of `cell` is measured from (its kind's reference)."""
    return "plates" if _planar(cell) else "cell normal"


def _read(name, material, cell):
    """The current value of constant `name`."""
    if name in ("k11", "k22", "k33", "eps_perp", "eps_delta", "n_e"):
        return float(getattr(material, name))
    if name == "gamma1":
        return float(material.gamma1)
    if name == "delta_n":
        return float(material.delta_n)
    if name == "pretilt":
        tilt = float(np.mean(cell.easy_tilt))
        return 0.5 * math.pi - tilt if _planar(cell) else tilt
    if name == "anchoring":
        return float(np.mean(cell.anchoring))
    return float(cell.thickness)


def _write(values, material, cell):
    """(material, cell) with the constants of `values` set."""
    m, c = {}, {}
    for name, v in values.items():
        if name in ("k11", "k22", "k33", "eps_perp", "eps_delta", "n_e"):
            m[name] = v
        elif name == "delta_n":
            m["n_e"] = material.n_o + v
        elif name == "gamma1":
            m["alpha"] = tuple(a * v / material.gamma1 for a in material.alpha)
        elif name == "pretilt":
            tilt = 0.5 * math.pi - v if _planar(cell) else v
            c["easy_tilt"] = (tilt, tilt)
        elif name == "anchoring":
            c["anchoring"] = (v, v)
        else:
            c["thickness"] = v
    return (material.replace(**m) if m else material), (cell.replace(**c) if c else cell)


class _Coordinates:
    """Maps the vector u of least_squares (every entry of order 1) to the
    constants: value/start for most, log10 for the anchoring strength, and,
    when eps_perp and eps_delta are both fitted, eps_perp/start and the
    ratio (eps_delta/eps_perp)/(its start), whose box keeps eps_parallel > 0
    and the sign of the anisotropy."""

    def __init__(self, names, material, cell, bounds):
        self.names = tuple(names)
        self.material, self.cell = material, cell
        self.start = {n: _read(n, material, cell) for n in names}
        self.paired = "eps_perp" in names and "eps_delta" in names
        lows, highs, u0 = [], [], []
        for n in self.names:
            lo, hi = self._bounds(n, bounds.get(n))
            u0.append(self._to_u(n, self.start[n]))
            lows.append(lo)
            highs.append(hi)
        self.u0 = np.array(u0)
        self.lower, self.upper = np.array(lows), np.array(highs)

    def _ratio0(self):
        return self.start["eps_delta"] / self.start["eps_perp"]

    def _to_u(self, n, v):
        if n == "anchoring":
            return math.log10(v)
        if n == "eps_delta" and self.paired:
            return 1.0  # the ratio at its start
        return v / self.start[n]

    def _bounds(self, n, given):
        s = self.start[n]
        if given is not None:
            if n == "eps_delta" and self.paired:
                raise ValueError("bounds on eps_delta are not taken when eps_perp is fitted too "
                                 "(the pair is fitted as eps_perp and their ratio)")
            lo, hi = (float(given[0]), float(given[1]))
            if not lo < s < hi:
                raise ValueError(f"bounds[{n!r}] = ({lo!r}, {hi!r}) {UNITS[n]} must hold the "
                                 f"start {s!r}")
            if n == "anchoring":
                if not lo > 0.0:
                    raise ValueError(f"bounds['anchoring'] must be > 0 (J/m^2), got {lo!r}")
                return math.log10(lo), math.log10(hi)
            if n == "pretilt" and hi > 0.25 * math.pi:
                # Past 45 degrees the easy axis is nearer the other reference:
                # the cell changes kind and the pretilt its meaning mid-fit.
                raise ValueError(f"bounds['pretilt'] = ({lo!r}, {hi!r}) rad must stay within "
                                 f"45° (pi/4) of the {_pretilt_reference(self.cell)}, the "
                                 f"reference of this cell's pretilt (a planar cell's from the "
                                 f"plates, a homeotropic one's from the normal)")
            return lo / s, hi / s
        if n == "anchoring":
            return math.log10(s) - 4.0, math.log10(s) + 4.0
        if n == "pretilt":
            return PRETILT_BOUNDS[0] / s, PRETILT_BOUNDS[1] / s
        if n == "eps_delta":
            if self.paired:
                r = self._ratio0()
                # ratio r u: positive anisotropy keeps r u > 0; negative keeps
                # -1 < r u < 0 (eps_parallel > 0).
                return (1e-3, 1e3) if r > 0.0 else (1e-3, (1.0 - 1e-6) / abs(r))
            if s > 0.0:
                return 1e-3, 1e3
            return 1e-3, (1.0 - 1e-6) * self.material.eps_perp / abs(s)
        if n == "delta_n":
            return (1e-3, 10.0) if s > 0.0 else (1e-3, (1.0 - 1e-6) * self.material.n_o / abs(s))
        if n == "n_e":
            n_o = self.material.n_o
            return ((n_o / s) * (1.0 + 1e-6), 3.0) if s > n_o else (1e-3, (n_o / s) * (1 - 1e-6))
        return 1e-2, 1e2

    def values(self, u):
        """The constants at u, as a dict."""
        out = {}
        for n, x in zip(self.names, u):
            if n == "anchoring":
                out[n] = 10.0 ** x
            elif n == "eps_delta" and self.paired:
                continue
            else:
                out[n] = x * self.start[n]
        if self.paired:
            x = u[self.names.index("eps_delta")]
            out["eps_delta"] = x * self._ratio0() * out["eps_perp"]
        return {n: out[n] for n in self.names}

    def model(self, u):
        return _write(self.values(u), self.material, self.cell)

    def gradient(self, u):
        """d(constants)/du, n x n, by central differences of the mapping (no
        solves)."""
        n = len(self.names)
        g = np.zeros((n, n))
        for j in range(n):
            h = 1e-6 * max(1.0, abs(u[j]))
            up, down = u.copy(), u.copy()
            up[j] += h
            down[j] -= h
            a, b = self.values(up), self.values(down)
            g[:, j] = [(a[k] - b[k]) / (2.0 * h) for k in self.names]
        return g


# --------------------------------------------------------------------------
# The model curves.

@dataclasses.dataclass
class _Curves:
    predicted: list        # one array per data set, in the units of its observations
    states: dict           # voltage -> EquilibriumResult
    converged: bool


def _ramp(material, cell, voltages, step):
    states, previous = {}, None
    for v in voltages:
        previous = equilibrium(material, cell, float(v), start=previous, step=step)
        states[float(v)] = previous
    return states


def _warm(material, cell, voltages, base):
    """One static solve per voltage from the profiles of `base` there; None
    if one of them does not converge."""
    states = {}
    for v in voltages:
        b = base[float(v)]
        s = equilibrium(material, cell, float(v), start=b.tilt, twist=b.twist)
        if s.converged is False:
            return None
        states[float(v)] = s
    return states


def _predict(material, cell, data, voltages, step, base=None):
    states = None
    if voltages.size:
        if base is not None:
            states = _warm(material, cell, voltages, base)
        if states is None:
            states = _ramp(material, cell, voltages, step)
    converged = all(s.converged is not False for s in (states or {}).values())
    predicted = []
    for d in data:
        if isinstance(d, CVData):
            c = np.array([capacitance(states[float(v)]) for v in d.voltages])
            predicted.append(c * d.area if d.area is not None else c)
        elif isinstance(d, VTData):
            # All voltages in one Jones product: the profiles stacked.
            stack = types.SimpleNamespace(
                tilt=np.array([states[float(v)].tilt for v in d.voltages]),
                twist=np.array([states[float(v)].twist for v in d.voltages]))
            predicted.append(np.atleast_1d(transmission(stack, d.optics, material=material,
                                                        thickness=cell.thickness)))
        else:
            # A record that starts under a voltage (a relaxation) starts from
            # the equilibrium there, the state the cell was held in.
            v0 = float(d.drive.arrays()[1][0])
            start = equilibrium(material, cell, v0) if v0 != 0.0 else None
            run = dynamics(material, cell, d.drive, start=start)
            converged = converged and not bool(run.hit_limit.any())
            t = transmission(run, d.optics)
            if d.transmission is not None:
                predicted.append(np.asarray(t, dtype=float))
                continue
            changes = np.flatnonzero(np.diff(run.voltages) != 0.0)
            ends = list(run.t[changes[1:]]) + [None]
            durations = [transition_time(run.t, t, run.t[c], e).duration
                         for c, e in zip(changes, ends)]
            # A level never crossed: the change is far slower than measured.
            predicted.append(np.array([durations[k] if math.isfinite(durations[k])
                                       else 10.0 * run.t[-1] for k in d._measured()]))
    return _Curves(predicted, states or {}, converged)


# --------------------------------------------------------------------------
# The result.

@dataclasses.dataclass
class FitResult:
    """The fitted constants and how well the curves determine them.

    Attributes
    ----------
    names : tuple of str
        The fitted constants, in the order of the matrices.
    values, uncertainties : dict
        Constant -> fitted value and its standard uncertainty, SI units
        (UNITS), the uncertainty from s^2 (J^T J)^-1.
    covariance, correlation : ndarray
        n x n.
    residual_variance : float
        s^2 = chi^2 / (m - n), chi^2 the sum of the squared residuals in
        units of the stated noise: about 1 when the model describes the
        curves and the noise is as stated.
    degrees_of_freedom : int
        m - n.
    residuals, model : list of ndarray
        Per data set, model - observed and the model itself at the data's
        abscissae, in the data's units.
    data : list
        The curves fitted.
    poorly_determined : dict
        Constant -> why these curves do not determine it.
    misfit : bool
        The residuals are far above the stated noise: chi^2 beyond its
        99.9 % bound for m - n degrees of freedom.
    notes : list of str
        Every warning, as sentences.
    material, cell, start_material, start_cell : Material, Cell
        The fitted and the starting material and cell.
    success, message
        What least_squares reported.
    evaluations : int
        Model curves computed (each Jacobian column counts one).
    seconds : float
        Wall-clock time of the fit, s.
    """

    names: tuple
    values: dict
    uncertainties: dict
    covariance: np.ndarray
    correlation: np.ndarray
    residual_variance: float
    degrees_of_freedom: int
    residuals: list
    model: list
    data: list
    poorly_determined: dict
    misfit: bool
    notes: list
    material: Material
    cell: Cell
    start_material: Material
    start_cell: Cell
    success: bool
    message: str
    evaluations: int
    seconds: float

    @property
    def chi2(self):
        return self.residual_variance * self.degrees_of_freedom

    def normalized_residuals(self) -> list:
        """Per data set, the residuals in units of the stated noise."""
        return [r / d.sigma for r, d in zip(self.residuals, self.data)]

    def summary(self) -> str:
        """The constants with their uncertainties, one per line, and the notes."""
        lines = []
        for n in self.names:
            v, s = self.values[n], self.uncertainties[n]
            scale, unit = _display(n)
            rel = f"{100.0 * s / abs(v):.2g} %" if v != 0.0 and math.isfinite(s) else "-"
            flag = "  (poorly determined)" if n in self.poorly_determined else ""
            if n == "pretilt":
                unit += f" from the {_pretilt_reference(self.cell)}"
            lines.append(f"{n:>10} = {v * scale:.5g} ± {s * scale:.2g} {unit}  ({rel}){flag}")
        lines.append(f"residual variance {self.residual_variance:.3g} (in units of the stated "
                     f"noise), {self.degrees_of_freedom} degrees of freedom, "
                     f"{self.evaluations} model curves, {self.seconds:.2f} s")
        lines.extend(f"note: {note}" for note in self.notes)
        return "\n".join(lines)

    def _dense_curves(self, points=200):
        """{index of an equilibrium data set: (x, y)} of the fitted model on a
        fine voltage grid over the data's range, for drawing."""
        picked = [k for k, d in enumerate(self.data) if isinstance(d, (CVData, VTData))]
        if not picked:
            return {}
        low = min(float(self.data[k].voltages.min()) for k in picked)
        high = max(float(self.data[k].voltages.max()) for k in picked)
        grid = np.linspace(low, high, points)
        fine = [dataclasses.replace(self.data[k], voltages=grid, **(
            {"capacitance": np.ones(points)} if isinstance(self.data[k], CVData)
            else {"transmission": np.ones(points)})) for k in picked]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ConvergenceWarning)
            curves = _predict(self.material, self.cell, fine, grid, 0.1)
        out = {}
        for k, d, y in zip(picked, fine, curves.predicted):
            x, _, _, m, _ = _axes_of(d, y)
            out[k] = (x, m)
        return out

    def plot(self, path: str = None):
        """Each data set against the fitted curve, with the residuals in units
        of the noise below.

        Parameters
        ----------
        path : str, optional
            Where to save the figure (PNG, or any format matplotlib writes).

        Returns
        -------
        matplotlib.figure.Figure
        """
        from matplotlib.figure import Figure

        dense = self._dense_curves()
        count = len(self.data)
        fig = Figure(figsize=(4.6 * count, 5.2), layout="constrained")
        grid = fig.add_gridspec(2, count, height_ratios=(3, 1))
        for k, (d, model, r) in enumerate(zip(self.data, self.model, self.normalized_residuals())):
            ax = fig.add_subplot(grid[0, k])
            low = fig.add_subplot(grid[1, k], sharex=ax)
            x, xlabel, y, m, ylabel = _axes_of(d, model)
            ax.plot(x, y, "o", ms=3.5, mfc="none", color="tab:blue", label="measured")
            if k in dense:
                ax.plot(*dense[k], "-", color="tab:red", lw=1.4, label="fit")
            else:
                ax.plot(x, m, "-", color="tab:red", lw=1.4, label="fit")
            ax.set_ylabel(ylabel)
            ax.set_title(d.label)
            ax.legend(fontsize="small")
            low.axhline(0.0, color="0.5", lw=0.8)
            low.plot(x, r, ".", color="tab:blue", ms=4)
            low.set_xlabel(xlabel)
            low.set_ylabel("residual / noise")
        fig.suptitle(", ".join(f"{n} = {self.values[n] * _display(n)[0]:.4g}"
                               f" ± {self.uncertainties[n] * _display(n)[0]:.2g}"
                               + (f" {_display(n)[1]}" if _display(n)[1] else "")
                               for n in self.names), fontsize="small")
        if path is not None:
            fig.savefig(path, dpi=110)
        return fig


def _display(name):
    """(scale, unit) in which a constant is printed."""
    if name in ("k11", "k22", "k33"):
        return 1e12, "pN"
    if name == "pretilt":
        return 180.0 / math.pi, "deg"
    if name == "thickness":
        return 1e6, "µm"
    if name == "anchoring":
        return 1.0, "J/m^2"
    if name == "gamma1":
        return 1.0, "Pa s"
    return 1.0, ""


def _axes_of(d, model):
    if isinstance(d, CVData):
        scale, unit = (1e12, "pF") if d.area is not None else (1e6, "µF/m²")
        return d.voltages, "voltage (V rms)", d.capacitance * scale, model * scale, \
            f"capacitance ({unit})"
    if isinstance(d, VTData):
        return d.voltages, "voltage (V rms)", d.transmission, model, "transmission"
    if d.transmission is not None:
        return d.abscissa * 1e3, "time (ms)", d.transmission, model, "transmission"
    return d.abscissa, "voltage after the change (V)", d.observed * 1e3, model * 1e3, \
        "10-90 % time (ms)"


# --------------------------------------------------------------------------
# Identifiability.

def _threshold(material, cell):
    """Threshold of the deformation the field drives (fixed anchoring), V, or inf."""
    if material.eps_delta > 0.0 and _planar(cell):
        return material.twisted_threshold(cell.twist_angle)
    if material.eps_delta < 0.0 and not _planar(cell):
        return material.bend_threshold()
    return math.inf


def _identifiability(names, values, sigma, correlation, material, cell, data):
    reasons = {}
    for k, n in enumerate(names):
        v, s = values[n], sigma[k]
        if not math.isfinite(s):
            reasons[n] = "the curves do not change with it (singular Jacobian)"
        elif v != 0.0 and s / abs(v) > POOR:
            reasons[n] = (f"its relative standard uncertainty is {100.0 * s / abs(v):.3g} % "
                          f"(above {100.0 * POOR:g} %)")
    for i, a in enumerate(names):
        for j in range(i + 1, len(names)):
            b = names[j]
            if abs(correlation[i, j]) > CORRELATED:
                for x, y in ((a, b), (b, a)):
                    reasons.setdefault(x, f"it is correlated with {y} (correlation "
                                          f"{correlation[i, j]:+.4f}): the curves fix a "
                                          "combination of the two")
    # The constant of the deformation far above the threshold (bend for a
    # planar cell, splay for a homeotropic one) moves the equilibrium curves
    # only once the mid-plane has turned most of the way, above about
    # 2 V_th; below that it is carried by small changes that pretilt,
    # anchoring and the other constants also make.
    far = "k33" if _planar(cell) else "k11"
    v_th = _threshold(material, cell)
    if far in names and not cell.twisted_cell and math.isfinite(v_th):
        top = max([float(np.max(np.abs(d.voltages))) for d in _equilibrium_data(data)] +
                  [float(np.max(np.abs(d.drive.arrays()[1]))) for d in data
                   if isinstance(d, TransientData)])
        if top < 2.0 * v_th:
            reasons[far] = (f"the curves stop at {top:.3g} V, below 2 V_th = {2.0 * v_th:.3g} V, "
                            f"where {far} barely shapes them; its error bar assumes the rest of "
                            "the model exact")
    return reasons


# --------------------------------------------------------------------------
# The fit.

def fit(material: Material, cell: Cell, data, parameters, *, bounds: dict = None,
        workers: int = 1, client=None, step: float = 0.1, warm_jacobian: bool = True,
        max_evaluations: int = 60, warn: bool = True) -> "FitResult":
    """Fits constants of a material and a cell to measured curves.

    Parameters
    ----------
    material, cell : Material, Cell
        The start of the fit; they hold every constant not fitted.
    data : CVData, VTData, TransientData or a list of them
        The measured curves, each with its noise.
    parameters : sequence of str
        The constants to fit, names from PARAMETERS (units in UNITS).
    bounds : dict, optional
        {name: (low, high)} in SI units, narrowing the built-in admissible
        ranges; they must hold the start.
    workers : int
        Threads for the Jacobian columns (norvane.sweep). A column of an
        equilibrium curve is many short library calls whose Python side
        holds the interpreter lock, so threads pay only where the library's
        share is large (fine grids, transients). Default 1.
    client : dask.distributed.Client, optional
        Run the columns on the cluster's workers instead.
    step : float
        Largest voltage step of the equilibrium ramps, V.
    warm_jacobian : bool
        Start the equilibria of each Jacobian column from the unperturbed
        profile at the same voltage (one static solve each, falling back to
        the ramp where it does not converge); False ramps every column.
    max_evaluations : int
        Bound on the function evaluations of the least-squares iteration.
    warn : bool
        Raise each note of the result as a FitWarning.

    Returns
    -------
    FitResult
        The fitted constants, their uncertainties and correlations, the
        residuals and the verdicts.

    Raises
    ------
    ValueError
        For an unknown or repeated constant, delta_n with n_e, a start that
        cannot be fitted (zero anchoring or pretilt), bounds without the
        start, or data that are not curves.
    """
    if not isinstance(material, Material):
        raise ValueError(f"material must be a norvane.Material, got {type(material).__name__}")
    if not isinstance(cell, Cell):
        raise ValueError(f"cell must be a norvane.Cell, got {type(cell).__name__}")
    data = [data] if isinstance(data, (CVData, VTData, TransientData)) else list(data)
    if not data:
        raise ValueError("data must hold at least one CVData, VTData or TransientData")
    for k, d in enumerate(data):
        if not isinstance(d, (CVData, VTData, TransientData)):
            raise ValueError(f"data[{k}] must be a CVData, VTData or TransientData, got "
                             f"{type(d).__name__}")
        if getattr(d, "template", False):
            raise ValueError(f"data[{k}] ({d.label}) holds no measured values: a template "
                             "is for synthetic()")
    names = tuple(parameters)
    unknown = [n for n in names if n not in PARAMETERS]
    if unknown or not names or len(set(names)) != len(names):
        raise ValueError(f"parameters must be distinct names among {', '.join(PARAMETERS)}, "
                         f"got {list(parameters)}")
    if "delta_n" in names and "n_e" in names:
        raise ValueError("parameters: delta_n and n_e are the same constant (n_o is held); "
                         "fit one of them")
    if "anchoring" in names and not float(np.mean(cell.anchoring)) > 0.0:
        raise ValueError(f"parameters: anchoring needs a finite start, cell.anchoring > 0 "
                         f"(J/m^2), got {cell.anchoring} (0 is fixed tilt)")
    if "pretilt" in names and not _read("pretilt", material, cell) > 0.0:
        raise ValueError("parameters: pretilt needs a start > 0 (rad); a cell without pretilt "
                         "stays undeformed below and at its threshold")
    if "gamma1" in names and not material.gamma1 > 0.0:
        raise ValueError(f"parameters: gamma1 needs a start > 0 (Pa s), got {material.gamma1!r}")
    for n in names:
        if _read(n, material, cell) == 0.0:
            raise ValueError(f"parameters: {n} needs a non-zero start")
    step = _positive(step, "step", " (V)")
    coords = _Coordinates(names, material, cell, dict(bounds or {}))
    observed = np.concatenate([d.observed for d in data])
    sigma = np.concatenate([d.sigma for d in data])
    m = observed.size
    if m < len(names):
        raise ValueError(f"data hold {m} values, fewer than the {len(names)} constants to fit")
    voltages = np.unique(np.concatenate([d.voltages for d in _equilibrium_data(data)] or
                                        [np.zeros(0)]))
    counter = {"curves": 0}
    cache = {}

    def curves(u, base=None):
        counter["curves"] += 1
        mat, c = coords.model(u)
        return _predict(mat, c, data, voltages, step, base)

    def residual_of(result):
        return (np.concatenate(result.predicted) - observed) / sigma

    def fun(u):
        key = tuple(u)
        if key not in cache:
            cache.clear()
            cache[key] = curves(u)
        return residual_of(cache[key])

    def columns(u, steps, base):
        cases = []
        for j, h in steps:
            shifted = u.copy()
            shifted[j] += h
            cases.append(coords.model(shifted) + (data, voltages, step,
                                                  base if warm_jacobian else None))
        counter["curves"] += len(cases)
        results = sweep(_predict, cases, workers=workers, client=client)
        return [residual_of(r) for r in results]

    def jac(u):
        key = tuple(u)
        base = cache[key] if key in cache else curves(u)
        r0 = residual_of(base)
        n = len(names)
        steps = []
        for j in range(n):
            h = FORWARD_STEP * max(1.0, abs(u[j]))
            if u[j] + h > coords.upper[j]:
                h = -h
            steps.append((j, h))
        shifted = columns(u, steps, base.states)
        J = np.empty((m, n))
        for (j, h), r in zip(steps, shifted):
            J[:, j] = (r - r0) / h
        return J

    began = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        u0 = np.clip(coords.u0, coords.lower, coords.upper)
        solution = optimize.least_squares(fun, u0, jac=jac, bounds=(coords.lower, coords.upper),
                                          method="trf", x_scale="jac", max_nfev=max_evaluations)
        u = solution.x
        best = cache.get(tuple(u)) or curves(u)
        # Central differences at the optimum for the covariance.
        n = len(names)
        steps = []
        bounded = []
        for j in range(n):
            h = CENTRAL_STEP * max(1.0, abs(u[j]))
            up, down = min(h, coords.upper[j] - u[j]), min(h, u[j] - coords.lower[j])
            if min(up, down) < 1e-3 * h:
                # At (or next to) a bound: one-sided, into the box.
                bounded.append(names[j])
                up, down = (h, 0.0) if up > down else (0.0, h)
            steps += [(j, up), (j, -down)]
        shifted = columns(u, steps, best.states)
    J = np.empty((m, n))
    r = residual_of(best)
    for j in range(n):
        (_, up), (_, down) = steps[2 * j], steps[2 * j + 1]
        high = shifted[2 * j] if up > 0.0 else r
        low = shifted[2 * j + 1] if down < 0.0 else r
        J[:, j] = (high - low) / (up - down)
    seconds = time.perf_counter() - began

    dof = m - n
    # With as many values as constants the residuals tell nothing about the
    # noise: the stated noise is taken as it is.
    s2 = float(r @ r) / dof if dof > 0 else 1.0
    G = coords.gradient(u)
    # (J^T J)^-1 through the SVD of J: singular directions give infinite
    # variances rather than noise.
    _, sv, vt = np.linalg.svd(J, full_matrices=False)
    limit = sv.max() * max(m, n) * np.finfo(float).eps * 1e3 if sv.size else 0.0
    inv = np.where(sv > limit, 1.0 / np.where(sv > limit, sv, 1.0) ** 2, np.inf)
    with np.errstate(invalid="ignore"):
        cov_u = (vt.T * inv) @ vt if np.isfinite(inv).all() else _singular_cov(vt, inv)
        cov = s2 * (G @ cov_u @ G.T)
        sd = np.sqrt(np.diag(cov))
        correlation = cov / np.outer(sd, sd)
    values = coords.values(u)
    fitted_material, fitted_cell = coords.model(u)
    offset = 0
    residuals, model = [], []
    for d, p in zip(data, best.predicted):
        residuals.append(p - d.observed)
        model.append(p)
        offset += p.size

    notes = []
    poor = _identifiability(names, values, sd, correlation, fitted_material, fitted_cell, data)
    for name in bounded:
        poor[name] = ("it ended at a bound of its range, the curves pulling it further; its "
                      "uncertainty comes from a one-sided difference and bounds no interval")
    for n_, why in poor.items():
        notes.append(f"{n_} is poorly determined by these curves: {why}")
    bound = stats.chi2.ppf(MISFIT_LEVEL, dof) / dof if dof > 0 else math.inf
    misfit = s2 > bound
    if dof == 0:
        notes.append("as many values as constants: the uncertainties assume the stated noise")
    if misfit:
        per = ", ".join(f"{d.label} {math.sqrt(np.mean((rr / d.sigma) ** 2)):.3g}"
                        for d, rr in zip(data, residuals))
        notes.append(f"misfit: the residuals are {math.sqrt(s2):.3g} times the stated noise "
                     f"(rms per curve: {per}), beyond the {100 * MISFIT_LEVEL:g} % bound "
                     f"{math.sqrt(bound):.3g}; the model with the held constants (thickness, "
                     "anchoring, pretilt, the other material constants) does not describe the "
                     "curves")
    if not best.converged:
        notes.append("some model curves at the optimum did not converge: see ConvergenceWarning "
                     "of equilibrium() and dynamics() for what to change")
    if not solution.success:
        notes.append(f"least squares stopped: {solution.message}")
    if warn:
        for note in notes:
            warnings.warn(note, FitWarning, stacklevel=2)
    return FitResult(
        names=names, values=values, uncertainties=dict(zip(names, sd)), covariance=cov,
        correlation=correlation, residual_variance=s2, degrees_of_freedom=dof,
        residuals=residuals, model=model, data=data, poorly_determined=poor, misfit=misfit,
        notes=notes, material=fitted_material, cell=fitted_cell, start_material=material,
        start_cell=cell, success=bool(solution.success), message=str(solution.message),
        evaluations=counter["curves"], seconds=seconds)


def _singular_cov(vt, inv):
    """(J^T J)^-1 with infinite variance along the singular directions: each
    constant that has a share in one of them gets an infinite variance."""
    finite = np.isfinite(inv)
    cov = (vt[finite].T * inv[finite]) @ vt[finite]
    share = np.abs(vt[~finite]).max(axis=0) > 1e-8
    cov[share, :] = np.nan
    cov[:, share] = np.nan
    cov[share, share] = np.inf
    return cov


# --------------------------------------------------------------------------
# Synthetic curves, the CSV and TOML files of the command line.

def synthetic(material: Material, cell: Cell, data, seed=None) -> list:
    """Curves computed by the package, with measurement noise: test data of
    a fit whose truth is known.

    Parameters
    ----------
    material, cell : Material, Cell
        The truth.
    data : CVData, VTData, TransientData or a list of them
        Templates: their voltages (or drive), optics, area and noise are
        kept, their values replaced.
    seed : int, numpy Generator seed, None or False
        Seed of the Gaussian noise of each curve's stated size (relative in
        C and in durations, absolute in T); False adds none.

    Returns
    -------
    list
        One curve of the same kind per template.
    """
    data = [data] if isinstance(data, (CVData, VTData, TransientData)) else list(data)
    voltages = np.unique(np.concatenate([d.voltages for d in _equilibrium_data(data)] or
                                        [np.zeros(0)]))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        curves = _predict(material, cell, data, voltages, 0.05)
    rng = np.random.default_rng(None if seed is False else seed)
    out = []
    for d, p in zip(data, curves.predicted):
        noise = np.zeros(p.size) if seed is False else rng.normal(size=p.size)
        if isinstance(d, CVData):
            out.append(dataclasses.replace(d, capacitance=p * (1.0 + d.noise * noise)))
        elif isinstance(d, VTData):
            out.append(dataclasses.replace(d, transmission=p + d.noise * noise))
        elif d.transmission is not None:
            out.append(dataclasses.replace(d, transmission=p + d.noise * noise))
        else:
            measured = iter(p * (1.0 + d.time_noise * noise))
            out.append(dataclasses.replace(d, durations=tuple(
                None if x is None else float(next(measured)) for x in d.durations)))
    return out


CSV_COLUMNS = ("voltage_V", "capacitance_F", "capacitance_F_per_m2", "transmission", "time_s")


def read_csv(path: str, area: float = None, optics: Optics = None,
             noise: dict = None) -> list:
    """Curves from a CSV file with a header row; lines starting with # are
    comments.

    voltage_V with capacitance_F (needs `area`) or capacitance_F_per_m2 is a
    C-V curve; voltage_V with transmission a V-T curve; both may share the
    voltage column, and an empty field leaves a value out. time_s,
    voltage_V and transmission are a transient: the drive voltage (V rms)
    at each instant and the transmission measured there.

    Parameters
    ----------
    path : str
        The CSV file.
    area : float, optional
        Electrode area, m^2, for a capacitance_F column.
    optics : Optics, optional
        The optics of the V-T or transient measurement (default Optics()).
    noise : dict, optional
        "capacitance" (relative) and "transmission": standard deviation of
        one value, for the curves' defaults.

    Returns
    -------
    list
        CVData, VTData or TransientData.

    Raises
    ------
    ValueError
        Naming the file (and line) for an unknown column, a field that is
        not a number, a row of the wrong length or a missing area.
    """
    import csv

    noise = dict(noise or {})
    optics = Optics() if optics is None else optics
    with open(path, newline="") as handle:
        try:
            rows = [row for row in csv.reader(handle)
                    if row and not row[0].lstrip().startswith("#")]
        except csv.Error as error:  # a NUL byte, an unclosed quote at the end
            raise ValueError(f"{path}: not a CSV file of curves: {error}") from None
    if not rows:
        raise ValueError(f"{path}: no header row")
    header = [h.strip() for h in rows[0]]
    bad = [h for h in header if h not in CSV_COLUMNS]
    if bad:
        raise ValueError(f"{path}: unknown column(s) {', '.join(bad)}; columns are "
                         f"{', '.join(CSV_COLUMNS)}")
    if "voltage_V" not in header:
        raise ValueError(f"{path}: needs a voltage_V column")
    columns = {h: [] for h in header}
    for line, row in enumerate(rows[1:], start=2):
        if len(row) != len(header):
            raise ValueError(f"{path}, line {line}: {len(row)} fields, the header has "
                             f"{len(header)}")
        for h, field in zip(header, row):
            field = field.strip()
            try:
                columns[h].append(float(field) if field else math.nan)
            except ValueError:
                raise ValueError(f"{path}, line {line}: {h} = {field!r} is not a number") \
                    from None
    columns = {h: np.array(v) for h, v in columns.items()}
    v = columns["voltage_V"]
    label = os.path.splitext(os.path.basename(path))[0]
    t_noise = {"noise": noise["transmission"]} if "transmission" in noise else {}
    if "time_s" in header:
        if "transmission" not in header:
            raise ValueError(f"{path}: a transient (time_s) needs a transmission column")
        return [TransientData(drive=Drive(times=columns["time_s"], voltages=v),
                              transmission=columns["transmission"], optics=optics,
                              label=f"{label}: transient", **t_noise)]
    out = []
    for name, per_area in (("capacitance_F_per_m2", True), ("capacitance_F", False)):
        if name in header:
            if not per_area and area is None:
                raise ValueError(f"{path}: capacitance_F needs the electrode area (m^2)")
            keep = np.isfinite(columns[name])
            c_noise = {"noise": noise["capacitance"]} if "capacitance" in noise else {}
            out.append(CVData(voltages=v[keep], capacitance=columns[name][keep],
                              area=None if per_area else area, label=f"{label}: C-V",
                              **c_noise))
    if "transmission" in header:
        keep = np.isfinite(columns["transmission"])
        out.append(VTData(voltages=v[keep], transmission=columns["transmission"][keep],
                          optics=optics, label=f"{label}: V-T", **t_noise))
    if not out:
        raise ValueError(f"{path}: needs a capacitance or a transmission column")
    return out


def material_toml(result: "FitResult") -> str:
    """The fitted material, and the cell constants that were fitted, as the
    [material] and [cell] tables of a CELL.toml file, with the uncertainties
    as comments.

    Parameters
    ----------
    result : FitResult

    Returns
    -------
    str
        TOML text.
    """
    m = result.material

    def number(x):
        return repr(float(x))

    lines = [f"# Fitted to {', '.join(d.label for d in result.data)}: "
             f"residual variance {result.residual_variance:.4g} in units of the stated noise",
             "[material]", f"name = {m.name!r}".replace("'", '"')]
    fitted = dict(result.values)
    for key in ("k11", "k22", "k33", "eps_perp", "eps_delta", "flexo", "n_o", "n_e"):
        note = ""
        owner = "delta_n" if key == "n_e" and "delta_n" in fitted else key
        if owner in fitted:
            note = f"  # {'delta_n ' if owner != key else ''}fitted, ± " \
                   f"{result.uncertainties[owner]:.3g}"
            if owner in result.poorly_determined:
                note += " (poorly determined)"
        lines.append(f"{key} = {number(getattr(m, key))}{note}")
    alpha = ", ".join(number(a) for a in m.alpha)
    note = (f"  # gamma1 = {m.gamma1:.6g} fitted, ± {result.uncertainties['gamma1']:.3g} Pa s"
            if "gamma1" in fitted else "")
    lines.append(f"alpha = [{alpha}]{note}")
    cell_keys = [n for n in ("thickness", "pretilt", "anchoring") if n in fitted]
    if cell_keys:
        c = result.cell
        lines.append("")
        lines.append("[cell]")
        for n in cell_keys:
            u = result.uncertainties[n]
            if n == "thickness":
                lines.append(f"thickness = {number(c.thickness)}  # fitted, ± {u:.3g} m")
            elif n == "anchoring":
                lines.append(f"anchoring = [{number(c.anchoring[0])}, {number(c.anchoring[1])}]"
                             f"  # fitted, ± {u:.3g} J/m^2")
            else:
                deg = [number(math.degrees(t)) for t in c.easy_tilt]
                lines.append(f"easy_tilt_deg = [{deg[0]}, {deg[1]}]  # from the normal; "
                             f"pretilt fitted, {math.degrees(result.values[n]):.6g} ± "
                             f"{math.degrees(u):.3g} deg from the {_pretilt_reference(c)}")
    return "\n".join(lines) + "\n"

