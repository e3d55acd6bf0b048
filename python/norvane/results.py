"""What a solve returns: the profiles as numpy arrays, and how far they can be trusted."""

from __future__ import annotations

import dataclasses
import importlib
import json
import os
import warnings
from typing import Any, Optional

import numpy as np

from ._version import __version__ as LIBRARY_VERSION
from .cell import Cell, IonSpecies
from .drive import Drive
from .material import Material
from .solver import Solver

FILE_FORMAT = 1


class ConvergenceWarning(UserWarning):
    """A result that did not converge.

    A static solve or an instant that stopped at its pass limit, a voltage
    ramp that could not be continued, or a relaxation that did not settle.
    The message says which voltage or instant and what to change."""


class DirectorWarning(ConvergenceWarning):
    """A twisted cell's result whose angles do not resolve its director.

    The tilt and twist angles hold the director only up to whole turns of the
    twist, and up to (tilt, twist) -> (-tilt, twist + pi) across the normal.
    Where the director stands close to the normal, or neighbouring twists
    differ by more than a quarter turn, or the twist winds by more half turns
    than the plates prescribe, the grid does not resolve the director there:
    the result may hold a wound state that the continuum does not have. Being
    a ConvergenceWarning, it is filtered with the other convergence warnings."""


# An interior tilt this close to the normal (rad) leaves the twist undetermined.
NORMAL_TILT = 1e-3


def unresolved_director(tilt: np.ndarray, twist: np.ndarray, wall_twist: tuple) -> list:
    """What in one profile of a twisted cell the grid does not resolve.

    Parameters
    ----------
    tilt, twist : numpy.ndarray
        One profile, N values each, rad.
    wall_twist : tuple
        Twist prescribed at z = 0 and z = d, rad.

    Returns
    -------
    list of str
        One sentence per finding (empty when the profile is resolved): a
        neighbour twist step of the director's in-plane part beyond pi/2,
        whole turns and the representations of one director across the
        normal and under reversal removed, a twist that winds by more than
        pi/2 beyond the plates' twist when every step is counted modulo pi,
        or an interior tilt within NORMAL_TILT of the normal.
    """
    tilt = np.asarray(tilt, dtype=float)
    twist = np.asarray(twist, dtype=float)
    found = []
    # Each node's azimuth of the director's in-plane part, with the director
    # taken as the one of its two signs that points up: (-tilt, twist + pi) and
    # (pi - tilt, twist + pi) are that director too, and leave it unchanged.
    reversed_part = np.sign(np.cos(tilt)) * np.sin(tilt) < 0.0
    azimuth = twist + np.where(reversed_part, np.pi, 0.0)
    step = np.diff(azimuth)
    turns = step - 2.0 * np.pi * np.round(step / (2.0 * np.pi))
    wide = np.flatnonzero(np.abs(turns) > 0.5 * np.pi)
    if wide.size:
        i = int(wide[np.argmax(np.abs(turns[wide]))])
        found.append(f"the twist between nodes {i} and {i + 1} differs by "
                     f"{np.degrees(turns[i]):.1f} deg (whole turns removed), more than a "
                     "quarter turn")
    halves = step - np.pi * np.round(step / np.pi)
    extra = float(np.sum(halves) - (wall_twist[1] - wall_twist[0]))
    if abs(extra) > 0.5 * np.pi:
        found.append(f"the twist winds by {np.degrees(extra):.0f} deg more than the plates "
                     "prescribe")
    inner = np.abs(np.sin(tilt[1:-1])) < NORMAL_TILT
    if inner.any():
        i = int(np.flatnonzero(inner)[0]) + 1
        found.append(f"the tilt at node {i} is {abs(np.sin(tilt[i])):.1e} rad from the normal")
    return found


