"""equilibrium() and dynamics(): checked arguments, one library call, numpy results."""

import dataclasses
import math
import warnings

import numpy as np

from . import _lib
from .cell import Cell, Drive, Solver, staircase_times
from .material import Material

INT32_MAX = 2 ** 31 - 1


class ConvergenceWarning(UserWarning):
    """A solve or an instant stopped at its pass limit."""


# --------------------------------------------------------------------------
# Validation: everything is checked before the library sees it, because the
# library itself checks nothing and reports nothing.

def _finite(value, name, unit=""):
    try:
        v = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a finite number{unit}, got {value!r}") from None
    if not math.isfinite(v):
        raise ValueError(f"{name} must be a finite number{unit}, got {value!r}")
    return v


def _positive(value, name, unit=""):
    v = _finite(value, name, unit)
    if not v > 0.0:
        raise ValueError(f"{name} must be a finite number > 0{unit}, got {value!r}")
    return v


def _integer(value, name, low, high=INT32_MAX):
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        if not (isinstance(value, float) and value.is_integer()):
            raise ValueError(f"{name} must be an integer in [{low}, {high}], got {value!r}")
    v = int(value)
    if not low <= v <= high:
        raise ValueError(f"{name} must be an integer in [{low}, {high}], got {value!r}")
    return v


def _vector(values, name, count, unit=""):
    array = np.array(values, dtype=float).ravel()
    if array.size != count:
        raise ValueError(f"{name} must hold {count} values{unit}, got {array.size}")
    bad = ~np.isfinite(array)
    if bad.any():
        i = int(np.flatnonzero(bad)[0])
        raise ValueError(f"{name} must hold finite values{unit}, got {array[i]!r} at index {i}")
    return np.ascontiguousarray(array)


def check_material(material):
    if not isinstance(material, Material):
        raise ValueError(f"material must be a norvane.Material, got {type(material).__name__}")
    for name in ("k11", "k22", "k33"):
        _positive(getattr(material, name), f"material.{name}", " (N)")
    alpha = _vector(material.alpha, "material.alpha", 6, " (Pa s, alpha1..alpha6)")
    eps_perp = _positive(material.eps_perp, "material.eps_perp")
    eps_delta = _finite(material.eps_delta, "material.eps_delta")
    if not eps_perp + eps_delta > 0.0:
        raise ValueError(f"material.eps_delta = {eps_delta!r} breaks eps_parallel = eps_perp + "
                         f"eps_delta > 0 (eps_perp = {eps_perp!r}): the AC potential would "
                         "have no meaning")
    _finite(material.flexo, "material.flexo", " (C/m)")
    for name in ("n_o", "n_e"):
        _positive(getattr(material, name), f"material.{name}")
    _check_viscosities(alpha)


def _check_viscosities(alpha):
    """The rotational viscosity and the three Miesowicz viscosities must be
    positive, or the director and flow equations are not dissipative. alpha4,
    alpha5 and alpha6 are formed as the library forms them: alpha5 = 0 splits
    alpha4 into two halves, and alpha6 = alpha2 + alpha3 + alpha5 (Parodi)."""
    a1, a2, a3, a4, a5, _ = (float(a) for a in alpha)
    if a5 == 0.0:
        a4 = a5 = 0.5 * a4
    a6 = a2 + a3 + a5
    formed = (f"(as used: alpha4 = {a4:.6g}, alpha5 = {a5:.6g}, "
              f"alpha6 = alpha2 + alpha3 + alpha5 = {a6:.6g} Pa s)")
    conditions = [
        ("rotational viscosity gamma1 = alpha3 - alpha2", a3 - a2),
        ("Miesowicz viscosity (alpha4 + alpha5 - alpha2)/2", 0.5 * (a4 + a5 - a2)),
        ("Miesowicz viscosity (alpha3 + alpha4 + alpha6)/2", 0.5 * (a3 + a4 + a6)),
        ("Miesowicz viscosity alpha4/2", 0.5 * a4),
    ]
    for label, value in conditions:
        if not value > 0.0:
            raise ValueError(f"material.alpha: {label} = {value:.6g} Pa s must be > 0 {formed}")


