"""equilibrium() and dynamics(): checked arguments, library calls, numpy results
that say how far they can be trusted."""

import dataclasses
import math
import warnings

import numpy as np

from . import _lib
from .cell import Cell, Drive, Solver
from .material import EPS0, Material

INT32_MAX = 2 ** 31 - 1


class ConvergenceWarning(UserWarning):
    """A result that did not converge: a static solve or an instant that
    stopped at its pass limit, a voltage ramp that could not be continued, or
    a relaxation that did not settle. The message says which voltage or
    instant and what to change."""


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
    """Profiles of one equilibrium (or constant-drive) solve, each an array of
    N values on the nodes z (m) from the bottom electrode.

    tilt, twist (rad), volt_ac, volt_dc (V), flowx, flowy (m/s), ions (n x N,
    C/m^3).

    How it was reached:
      method       "direct" (one static solve), "continuation" (static solves
                   along a voltage ramp), "relax" (implicit time steps until
                   the cell settled), "continuation+relax" (a ramp that
                   stalled, finished by relaxation) or "dynamics" (an instant
                   of a dynamics run)
      solves       library solves the path took (a relaxation run counts its
                   reported instants)
      passes       passes of the solve that gave the profiles
      converged    whether that solve met the tolerance (for "relax": whether
                   the cell settled); None for a timed step (dt > 0), whose
                   histories run several solves together
      last_corrections  per solved equation (equation_names), the correction
                   norm of its last Newton step, sqrt(sum x^2)/N; None when
                   the cell was solved through lcd_dynamics, which reports
                   pass counts only
      residual_history, correction_history  per equation, the norms of every
                   Newton step (lcd_state only; empty otherwise)
      stalled_at   for a ramp that could not be continued: the last voltage
                   it reached (V)
      settle_time  for a relaxation: the time relaxed (s)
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
    converged: object
    method: str
    solves: int = 1
    last_corrections: object = None
    stalled_at: float = None
    settle_time: float = None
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
    ions is n x M x N and surface n x M x 2 (C/m^3).

    Convergence per instant, from the pass counter the library reports
    (pass_counts: passes of the instant's last solve plus one):
      passes     passes of the instant's last solve (a static solve, or the
                 last implicit step of its step-doubling run)
      hit_limit  the solve ran up to max_passes: it may not have converged
                 (one that met the tolerance on exactly its last allowed pass
                 is counted here too; with max_passes <= 3 every instant is)
      converged  not hit_limit
    The library keeps no correction norms of a dynamics run.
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

    @property
    def passes(self):
        return self.pass_counts.astype(np.int64) - 1

    @property
    def converged(self):
        return ~self.hit_limit

    def midplane(self, field="tilt"):
        """The time course of a field at the middle node."""
        return getattr(self, field)[:, self.z.size // 2]

    def snapshot(self, c):
        """Instant c as an EquilibriumResult (histories empty)."""
        return EquilibriumResult(
            voltage=float(self.voltages[c]), z=self.z, dz=self.dz, tilt=self.tilt[c].copy(),
            twist=self.twist[c].copy(), volt_ac=self.volt_ac[c].copy(),
            volt_dc=self.volt_dc[c].copy(), flowx=self.flowx[c].copy(),
            flowy=self.flowy[c].copy(), ions=self.ions[:, c, :].copy(),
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
# Thresholds and time scales of the discrete cell.

def _planar(cell):
    return float(np.mean(cell.easy_tilt)) > 0.25 * math.pi


def _mode_constant(material, cell):
    """The elastic constant of the deformation the field drives: splay (with
    the twist correction) for a planar cell, bend for a homeotropic one."""
    if _planar(cell):
        phi = cell.twist_angle / math.pi
        return material.k11 + (material.k33 - 2.0 * material.k22) * phi * phi
    return material.k33


def _lowest_mode(k, anchoring, thickness):
    """Wavenumber q of the slowest tilt mode of a layer of `thickness` with the
    tilt anchoring strengths `anchoring` (0 = fixed): the smallest root of
    q d = atan(W0/(K q)) + atan(Wd/(K q)), pi/d with both plates fixed."""
    def phase(w, q):
        return 0.5 * math.pi if w == 0.0 else math.atan(w / (k * q))

    def f(q):
        return q * thickness - phase(anchoring[0], q) - phase(anchoring[1], q)

    lo, hi = 1e-12 / thickness, math.pi / thickness
    if f(hi) <= 0.0:
        return hi
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if f(mid) > 0.0:
            hi = mid
        else:
            lo = mid
    return 0.5 * (lo + hi)


def _effective_thickness(cell):
    # The field equations space their N nodes by d/N: the discrete cell spans
    # (N - 1) d / N between its plates.
    n = int(cell.nodes)
    return cell.thickness * (n - 1) / n


def threshold(material, cell):
    """The Freedericksz threshold of the discrete cell without pretilt, V (rms),
    or inf when the field only holds the undeformed state: splay (with the
    twist correction for a twisted cell) for a planar cell of positive
    anisotropy, bend for a homeotropic cell of negative anisotropy. Weak
    anchoring lowers it: q d = atan(W0/(K q)) + atan(Wd/(K q)) gives the
    wavenumber of the critical mode and V_th = q d sqrt(K / (eps0 |delta eps|)).
    With fixed anchoring this is pi sqrt(K / (eps0 |delta eps|))."""
    planar = _planar(cell)
    if not ((material.eps_delta > 0 and planar) or (material.eps_delta < 0 and not planar)):
        return math.inf
    k = _mode_constant(material, cell)
    d = _effective_thickness(cell)
    anchoring = tuple(float(w) for w in cell.anchoring)
    if anchoring == (0.0, 0.0):
        return math.pi * math.sqrt(k / (EPS0 * abs(material.eps_delta)))
    q = _lowest_mode(k, anchoring, d)
    return q * d * math.sqrt(k / (EPS0 * abs(material.eps_delta)))


def _toward(material):
    # The tilt the field pulls the director to: along z for a positive anisotropy.
    return 0.0 if material.eps_delta > 0 else 0.5 * math.pi


def relaxation_time(material, cell):
    """Decay time gamma1 / (K q^2) of the slowest tilt mode without field, s:
    gamma1 d^2 / (K pi^2) with fixed anchoring (K = K11 planar, K33
    homeotropic), longer with weak anchoring."""
    k = material.k11 if _planar(cell) else material.k33
    anchoring = tuple(float(w) for w in cell.anchoring)
    if anchoring == (0.0, 0.0):
        return material.gamma1 * cell.thickness ** 2 / (k * math.pi ** 2)
    q = _lowest_mode(k, anchoring, cell.thickness)
    return material.gamma1 / (k * q * q)


# --------------------------------------------------------------------------
# One static solve.

def _needs_dynamics(material, cell):
    """Whether the cell needs more than the AC potential and the tilt, which
    is all lcd_state solves: the twist of a twisted cell, or the DC potential
    that the library adds for a flexoelectric coefficient (through the
    polarisation it induces) or for mobile ions."""
    ions = len(cell.ions) > 0 and float(cell.ions[0].density) > 0.0
    return cell.twisted_cell or abs(material.flexo / EPS0) > 1e-6 or ions


def _static_solve(material, cell, voltage, tilt, twist, solver, flowx=None, ions=None,
                  drive_x=0.0, drive_y=0.0):
    """One static solve from the given profiles (already checked), through
    lcd_state or, when the cell needs more equations, lcd_dynamics."""
    if _needs_dynamics(material, cell):
        return _dynamics_static(material, cell, voltage, tilt, twist, solver, flowx,
                                drive_x, drive_y)
    return _state_call(material, cell, voltage, tilt, 0.0, solver, flowx, ions,
                       drive_x, drive_y)


def _dynamics_static(material, cell, voltage, tilt, twist, solver, flowx, drive_x, drive_y):
    n = int(cell.nodes)
    start = {"tilt": np.array(tilt, dtype=float),
             "twist": _profile(twist, "twist", n, cell.undeformed_twist())}
    if flowx is not None:
        start["flowx"] = _profile(flowx, "flowx", n, None)
    drive = Drive(times=np.zeros(1), voltages=np.full(1, float(voltage)),
                  drive_x=drive_x, drive_y=drive_y)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        run = dynamics(material, cell, drive, start=start, solver=solver)
        snap = run.snapshot(0)
        if run.hit_limit[0]:
            # The counter also reaches the limit when the last allowed pass
            # met the tolerance: one more allowed pass tells the two apart
            # (a converged solve stops where it stopped before).
            more = solver.replace(max_passes=max(4, int(solver.max_passes) + 1))
            again = dynamics(material, cell, drive, start=start, solver=more)
            snap.converged = bool(again.pass_counts[0] == run.pass_counts[0])
    snap.method = "direct"
    snap.equation_names = ("tilt", "twist") if cell.twisted_cell else ("tilt",)
    return snap


def _state_call(material, cell, voltage, tilt, dt, solver, flowx=None, ions=None,
                drive_x=0.0, drive_y=0.0):
    """One lcd_state call: a static solve (dt <= 0) or the state after dt."""
    n = int(cell.nodes)
    tilt = np.array(tilt, dtype=float)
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
    if dt > 0.0:
        # A timed step runs many solves whose histories run together (and
        # may not fit their rows): its convergence is not known from them.
        passes, converged, last = None, None, None
    elif passes_limit >= 2:
        passes = len(cor_rows[1])
        converged = all(row.size > 0 and solver.tolerance > row[-1] for row in cor_rows)
        last = tuple(float(row[-1]) for row in cor_rows)
    else:
        # With a pass limit of 1 a static solve still makes its two passes,
        # but a history row holds one entry: the last norms are not reported.
        passes, converged, last = 2, None, None
    return EquilibriumResult(
        voltage=float(voltage), z=cell.z(), dz=cell.dz(), tilt=tilt,
        twist=np.full(n, float(cell.wall_twist[0])), volt_ac=volt_ac, volt_dc=volt_dc,
        flowx=flowx, flowy=flowy,
        ions=ion_profiles[:species * n].reshape(species, n),
        equation_names=("volt_ac", "tilt"), residual_history=res_rows,
        correction_history=cor_rows, passes=passes, converged=converged,
        method="direct", last_corrections=last, material=material, cell=cell)


# --------------------------------------------------------------------------
# The two calls.

_PATHS = ("auto", "continuation", "relax", "direct")


def equilibrium(material, cell, voltage, *, start=None, start_voltage=None, twist=None,
                dt=0.0, solver=None, path="auto", step=0.025, min_step=None, settle=None,
                settle_tolerance=1e-6, flowx=None, ions=None, drive_x=0.0, drive_y=0.0):
    """The director profile of `cell` at a constant AC (rms) `voltage` (V).

    A static solve is one Newton iteration: from a crude start above the
    threshold it may stay on the undeformed state, land on the mirror state
    or run away. equilibrium() therefore follows the branch connected to the
    field-free cell, by one of two paths:

    path "continuation": static solves along a voltage ramp from 0 V (or from
        `start` at `start_voltage`) to `voltage`, in steps of at most `step`
        V, each from the previous result. A step whose solve does not meet
        the tolerance (the pass limit is raised up to 16-fold first, for the
        slow convergence next to the threshold), whose profile jumps by more
        than 0.25 rad, or which bends the tilt outside the range between
        the easy tilt and the field direction is halved, down to `min_step`
        (default step/256); twelve failed steps within one whole step also
        end the ramp.
        Past that the ramp has stalled: it is finished by relaxation from the
        last state it reached (method "continuation+relax", stalled_at says
        where), and a ConvergenceWarning follows if that does not settle.
        A cell whose undeformed state is an equilibrium at every voltage (no
        pretilt) is started bent once past its threshold.
    path "relax": implicit time steps through lcd_dynamics from the start at
        its voltage, with the field switched to `voltage` at t = 0, reported
        at instants that double in spacing, until the largest change of tilt
        and twist over an interval is below `settle_tolerance` (rad) and
        falling, and that interval's solve met the tolerance; runs over 30,
        120, 480, ... up to 10^5 relaxation times are tried in turn (or one
        of `settle` seconds). The settled state is polished by a
        static solve when that solve converges and stays within 1e-4 rad.
    path "auto" (default): relax a twisted cell within 10 % of its threshold
        (where its static solve loses the branch), continue otherwise.
    path "direct": one static solve from `start` (default: the undeformed
        profile).

    `start` is a previous result (which carries its voltage) or a tilt
    profile, taken as the state at `start_voltage`; with path "auto", a
    profile without `start_voltage` is solved directly. Continuation and
    relaxation begin with a static solve at `start_voltage` (default 0 V)
    from the start.

    Cells that need more than the tilt and the AC potential (a twisted cell,
    a flexoelectric coefficient, mobile ions) are solved through
    lcd_dynamics; `twist` is then the starting twist (default: uniform
    rotation). With dt > 0 the profile after dt seconds from `start` is
    returned instead (lcd_state only; use dynamics() for the other cells).

    Returns an EquilibriumResult; warns (ConvergenceWarning) when its
    result did not converge, saying at which voltage and what to change.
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
        if start_voltage is None:
            start_voltage = (start.voltage if isinstance(start, EquilibriumResult)
                             else float(start.voltages[-1]))
        if twist is None:
            twist = start.twist if start.twist.ndim == 1 else start.twist[-1]
        start = start.tilt if start.tilt.ndim == 1 else start.tilt[-1]
    if start_voltage is not None:
        start_voltage = _finite(start_voltage, "start_voltage", " (V)")
    tilt = _profile(start, "start", n, cell.undeformed_tilt())
    if twist is not None:
        twist = _profile(twist, "twist", n, None)
    drive_x = _finite(drive_x, "drive_x", " (Pa/m)")
    drive_y = _finite(drive_y, "drive_y", " (Pa/m)")
    if flowx is not None:
        flowx = _profile(flowx, "flowx", n, None)
    extra = dict(flowx=flowx, ions=ions, drive_x=drive_x, drive_y=drive_y)
    if ions is not None and _needs_dynamics(material, cell):
        raise ValueError("ions: starting ion profiles are not taken for this cell, which is "
                         "solved through lcd_dynamics (it starts the ions from their mean "
                         "densities)")
    if dt > 0.0:
        if _needs_dynamics(material, cell):
            raise ValueError("dt > 0: a timed step is available for cells without twist, "
                             "flexoelectric coefficient and mobile ions; use dynamics() with "
                             "a Drive for this cell")
        return _state_call(material, cell, voltage, tilt, dt, solver, **extra)
    step = _positive(step, "step", " (V)")
    min_step = step / 256.0 if min_step is None else _positive(min_step, "min_step", " (V)")
    if settle is not None:
        settle = _positive(settle, "settle", " (s)")
    settle_tolerance = _positive(settle_tolerance, "settle_tolerance", " (rad)")

    from . import _paths

    if path == "direct" or (path == "auto" and start is not None and start_voltage is None):
        result = _static_solve(material, cell, voltage, tilt, twist, solver, **extra)
        if result.converged is False:
            _paths.warn_static(result, solver, "direct", stacklevel=2)
        return result
    if path == "auto":
        v_th = threshold(material, cell)
        near = cell.twisted_cell and math.isfinite(v_th) and abs(abs(voltage) - v_th) <= 0.1 * v_th
        path = "relax" if near else "continuation"
    v0 = 0.0 if start_voltage is None else start_voltage
    if path == "continuation":
        return _paths.continuation(material, cell, voltage, solver, step, min_step, tilt,
                                   twist, v0, settle, settle_tolerance, extra)
    return _paths.relax(material, cell, voltage, solver, settle, settle_tolerance, tilt, twist,
                        v0, extra)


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

    # The pass counter of a solve that stops at its limit is max(3, max_passes).
    hit = pass_counts >= max(3, int(solver.max_passes))
    if hit.any():
        where = np.flatnonzero(hit)
        listed = ", ".join(f"{i} (t = {times[i]:.4g} s, {voltages[i]:.4g} V)"
                           for i in where[:5])
        more = f" and {where.size - 5} more" if where.size > 5 else ""
        warnings.warn(
            f"dynamics: {where.size} of {m} instants reached the pass limit of "
            f"{solver.max_passes} and may not have converged to tolerance "
            f"{solver.tolerance:g}: instant {listed}{more}; raise solver.max_passes (above 3 "
            "for the count to tell), or report instants more densely where the drive changes",
            ConvergenceWarning, stacklevel=2)
    return DynamicsResult(
        t=times, voltages=voltages, ac=ac != 0.0, z=z, dz=dz,
        tilt=profiles["tilt"], twist=profiles["twist"], volt_ac=profiles["volt_ac"],
        volt_dc=profiles["volt_dc"], flowx=profiles["flowx"], flowy=profiles["flowy"],
        ions=ions[:species * m * n].reshape(species, m, n),
        surface=surface[:species * m * 2].reshape(species, m, 2),
        pass_counts=pass_counts, hit_limit=hit, material=material, cell=cell)