def warn_unresolved_director(what: str, tilt: np.ndarray, twist: np.ndarray, cell: Cell,
                             stacklevel: int = 3) -> None:
    """Warn (DirectorWarning) when a twisted cell's profile is not resolved."""
    if cell is None or not cell.twisted_cell:
        return
    found = unresolved_director(tilt, twist, cell.wall_twist)
    if found:
        warnings.warn(
            f"{what}: {'; '.join(found)}. The grid does not resolve the director there: a "
            "released twisted cell whose director crossed the normal may be holding a wound "
            "state the continuum does not have. Compare result.director() with a run on a "
            "finer grid, and take optics from the director, not from raw twist differences",
            DirectorWarning, stacklevel=stacklevel)


def director(tilt: np.ndarray, twist: np.ndarray) -> np.ndarray:
    """The director n = (sin t cos p, sin t sin p, cos t), shape (..., 3)."""
    s = np.sin(tilt)
    return np.stack([s * np.cos(twist), s * np.sin(twist), np.cos(tilt)], axis=-1)


def _range(values: np.ndarray, unit: str) -> str:
    values = np.asarray(values, dtype=float)
    if values.size == 0:
        return "none"
    lo, hi = float(np.nanmin(values)), float(np.nanmax(values))
    return f"{lo:.4g} {unit}" if lo == hi else f"{lo:.4g} … {hi:.4g} {unit}"