def check_cell(cell):
    if not isinstance(cell, Cell):
        raise ValueError(f"cell must be a norvane.Cell, got {type(cell).__name__}")
    _positive(cell.thickness, "cell.thickness", " (m)")
    _integer(cell.nodes, "cell.nodes", 2)
    _vector(cell.anchoring, "cell.anchoring", 2, " (J/m^2, z = 0 and z = d)")
    anchoring = np.asarray(cell.anchoring, dtype=float)
    if (anchoring < 0.0).any():
        raise ValueError(f"cell.anchoring must be >= 0 (J/m^2, 0 = fixed tilt), got {cell.anchoring}")
    _vector(cell.easy_tilt, "cell.easy_tilt", 2, " (rad, z = 0 and z = d)")
    _vector(cell.wall_twist, "cell.wall_twist", 2, " (rad, z = 0 and z = d)")
    for k, ion in enumerate(cell.ions):
        label = f"cell.ions[{k}]"
        density = _finite(ion.density, f"{label}.density", " (C/m^3)")
        _finite(ion.mobility, f"{label}.mobility", " (m^2/(V s))")
        diffusion = _finite(ion.diffusion, f"{label}.diffusion", " (m^2/s)")
        _finite(ion.charge, f"{label}.charge")
        _vector(ion.surface, f"{label}.surface", 2, " (C/m^3, z = 0 and z = d)")
        if density > 0.0 and not diffusion > 0.0:
            raise ValueError(f"{label}.diffusion must be > 0 (m^2/s) for a species with "
                             f"density > 0, got {ion.diffusion!r}")
        if density > 0.0 and float(ion.charge) == 0.0:
            raise ValueError(f"{label}.charge must be a non-zero charge number for a species "
                             f"with density > 0, got {ion.charge!r}")


def check_solver(solver, advancing):
    if not isinstance(solver, Solver):
        raise ValueError(f"solver must be a norvane.Solver, got {type(solver).__name__}")
    _integer(solver.max_passes, "solver.max_passes", 1)
    _positive(solver.tolerance, "solver.tolerance")
    _positive(solver.change_tolerance, "solver.change_tolerance")
    weight = _finite(solver.weight, "solver.weight")
    if not 0.0 <= weight <= 1.0:
        raise ValueError(f"solver.weight must be in [0, 1], got {solver.weight!r}")
    if advancing:
        _positive(solver.min_dt, "solver.min_dt",
                  " (s) when the times advance (step doubling splits steps down to it)")
    else:
        _finite(solver.min_dt, "solver.min_dt", " (s)")


def _profile(values, name, nodes, default):
    if values is None:
        return np.ascontiguousarray(default, dtype=float).copy()
    return _vector(values, name, nodes).copy()


# --------------------------------------------------------------------------
# Marshalling shared by both calls.

@dataclasses.dataclass
class _Constants:
    thickness: np.ndarray
    elastic: np.ndarray
    viscosity: np.ndarray
    dielectric: np.ndarray
    flexo: np.ndarray
    anchoring: np.ndarray
    easy_tilt: np.ndarray
    reserved: np.ndarray
    wall_twist: np.ndarray
    species: object
    density: np.ndarray
    mobility: np.ndarray
    diffusion: np.ndarray
    charge: np.ndarray
    surface: np.ndarray


def _constants(material, cell):
    ions = cell.ions
    return _Constants(
        thickness=np.array([cell.thickness], dtype=float),
        elastic=np.array([material.k11, material.k22, material.k33], dtype=float),
        viscosity=np.array(material.alpha, dtype=float),
        dielectric=np.array([material.eps_perp, material.eps_delta], dtype=float),
        flexo=np.array([material.flexo, 0.0], dtype=float),
        anchoring=np.array(cell.anchoring, dtype=float),
        easy_tilt=np.array(cell.easy_tilt, dtype=float),
        reserved=np.zeros(2),
        wall_twist=np.array(cell.wall_twist, dtype=float),
        species=_lib.int32_array([len(ions)]),
        density=np.array([i.density for i in ions] or [0.0], dtype=float),
        mobility=np.array([i.mobility for i in ions] or [0.0], dtype=float),
        diffusion=np.array([i.diffusion for i in ions] or [0.0], dtype=float),
        charge=np.array([i.charge for i in ions] or [0.0], dtype=float),
        surface=np.array([s for i in ions for s in i.surface] or [0.0, 0.0], dtype=float),
    )


def _p(array):
    return _lib.pointer(array)