@dataclasses.dataclass(repr=False)
class EquilibriumResult:
    """Profiles of one equilibrium (or constant-drive) solve.

    Each profile is an array of N values on the nodes `z` (m) from the
    bottom electrode.

    Attributes
    ----------
    voltage : float
        The drive, V (rms).
    z, dz : numpy.ndarray
        Node positions and control-volume widths, m.
    tilt, twist : numpy.ndarray
        Director tilt from the cell normal and azimuth, rad.
    volt_ac, volt_dc : numpy.ndarray
        AC (rms) and DC potentials, V.
    flowx, flowy : numpy.ndarray
        Flow velocities, m/s.
    ions : numpy.ndarray
        Ion concentrations, species x N, C/m^3.
    method : str
        How it was reached: "direct" (one static solve), "continuation"
        (static solves along a voltage ramp), "relaxation" (implicit time
        steps until the cell settled), "continuation+relaxation" (a ramp
        that stalled, finished by relaxation) or "dynamics" (an instant of a
        dynamics run).
    solves : int
        Library solves the path took (a relaxation counts its reported
        instants).
    passes : int or None
        Passes of the solve that gave the profiles.
    converged : bool or None
        Whether that solve met the tolerance (for a relaxation: whether the
        cell settled); None for a timed step (dt > 0), whose histories run
        several solves together.
    equation_names : tuple of str
        The solved equations, in the order of the histories.
    last_corrections : tuple of float or None
        Per solved equation, the correction norm of its last Newton step,
        sqrt(sum x^2)/N; None when the cell was solved through lcd_dynamics,
        which reports pass counts only.
    residual_history, correction_history : list of numpy.ndarray
        Per equation, the norms of every Newton step (lcd_state only).
    stalled_at : float or None
        For a ramp that could not be continued: the last voltage it reached, V.
    settle_time : float or None
        For a relaxation: the time relaxed, s.
    material, cell, solver : Material, Cell, Solver
        What was solved, and how.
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
    passes: Optional[int]
    converged: Optional[bool]
    method: str
    solves: int = 1
    last_corrections: Optional[tuple] = None
    stalled_at: Optional[float] = None
    settle_time: Optional[float] = None
    material: Optional[Material] = None
    cell: Optional[Cell] = None
    solver: Optional[Solver] = None

    def __repr__(self) -> str:
        return (f"EquilibriumResult({self.voltage:.4g} V, {self.method}, N = {self.z.size}, "
                f"converged {self.converged}, passes {self.passes}, tilt "
                f"{_range(np.degrees(self.tilt), '°')})")

    def field(self, potential: str = "ac") -> np.ndarray:
        """The electric field E_z = -dV/dz at the nodes, V/m.

        Parameters
        ----------
        potential : {"ac", "dc", "both"}
            The AC potential's field (rms), the DC potential's, or both as a
            (2, N) array (AC first).
        """
        return _field(self.volt_ac, self.volt_dc, self.z, potential, axis=0)

    def director(self) -> np.ndarray:
        """The director (nx, ny, nz) at each node, N x 3."""
        return director(self.tilt, self.twist)

    def save(self, path: str, optics: Any = None) -> str:
        """Writes the result to `path` (a .npz file) with its metadata.

        Parameters
        ----------
        path : str
            File name; ".npz" is appended when missing.
        optics : Optics, optional
            The optics the result is meant to be seen through, recorded too.

        Returns
        -------
        str
            The file written. `norvane.load` reads it back.
        """
        return _save(self, path, optics)


def _field(volt_ac, volt_dc, z, potential, axis):
    if potential == "ac":
        return -np.gradient(volt_ac, z, axis=axis)
    if potential == "dc":
        return -np.gradient(volt_dc, z, axis=axis)
    if potential == "both":
        return np.stack([-np.gradient(volt_ac, z, axis=axis), -np.gradient(volt_dc, z, axis=axis)])
    raise ValueError(f"potential must be 'ac', 'dc' or 'both', got {potential!r}")


@dataclasses.dataclass(repr=False)
class DynamicsResult:
    """Every field at M instants.

    Profiles are M x N arrays (instant, node); `ions` is n x M x N and
    `surface` n x M x 2 (C/m^3).

    Attributes
    ----------
    t, voltages : numpy.ndarray
        The instants, s, and the drive, V.
    ac : numpy.ndarray of bool
        AC drive at each instant.
    z, dz : numpy.ndarray
        Node positions and control-volume widths, m.
    tilt, twist : numpy.ndarray
        rad.
    volt_ac, volt_dc : numpy.ndarray
        V.
    flowx, flowy : numpy.ndarray
        m/s.
    pass_counts : numpy.ndarray of int32
        The library's pass counter per instant (passes of the instant's
        last solve plus one).
    hit_limit : numpy.ndarray of bool
        The instant's solve ran up to max_passes and may not have converged
        (one that met the tolerance on exactly its last allowed pass is
        counted here too; with max_passes <= 3 every instant is).
    integrator : str
        The time integration that ran: "adaptive" (steps chosen by error
        control) or "step-doubling" (the instants' intervals, split where a
        whole step and two half steps disagree). dynamics()'s default
        integrator="auto" resolves to "step-doubling" for a twisted cell run
        with backflow and to "adaptive" otherwise; this field holds the
        resolved name.
    steps : int or None
        Steps the adaptive integrator accepted over the run (None for step
        doubling, which does not report them).
    status : str
        "done"; "step budget" (solver.max_steps reached, or the library's
        work bound, see Solver) or "cancelled" (by the progress callback or
        Ctrl-C): the instants from `reached` on were not computed and hold
        their starting profiles; "unconverged" (done, but a static instant's
        solve, or some step accepted at min_dt, did not converge).
    reached : int
        Instants computed (M when done).
    material, cell, drive, solver
        What was solved.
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
    material: Optional[Material] = None
    cell: Optional[Cell] = None
    integrator: str = "step-doubling"
    drive: Any = None
    solver: Any = None
    steps: Optional[int] = None
    status: str = "done"
    reached: Optional[int] = None

    def __post_init__(self) -> None:
        if self.reached is None:
            self.reached = int(self.t.size)

    def __len__(self) -> int:
        return self.t.size

    def __repr__(self) -> str:
        steps = f" ({self.steps} steps)" if self.steps is not None else ""
        status = "" if self.status == "done" else f", {self.status} at instant {self.reached}"
        return (f"DynamicsResult({self.t.size} instants, t = {_range(self.t, 's')}, "
                f"{_range(self.voltages, 'V')}, N = {self.z.size}, {self.integrator}{steps}, "
                f"{int(np.count_nonzero(self.hit_limit))} at the pass limit{status})")

    @property
    def passes(self) -> np.ndarray:
        """Passes of each instant's last solve."""
        return self.pass_counts.astype(np.int64) - 1

    @property
    def converged(self) -> np.ndarray:
        """Per instant: the solve stopped before its pass limit."""
        return ~self.hit_limit

    def midplane(self, field: str = "tilt") -> np.ndarray:
        """The time course of a field (an attribute name) at the middle node."""
        return getattr(self, field)[:, self.z.size // 2]

    def snapshot(self, c: int) -> EquilibriumResult:
        """Instant `c` as an EquilibriumResult (histories empty)."""
        return EquilibriumResult(
            voltage=float(self.voltages[c]), z=self.z, dz=self.dz, tilt=self.tilt[c].copy(),
            twist=self.twist[c].copy(), volt_ac=self.volt_ac[c].copy(),
            volt_dc=self.volt_dc[c].copy(), flowx=self.flowx[c].copy(),
            flowy=self.flowy[c].copy(), ions=self.ions[:, c, :].copy(),
            equation_names=(), residual_history=[], correction_history=[],
            passes=int(self.pass_counts[c]) - 1, converged=not bool(self.hit_limit[c]),
            method="dynamics", material=self.material, cell=self.cell, solver=self.solver)

    def field(self, potential: str = "ac") -> np.ndarray:
        """E_z = -dV/dz, M x N, V/m.

        Parameters
        ----------
        potential : {"ac", "dc", "both"}
            The AC potential's field (rms), the DC potential's, or both as a
            (2, M, N) array (AC first).
        """
        return _field(self.volt_ac, self.volt_dc, self.z, potential, axis=1)

    def director(self) -> np.ndarray:
        """The director (nx, ny, nz), M x N x 3."""
        return director(self.tilt, self.twist)

    def save(self, path: str, optics: Any = None) -> str:
        """Writes the result to `path` (a .npz file) with its metadata.

        Parameters
        ----------
        path : str
            File name; ".npz" is appended when missing.
        optics : Optics, optional
            The optics the result is meant to be seen through, recorded too.

        Returns
        -------
        str
            The file written. `norvane.load` reads it back.
        """
        return _save(self, path, optics)


# --------------------------------------------------------------------------
# Files: one .npz holding every array, and a JSON record "metadata" with the
# library version, the material, cell, drive, solver and optics, and the
# scalars of the result.

_ARRAYS = {
    "EquilibriumResult": ("z", "dz", "tilt", "twist", "volt_ac", "volt_dc", "flowx", "flowy",
                          "ions"),
    "DynamicsResult": ("t", "voltages", "ac", "z", "dz", "tilt", "twist", "volt_ac", "volt_dc",
                       "flowx", "flowy", "ions", "surface", "pass_counts", "hit_limit"),
}
_SCALARS = {
    "EquilibriumResult": ("voltage", "passes", "converged", "method", "solves", "stalled_at",
                          "settle_time", "equation_names", "last_corrections"),
    "DynamicsResult": ("integrator", "steps", "status", "reached"),
}


def _plain(value: Any) -> Any:
    if isinstance(value, (np.integer,)):
        return int(value)
    if isinstance(value, (np.floating,)):
        return float(value)
    if isinstance(value, (np.bool_,)):
        return bool(value)
    if isinstance(value, tuple):
        return [_plain(v) for v in value]
    return value


def _record(obj: Any) -> Any:
    if obj is None:
        return None
    if hasattr(obj, "as_dict"):
        return obj.as_dict()
    if dataclasses.is_dataclass(obj):
        return {k: _plain(v) for k, v in dataclasses.asdict(obj).items()}
    raise ValueError(f"cannot record {type(obj).__name__} in a result file")


def _save(result: Any, path: str, optics: Any) -> str:
    kind = type(result).__name__
    path = os.fspath(path)
    if not path.endswith(".npz"):
        path += ".npz"
    meta = {
        "format": FILE_FORMAT, "kind": kind, "library_version": LIBRARY_VERSION,
        "material": _record(result.material), "cell": _record(result.cell),
        "drive": _record(getattr(result, "drive", None)),
        "solver": _record(getattr(result, "solver", None)),
        "optics": _record(optics),
        "optics_class": (f"{type(optics).__module__}:{type(optics).__qualname__}"
                         if optics is not None else None),
        "scalars": {name: _plain(getattr(result, name)) for name in _SCALARS[kind]},
    }
    arrays = {name: np.asarray(getattr(result, name)) for name in _ARRAYS[kind]}
    if kind == "EquilibriumResult":
        for label in ("residual_history", "correction_history"):
            rows = getattr(result, label)
            meta[label + "_rows"] = len(rows)
            for k, row in enumerate(rows):
                arrays[f"{label}_{k}"] = np.asarray(row, dtype=float)
    text = json.dumps(meta, allow_nan=True)
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    np.savez_compressed(path, metadata=np.array(text), **arrays)
    return path


def _material(record: Optional[dict]) -> Optional[Material]:
    return None if record is None else Material(**record)


def _cell(record: Optional[dict]) -> Optional[Cell]:
    if record is None:
        return None
    record = dict(record)
    record["ions"] = tuple(IonSpecies(**ion) for ion in record.get("ions", ()))
    return Cell(**record)


def _optics(record: Optional[dict], where: Optional[str]) -> Any:
    if record is None or not where:
        return None
    module, _, name = where.partition(":")
    if not module.startswith("norvane"):
        raise ValueError(f"optics class {where!r} is not one of norvane's")
    return getattr(importlib.import_module(module), name)(**record)


def load(path: str) -> Any:
    """Reads a result written by `save`.

    Parameters
    ----------
    path : str
        A .npz file written by `EquilibriumResult.save` or `DynamicsResult.save`.

    Returns
    -------
    EquilibriumResult or DynamicsResult
        With its material, cell, solver (and drive) rebuilt, checked as when
        they were made; ``result.optics`` is the recorded Optics or None and
        ``result.metadata`` the whole record (library version included).

    Raises
    ------
    ValueError
        For a file that is not a saved result, or of a later format.
    """
    path = os.fspath(path)
    with np.load(path, allow_pickle=False) as data:
        if "metadata" not in data.files:
            raise ValueError(f"{path}: not a norvane result file (no metadata record)")
        meta = json.loads(str(data["metadata"]))
        arrays = {name: data[name] for name in data.files if name != "metadata"}
    if meta.get("format", 0) > FILE_FORMAT:
        raise ValueError(f"{path}: file format {meta.get('format')} is newer than this "
                         f"package reads ({FILE_FORMAT}); it was written by library "
                         f"{meta.get('library_version')}")
    kind = meta.get("kind")
    if kind not in _ARRAYS:
        raise ValueError(f"{path}: unknown result kind {kind!r}")
    fields = {name: arrays[name] for name in _ARRAYS[kind]}
    scalars = dict(meta["scalars"])
    common = dict(material=_material(meta["material"]), cell=_cell(meta["cell"]))
    solver = None if meta.get("solver") is None else Solver(**meta["solver"])
    if kind == "EquilibriumResult":
        histories = {}
        for label in ("residual_history", "correction_history"):
            histories[label] = [arrays[f"{label}_{k}"] for k in range(meta[label + "_rows"])]
        for name in ("equation_names", "last_corrections"):
            if scalars.get(name) is not None:
                scalars[name] = tuple(scalars[name])
        result = EquilibriumResult(**fields, **scalars, **histories, **common, solver=solver)
    else:
        fields["ac"] = fields["ac"].astype(bool)
        fields["hit_limit"] = fields["hit_limit"].astype(bool)
        drive = None if meta.get("drive") is None else Drive(**meta["drive"])
        result = DynamicsResult(**fields, **scalars, **common, drive=drive, solver=solver)
    result.optics = _optics(meta.get("optics"), meta.get("optics_class"))
    result.metadata = meta
    return result