# --------------------------------------------------------------------------
# Results.

@dataclasses.dataclass
class EquilibriumResult:
    """Profiles of one static (or constant-drive) solve, each an array of N values
    on the nodes z (m) from the bottom electrode.

    tilt, twist (rad), volt_ac, volt_dc (V), flowx, flowy (m/s), ions (n x N,
    C/m^3). residual_history and correction_history hold, per solved equation
    (equation_names), the norms of each Newton step; passes is the number of
    passes of the solve and converged whether the last pass met the tolerance.
    """

    voltage: float
    z: np.ndarray
    dz: np.ndarray
    tilt: np.ndarray
    twist: np.ndarray
    volt_ac: np.ndarray
    volt_dc: np.ndarray
    flowx: np.ndarray
    flowy: np.ndarray
    ions: np.ndarray
    equation_names: tuple
    residual_history: list
    correction_history: list
    passes: int
    converged: bool
    method: str
    solves: int = 1
    material: Material = None
    cell: Cell = None

    def field(self):
        """The electric field E_z = -dV/dz of the AC potential at the nodes, V/m."""
        return -np.gradient(self.volt_ac, self.z)

    def director(self):
        """The director n = (sin t cos p, sin t sin p, cos t) at each node, N x 3."""
        return _director(self.tilt, self.twist)


@dataclasses.dataclass
class DynamicsResult:
    """Every field at M instants. Profiles are M x N arrays (instant, node);
    ions is n x M x N and surface n x M x 2 (C/m^3). pass_counts holds, per
    instant, the pass counter the library reports (passes of the last solve
    plus one); hit_limit marks the instants whose solve reached max_passes.
    """

    t: np.ndarray
    voltages: np.ndarray
    ac: np.ndarray
    z: np.ndarray
    dz: np.ndarray
    tilt: np.ndarray
    twist: np.ndarray
    volt_ac: np.ndarray
    volt_dc: np.ndarray
    flowx: np.ndarray
    flowy: np.ndarray
    ions: np.ndarray
    surface: np.ndarray
    pass_counts: np.ndarray
    hit_limit: np.ndarray
    material: Material = None
    cell: Cell = None

    def __len__(self):
        return self.t.size

    def midplane(self, field="tilt"):
        """The time course of a field at the middle node."""
        return getattr(self, field)[:, self.z.size // 2]

    def snapshot(self, c):
        """Instant c as an EquilibriumResult-like record (histories empty)."""
        return EquilibriumResult(
            voltage=float(self.voltages[c]), z=self.z, dz=self.dz, tilt=self.tilt[c],
            twist=self.twist[c], volt_ac=self.volt_ac[c], volt_dc=self.volt_dc[c],
            flowx=self.flowx[c], flowy=self.flowy[c], ions=self.ions[:, c, :],
            equation_names=(), residual_history=[], correction_history=[],
            passes=int(self.pass_counts[c]) - 1, converged=not bool(self.hit_limit[c]),
            method="dynamics", material=self.material, cell=self.cell)

    def field(self):
        """E_z = -dV/dz of the AC potential, M x N, V/m."""
        return -np.gradient(self.volt_ac, self.z, axis=1)

    def director(self):
        return _director(self.tilt, self.twist)


def _director(tilt, twist):
    s = np.sin(tilt)
    return np.stack([s * np.cos(twist), s * np.sin(twist), np.cos(tilt)], axis=-1)


# --------------------------------------------------------------------------
# The two calls.

def threshold(material, cell):
    """The Freedericksz threshold of the cell with fixed anchoring and no pretilt,
    V (rms), or inf when the field only holds the undeformed state: splay (with
    the twist correction for a twisted cell) for a planar cell of positive
    anisotropy, bend for a homeotropic cell of negative anisotropy."""
    planar = float(np.mean(cell.easy_tilt)) > 0.25 * math.pi
    if material.eps_delta > 0 and planar:
        return material.twisted_threshold(cell.twist_angle)
    if material.eps_delta < 0 and not planar:
        return material.bend_threshold()
    return math.inf


def _toward(material):
    # The tilt the field pulls the director to: along z for a positive anisotropy.
    return 0.0 if material.eps_delta > 0 else 0.5 * math.pi


def relaxation_time(material, cell):
    """gamma1 d^2 / (K pi^2), the decay time of a small splay (planar) or bend
    (homeotropic) deformation, s."""
    planar = float(np.mean(cell.easy_tilt)) > 0.25 * math.pi
    k = material.k11 if planar else material.k33
    return material.gamma1 * cell.thickness ** 2 / (k * math.pi ** 2)


_PATHS = ("auto", "continuation", "relax", "direct")


def equilibrium(material, cell, voltage, *, start=None, twist=None, dt=0.0, solver=None,
                path="auto", step=0.025, settle=None, flowx=None, ions=None, drive_x=0.0,
                drive_y=0.0):
    """The director profile of `cell` at a constant AC (rms) `voltage` (V).

    A static solve is one Newton iteration: from a crude start above the
    threshold it may stay on the undeformed state, land on the mirror state
    or run away. Without a `start` the equilibrium is therefore reached along
    the branch connected to the field-free cell:

    path "continuation" (default for untwisted cells): static solves from 0 V
        up to `voltage` in steps of at most `step` V, each from the previous
        result; the first solve above the threshold starts from a bent profile.
    path "relax" (default for twisted cells, whose static tilt solve loses the
        branch near the threshold): the field is switched on at t = 0 and the
        cell relaxed in time through lcd_dynamics for `settle` seconds
        (default 100 relaxation times gamma1 d^2/(K pi^2)), then polished by a
        static solve. A cell without pretilt has no preferred sense to deform
        in and may stay undeformed; give it a pretilt or a start.
    path "direct", or any given `start` (a tilt profile or a previous result):
        one static solve from that start (the undeformed profile by default).

    With dt > 0 the profile after dt seconds from `start` is returned instead.
    An untwisted cell is solved by lcd_state (AC potential and tilt); a
    twisted cell needs the twist equation, which lcd_dynamics runs; `twist` is
    then the starting twist profile (default: uniform rotation).

    Returns an EquilibriumResult. Warns (ConvergenceWarning) when the solve
    that gives the result stopped at its pass limit.
    """
    solver = Solver() if solver is None else solver
    check_material(material)
    check_cell(cell)
    voltage = _finite(voltage, "voltage", " (V)")
    dt = _finite(dt, "dt", " (s)")
    check_solver(solver, advancing=dt > 0.0)
    if path not in _PATHS:
        raise ValueError(f"path must be one of {', '.join(_PATHS)}, got {path!r}")
    n = int(cell.nodes)
    if isinstance(start, (EquilibriumResult, DynamicsResult)):
        if twist is None:
            twist = start.twist if start.twist.ndim == 1 else start.twist[-1]
        start = start.tilt if start.tilt.ndim == 1 else start.tilt[-1]
    extra = dict(flowx=flowx, ions=ions, drive_x=drive_x, drive_y=drive_y)
    if start is not None or dt > 0.0 or path == "direct":
        tilt = _profile(start, "start", n, cell.undeformed_tilt())
        if twist is not None:
            twist = _profile(twist, "twist", n, None)
        result = _solve_once(material, cell, voltage, tilt, twist, dt, solver, **extra)
        if result.converged is False:
            _warn_static(result, solver, "direct", stacklevel=3)
        return result
    if path == "auto":
        path = "relax" if cell.twisted_cell else "continuation"
    if path == "continuation":
        step = _positive(step, "step", " (V)")
        return _continuation(material, cell, voltage, solver, step, **extra)
    if settle is not None:
        settle = _positive(settle, "settle", " (s)")
    return _relax(material, cell, voltage, solver, settle, **extra)


def _continuation(material, cell, voltage, solver, step, **extra):
    count = max(1, int(math.ceil(abs(voltage) / step - 1e-9)))
    levels = np.linspace(0.0, voltage, count + 1)[1:] if voltage != 0.0 else [0.0]
    v_th = threshold(material, cell)
    base = cell.undeformed_tilt()
    mid = base.size // 2
    tilt, twist = base, None
    for v in levels:
        if abs(v) > v_th and abs(tilt[mid] - base[mid]) < 0.3:
            tilt = cell.bent_tilt(_toward(material))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ConvergenceWarning)
            result = _solve_once(material, cell, v, tilt, twist, 0.0, solver, **extra)
        tilt = result.tilt
        twist = result.twist if cell.twisted_cell else None
    result.method = "continuation"
    result.solves = len(levels)
    if result.converged is False:
        _warn_static(result, solver, "continuation", stacklevel=4)
    return result


def _relax(material, cell, voltage, solver, settle, **extra):
    # Steps start short: a long first implicit step from the field-free state
    # is close to a static solve from a crude start, with the same risk of
    # landing on a spurious stationary state.
    tau = relaxation_time(material, cell)
    settle = 100.0 * tau if settle is None else settle
    times, voltages, _ = staircase_times([0.0, voltage], settle, min(1e-3 * tau, 1e-2 * settle))
    drive = Drive(times=times, voltages=voltages,
                  drive_x=extra.get("drive_x", 0.0), drive_y=extra.get("drive_y", 0.0))
    start = {} if extra.get("flowx") is None else {"flowx": extra["flowx"]}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        run = dynamics(material, cell, drive, start=start or None, solver=solver)
        relaxed = run.snapshot(len(run) - 1)
        polished = _solve_once(material, cell, voltage, relaxed.tilt.copy(),
                               relaxed.twist.copy(), 0.0, solver, **extra)
    # The static solve from the relaxed state refines it to the tolerance; if
    # it does not converge, or wanders off (the relaxation had not settled onto
    # a stable state), the relaxed state is kept.
    if polished.converged and np.max(np.abs(polished.tilt - relaxed.tilt)) < 1e-2:
        result = polished
    else:
        result = relaxed
        if run.hit_limit[-1] or not polished.converged:
            warnings.warn(
                f"equilibrium at {voltage} V (relax): the relaxation over {settle:.3g} s "
                "did not settle to a converged static state; raise settle or "
                "solver.max_passes", ConvergenceWarning, stacklevel=3)
    result.method = "relax"
    result.solves = len(run) + 1
    return result


def _warn_static(result, solver, path, stacklevel):
    last = ", ".join(f"{row[-1]:.3g}" for row in result.correction_history if row.size)
    warnings.warn(
        f"equilibrium at {result.voltage} V ({path}): the static solve stopped after "
        f"{result.passes} passes without meeting tolerance {solver.tolerance:g}"
        + (f" (last corrections {last})" if last else "")
        + "; raise solver.max_passes, start from a nearer profile or approach the voltage "
        "in smaller steps", ConvergenceWarning, stacklevel=stacklevel)


def _solve_once(material, cell, voltage, tilt, twist, dt, solver, flowx=None, ions=None,
                drive_x=0.0, drive_y=0.0):
    """One library solve from the given profiles (already checked; the library
    overwrites its own copies of them)."""
    n = int(cell.nodes)
    tilt = np.array(tilt, dtype=float)
    twist = None if twist is None else np.array(twist, dtype=float)
    if cell.twisted_cell:
        return _twisted_equilibrium(material, cell, voltage, tilt, twist, dt, solver,
                                    flowx, drive_x, drive_y)
    flowx = _profile(flowx, "flowx", n, np.zeros(n))
    _finite(drive_x, "drive_x", " (Pa/m)")
    _finite(drive_y, "drive_y", " (Pa/m)")
    species = len(cell.ions)
    if ions is None:
        ion_profiles = np.repeat(np.array([[i.density for i in cell.ions]]).reshape(-1, 1), n, 1)
    else:
        ion_profiles = np.array(ions, dtype=float)
        if ion_profiles.shape != (species, n):
            raise ValueError(f"ions must have shape ({species}, {n}) (species x nodes), "
                             f"got {ion_profiles.shape}")
        if not np.isfinite(ion_profiles).all():
            raise ValueError("ions must hold finite values (C/m^3)")
    ion_profiles = np.ascontiguousarray(ion_profiles.reshape(-1) if species else np.zeros(1))

    c = _constants(material, cell)
    volt_ac = np.zeros(n)
    volt_dc = np.zeros(n)
    flowy = np.zeros(n)
    passes_limit = int(solver.max_passes)
    residual = np.full(2 * passes_limit, np.nan)
    correction = np.full(2 * passes_limit, np.nan)
    scalars = [np.array([v], dtype=float) for v in
               (dt, voltage, drive_x, drive_y, solver.tolerance, solver.min_dt,
                solver.change_tolerance, solver.weight)]
    s_dt, s_v, s_dx, s_dy, s_tol, s_min, s_change, s_weight = scalars
    nodes = _lib.int32_array([n])
    max_passes = _lib.int32_array([passes_limit])
    _lib.load().lcd_state(
        nodes, _p(s_dt), _p(s_v), None, _p(c.thickness), _p(c.elastic), _p(c.viscosity), None,
        _p(c.dielectric), _p(c.flexo), _p(c.anchoring), _p(c.easy_tilt), _p(c.reserved),
        _p(c.wall_twist), _p(s_dx), _p(s_dy), c.species, _p(c.density), _p(c.mobility),
        _p(c.diffusion), _p(c.charge), _p(c.surface), None, None, _p(tilt), None, _p(volt_ac),
        _p(volt_dc), _p(flowx), _p(flowy), _p(ion_profiles), None, max_passes, _p(s_tol),
        _p(s_min), _p(s_change), _p(s_weight), _p(residual), _p(correction))

    residual = residual.reshape(2, passes_limit)
    correction = correction.reshape(2, passes_limit)
    res_rows = [row[~np.isnan(row)] for row in residual]
    cor_rows = [row[~np.isnan(row)] for row in correction]
    passes = len(cor_rows[1])
    # A timed step runs many solves whose histories run together: its
    # convergence is not known from them.
    converged = (all(row.size > 0 and solver.tolerance > row[-1] for row in cor_rows)
                 if dt <= 0.0 else None)
    return EquilibriumResult(
        voltage=voltage, z=cell.z(), dz=cell.dz(), tilt=tilt,
        twist=np.full(n, float(cell.wall_twist[0])), volt_ac=volt_ac, volt_dc=volt_dc,
        flowx=flowx, flowy=flowy,
        ions=ion_profiles[:species * n].reshape(species, n),
        equation_names=("volt_ac", "tilt"), residual_history=res_rows,
        correction_history=cor_rows, passes=passes, converged=converged,
        method="direct", material=material, cell=cell)


def _twisted_equilibrium(material, cell, voltage, tilt, twist, dt, solver, flowx,
                         drive_x, drive_y):
    n = int(cell.nodes)
    twist = _profile(twist, "twist", n, cell.undeformed_twist())
    times = [0.0, dt] if dt > 0.0 else [0.0]
    drive = Drive(times=np.array(times), voltages=np.full(len(times), voltage),
                  drive_x=drive_x, drive_y=drive_y)
    start = {"tilt": tilt, "twist": twist}
    if flowx is not None:
        start["flowx"] = flowx
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        run = dynamics(material, cell, drive, start=start, solver=solver)
    snap = run.snapshot(len(times) - 1)
    snap.method = "direct"
    if dt > 0.0:
        snap.converged = None
    return snap


def dynamics(material, cell, drive, *, start=None, solver=None):
    """Every field of `cell` at the instants of `drive` (a Drive).

    `start` gives the starting profiles of the static instants (instant 0 and
    any instant that does not advance): None for the undeformed cell, a
    previous result (its last instant), or a dict with any of tilt, twist,
    volt_ac, volt_dc, flowx, flowy, each N values (one profile for every
    instant) or M x N values (one per instant).

    Returns a DynamicsResult. Warns (ConvergenceWarning) naming the instants
    whose solve reached the pass limit.
    """
    solver = Solver() if solver is None else solver
    check_material(material)
    check_cell(cell)
    if not isinstance(drive, Drive):
        raise ValueError(f"drive must be a norvane.Drive, got {type(drive).__name__}")
    times, voltages, ac, drive_x, drive_y = drive.arrays()
    m = times.size
    if m < 1:
        raise ValueError("drive.times must hold at least 1 instant, got 0")
    if m > INT32_MAX:
        raise ValueError(f"drive.times must hold at most {INT32_MAX} instants, got {m}")
    for name, array in (("drive.times", times), ("drive.voltages", voltages),
                        ("drive.drive_x", drive_x), ("drive.drive_y", drive_y)):
        bad = ~np.isfinite(array)
        if bad.any():
            i = int(np.flatnonzero(bad)[0])
            raise ValueError(f"{name} must hold finite values, got {array[i]!r} at instant {i}")
    advancing = bool(m > 1 and (np.diff(times) > 0.0).any())
    check_solver(solver, advancing=advancing)
    n = int(cell.nodes)
    species = len(cell.ions)
    if isinstance(start, (EquilibriumResult, DynamicsResult)):
        last = (lambda a: a) if isinstance(start, EquilibriumResult) else (lambda a: a[-1])
        start = {name: last(getattr(start, name))
                 for name in ("tilt", "twist", "volt_ac", "volt_dc", "flowx", "flowy")}
    start = dict(start or {})
    unknown = set(start) - {"tilt", "twist", "volt_ac", "volt_dc", "flowx", "flowy"}
    if unknown:
        raise ValueError(f"start may hold tilt, twist, volt_ac, volt_dc, flowx, flowy; "
                         f"got {', '.join(sorted(unknown))}")
    defaults = {"tilt": cell.undeformed_tilt(), "twist": cell.undeformed_twist()}
    profiles = {}
    for name in ("tilt", "twist", "volt_ac", "volt_dc", "flowx", "flowy"):
        value = start.get(name)
        if value is None:
            base = defaults.get(name, np.zeros(n))
            profiles[name] = np.ascontiguousarray(np.tile(base, (m, 1)))
            continue
        array = np.array(value, dtype=float)
        if array.ndim == 1 and array.size == n:
            array = np.tile(array, (m, 1))
        if array.shape != (m, n):
            raise ValueError(f"start[{name!r}] must hold {n} values or {m} x {n} "
                             f"(instants x nodes), got shape {np.shape(value)}")
        if not np.isfinite(array).all():
            raise ValueError(f"start[{name!r}] must hold finite values")
        profiles[name] = np.ascontiguousarray(array)

    c = _constants(material, cell)
    z = np.zeros(n)
    dz = np.zeros(n)
    ions = np.zeros(max(1, species * m * n))
    surface = np.zeros(max(1, species * m * 2))
    pass_counts = np.zeros(m, dtype=np.int32)
    scalars = [np.array([v], dtype=float) for v in
               (solver.tolerance, solver.min_dt, solver.change_tolerance, solver.weight)]
    s_tol, s_min, s_change, s_weight = scalars
    _lib.load().lcd_dynamics(
        _lib.int32_array([n]), _lib.int32_array([m]), _p(times), _p(voltages), _p(ac),
        _p(c.thickness), _p(c.elastic), _p(c.viscosity),
        _lib.int32_array([1 if drive.flow else 0]), _lib.int32_array([1 if drive.flow_y else 0]),
        _p(c.dielectric), _p(c.flexo), _p(c.anchoring), _p(c.easy_tilt), _p(c.reserved),
        _p(c.wall_twist), _p(drive_x), _p(drive_y), c.species, _p(c.density), _p(c.mobility),
        _p(c.diffusion), _p(c.charge), _p(c.surface), _p(z), _p(dz),
        _p(profiles["tilt"]), _p(profiles["twist"]), _p(profiles["volt_ac"]),
        _p(profiles["volt_dc"]), _p(profiles["flowx"]), _p(profiles["flowy"]), _p(ions),
        _p(surface), _lib.int32_array([int(solver.max_passes)]), _p(s_tol), _p(s_min),
        _p(s_change), _p(s_weight), _lib.int_pointer(pass_counts))

    limit = max(3, int(solver.max_passes))
    hit = pass_counts >= limit if int(solver.max_passes) > 3 else np.zeros(m, dtype=bool)
    if hit.any():
        where = np.flatnonzero(hit)
        listed = ", ".join(f"{i} (t = {times[i]:.4g} s)" for i in where[:5])
        more = f" and {where.size - 5} more" if where.size > 5 else ""
        warnings.warn(
            f"dynamics: {where.size} of {m} instants reached the pass limit of "
            f"{solver.max_passes} and may not have converged: instant {listed}{more}; raise "
            "solver.max_passes, or report instants more densely where the drive changes",
            ConvergenceWarning, stacklevel=2)
    return DynamicsResult(
        t=times, voltages=voltages, ac=ac != 0.0, z=z, dz=dz,
        tilt=profiles["tilt"], twist=profiles["twist"], volt_ac=profiles["volt_ac"],
        volt_dc=profiles["volt_dc"], flowx=profiles["flowx"], flowy=profiles["flowy"],
        ions=ions[:species * m * n].reshape(species, m, n),
        surface=surface[:species * m * 2].reshape(species, m, 2),
        pass_counts=pass_counts, hit_limit=hit, material=material, cell=cell)
