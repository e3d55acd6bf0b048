"""What a solve returns: the profiles as numpy arrays, and how far they can be trusted."""

from __future__ import annotations

import dataclasses
import json
import math
import os
import stat
import struct
import warnings
import tokenize
import zipfile
import zlib
from typing import Any, Callable, NamedTuple, Optional, Sequence

import numpy as np

from . import checks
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
        last solve plus one; adaptive runs: the largest counter of any solve
        since the instant before, retried ones included).
    hit_limit : numpy.ndarray of bool
        The instant's solve ran up to max_passes and may not have converged
        (one that met the tolerance on exactly its last allowed pass is
        counted here too; with max_passes <= 3 every instant is). Adaptive
        runs: static instants as said; an advancing instant only when the
        run is "unconverged", since the integrator takes no step whose solve
        stopped at the limit (it retries it shorter) unless at min_dt; its
        pass_counts still count the retried solves.
    integrator : str
        The time integration that ran: "adaptive" (steps chosen by error
        control) or "step-doubling" (the instants' intervals, split where a
        whole step and two half steps disagree). dynamics()'s default
        integrator="auto" resolves to "adaptive" for every cell; this field
        holds the resolved name.
    steps : int or None
        Steps the integrator accepted over the run (for step doubling, the
        intervals it took without splitting them further); None where the
        library predates step doubling's progress reports.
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


# Kinds that modules above this one add (the two-dimensional results): their
# arrays and scalars to save, and the function that rebuilds one from a file
# whose members and metadata load() has already bounded.
_REBUILDERS: dict = {}


def register_kinds(arrays: dict, scalars: dict, rebuild: Callable) -> None:
    """Adds result kinds to the format: `arrays` and `scalars` name what
    `save` writes per kind, `rebuild(path, archive, members, meta)` reads one."""
    _ARRAYS.update(arrays)
    _SCALARS.update(scalars)
    for kind in arrays:
        _REBUILDERS[kind] = rebuild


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
    if optics is not None and type(optics) is not OPTICS_CLASSES.get(OPTICS_CLASS):
        raise ValueError(f"optics must be a norvane.Optics, got {type(optics).__name__}")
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
        "optics_class": OPTICS_CLASS if optics is not None else None,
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


# --------------------------------------------------------------------------
# Reading a file back. A result file comes from anywhere (users exchange
# them), so load() rebuilds only what the format defines: the four model
# classes and the optics through their own constructors, which check every
# value as they check a user's, and the arrays after their sizes have been
# checked against the zip directory and the metadata. Nothing in the file
# names code to run: the one class name the format records (the optics')
# is looked up in OPTICS_CLASSES.


class FileFormatError(ValueError):
    """A file that `load` refuses: not a result file, damaged, of a format
    this package does not read, or holding a value the model refuses.

    The message names the file and the field at fault, on one line.

    Attributes
    ----------
    path : str
        The file.
    field : str
        What in it was refused ("metadata.format", "array tilt", "cell", ...).
    """

    def __init__(self, path: str, field: str, message: str) -> None:
        text = message if message.startswith(field) else f"{field}: {message}"
        super().__init__(f"{path}: {' '.join(text.split())}")
        self.path = path
        self.field = field


# The classes an optics record may name, by the name the file records (the
# class's module and qualified name, as files have always recorded it). The
# optics sit above the results, so norvane.optics.stack enters its class
# here on import; a file's text only ever selects from this table.
OPTICS_CLASS = "norvane.optics.stack:Optics"
OPTICS_CLASSES: dict = {}

# The most a deflate stream can expand: a match of at most 258 bytes costs
# at least 2 bits, so n compressed bytes decode to at most 1032 n bytes.
DEFLATE_EXPANSION = 1032
# The metadata: a few kB of model and scalars, plus the drive's seven
# per-instant lists (at most 26 characters a value).
METADATA_CHARS = 1 << 20
METADATA_CHARS_PER_INSTANT = 256
# An equilibrium's histories: one row per solved equation.
MAX_HISTORY_ROWS = 8
MAX_LABEL_CHARS = 256  # library version, method, status, equation names

_TOP_KEYS = ("format", "kind", "library_version", "material", "cell", "drive", "solver",
             "optics", "optics_class", "scalars")
_HISTORIES = ("residual_history", "correction_history")
_METHODS = ("direct", "continuation", "relaxation", "continuation+relaxation", "dynamics")
_INTEGRATORS = ("adaptive", "step-doubling")
_STATUSES = ("done", "step budget", "cancelled", "unconverged")
# Per array: its element type as saved, and the names of its axes.
_FLOAT, _INT32, _BOOL = np.dtype(np.float64), np.dtype(np.int32), np.dtype(np.bool_)
_LAYOUT = {
    "EquilibriumResult": {
        **{name: (_FLOAT, ("N",)) for name in ("z", "dz", "tilt", "twist", "volt_ac",
                                                "volt_dc", "flowx", "flowy")},
        "ions": (_FLOAT, ("species", "N")),
    },
    "DynamicsResult": {
        "t": (_FLOAT, ("M",)), "voltages": (_FLOAT, ("M",)), "ac": (_BOOL, ("M",)),
        "z": (_FLOAT, ("N",)), "dz": (_FLOAT, ("N",)),
        **{name: (_FLOAT, ("M", "N")) for name in ("tilt", "twist", "volt_ac", "volt_dc",
                                                    "flowx", "flowy")},
        "ions": (_FLOAT, ("species", "M", "N")), "surface": (_FLOAT, ("species", "M", 2)),
        "pass_counts": (_INT32, ("M",)), "hit_limit": (_BOOL, ("M",)),
    },
}


class _Member(NamedTuple):
    """One array of the archive as its headers declare it."""
    info: zipfile.ZipInfo
    shape: tuple
    dtype: np.dtype
    fortran: bool

    @property
    def nbytes(self) -> int:
        return math.prod(self.shape) * self.dtype.itemsize


def _kind_of(value: Any) -> str:
    """How a JSON value reads in a message."""
    names = {bool: "a boolean", int: "an integer", float: "a number", str: "a string",
             list: "a list", dict: "an object", type(None): "null"}
    return names.get(type(value), type(value).__name__)


def _shown(value: Any) -> str:
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


def _bytes(n: int) -> str:
    return f"{n / 2 ** 30:.3g} GiB" if n >= 2 ** 30 else f"{n} bytes"


def _open_regular(path: str) -> tuple:
    """(binary handle, size) of `path`, a regular file, or FileFormatError.
    Opened without blocking, so that a pipe put in the file's place is
    refused rather than waited on."""
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0))
    except IsADirectoryError:
        raise FileFormatError(path, "file", "is a directory, not a result file") from None
    except OSError as error:
        raise FileFormatError(path, "file", f"cannot be read: {error.strerror}") from None
    status = os.fstat(fd)
    if not stat.S_ISREG(status.st_mode):
        os.close(fd)
        what = ("is a directory" if stat.S_ISDIR(status.st_mode) else
                "is not a regular file (a device, pipe or socket)")
        raise FileFormatError(path, "file", f"{what}, not a result file")
    return os.fdopen(fd, "rb"), status.st_size


# The zip directory: its end record, the zip64 locator and end record.
_END = struct.Struct("<4s4H2LH")
_LOCATOR = struct.Struct("<4sLQL")
_END64 = struct.Struct("<4sQ2H2L4Q")
# A directory entry of a result file: 46 bytes, the member's name and a
# zip64 field; 512 bytes is ample.
_ENTRY_BYTES = 512


def _directory(path: str, handle: Any, size: int) -> None:
    """Bounds the zip directory before zipfile reads it: a result file ends
    with its end record (no comment), which counts at most the members a
    result has, in a directory of at most _ENTRY_BYTES bytes each."""
    if size < _END.size:
        raise FileFormatError(path, "archive", f"is {size} bytes long, too short to be a zip "
                              "archive: not a result file")
    handle.seek(size - _END.size)
    signature, _, _, _, entries, directory, _, comment = _END.unpack(handle.read(_END.size))
    if signature != b"PK\x05\x06" or comment:
        raise FileFormatError(path, "archive", "does not end with a zip directory (damaged, "
                              "cut short, or not a result file)")
    if entries == 0xFFFF or directory == 0xFFFFFFFF:  # zip64: the counts are further back
        at = size - _END.size - _LOCATOR.size
        if at >= 0:
            handle.seek(at)
            signature, _, offset, _ = _LOCATOR.unpack(handle.read(_LOCATOR.size))
            if signature == b"PK\x06\x07" and offset + _END64.size <= at:
                handle.seek(offset)
                record = _END64.unpack(handle.read(_END64.size))
                if record[0] == b"PK\x06\x06":
                    entries, directory = record[7], record[8]
    most = 1 + len(_LAYOUT["DynamicsResult"]) + len(_HISTORIES) * MAX_HISTORY_ROWS
    if entries > most or directory > most * _ENTRY_BYTES:
        raise FileFormatError(path, "archive", f"declares {entries} members in a directory of "
                              f"{directory} bytes; a result file has at most {most}")
    handle.seek(0)


def _members(path: str, archive: zipfile.ZipFile, size: int) -> dict:
    """Every member's declared shape and type, checked against the zip
    directory before any array is read: each array's header must account for
    exactly the bytes its member holds, and those bytes for the compressed
    data the archive holds."""
    infos = archive.infolist()
    most = 1 + len(_LAYOUT["DynamicsResult"]) + len(_HISTORIES) * MAX_HISTORY_ROWS
    if len(infos) > most:
        raise FileFormatError(path, "archive", f"holds {len(infos)} members, more than a "
                              f"result file has ({most})")
    members = {}
    compressed = 0
    for info in infos:
        name = info.filename[:-4] if info.filename.endswith(".npy") else None
        label = f"array {info.filename}"
        if name is None or not name:
            raise FileFormatError(path, label, "is not an array (.npy) of a result file")
        if name in members:
            raise FileFormatError(path, label, "is in the archive twice")
        if info.flag_bits & 0x1:
            raise FileFormatError(path, label, "is encrypted")
        if info.compress_type not in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
            raise FileFormatError(path, label, f"uses compression method {info.compress_type}"
                                  ", not the stored or deflated data of a result file")
        compressed += info.compress_size
        if compressed > size:
            raise FileFormatError(path, label, f"declares {_bytes(info.compress_size)} of "
                                  f"data in a file of {size} bytes")
        most = info.compress_size * (1 if info.compress_type == zipfile.ZIP_STORED
                                     else DEFLATE_EXPANSION)
        if info.file_size > most:
            raise FileFormatError(path, label, f"declares {_bytes(info.file_size)}, more than "
                                  f"its {info.compress_size} compressed bytes can hold")
        with archive.open(info) as stream:
            version = np.lib.format.read_magic(stream)
            if version == (1, 0):
                shape, fortran, dtype = np.lib.format.read_array_header_1_0(stream)
            elif version == (2, 0):
                shape, fortran, dtype = np.lib.format.read_array_header_2_0(stream)
            else:
                raise FileFormatError(path, label, f"has array format {version}, not 1.0 "
                                      "or 2.0")
            offset = stream.tell()
        member = _Member(info, tuple(int(n) for n in shape), np.dtype(dtype), bool(fortran))
        if member.dtype.hasobject or member.dtype.fields is not None:
            raise FileFormatError(path, label, f"holds {member.dtype} values; result files "
                                  "hold numbers and text only")
        if offset + member.nbytes != info.file_size:
            raise FileFormatError(path, label, f"declares shape {member.shape} of "
                                  f"{member.dtype} ({_bytes(member.nbytes)}), but the member "
                                  f"holds {_bytes(info.file_size - offset)} of data")
        members[name] = member
    return members


def _read(archive: zipfile.ZipFile, member: _Member) -> np.ndarray:
    with archive.open(member.info) as stream:
        return np.lib.format.read_array(stream, allow_pickle=False)


def _metadata(path: str, archive: zipfile.ZipFile, members: dict) -> dict:
    """The metadata record, its size bounded by the instants the file holds."""
    if "metadata" not in members:
        raise FileFormatError(path, "metadata", "not a norvane result file (no metadata "
                              "record)")
    member = members["metadata"]
    if member.dtype.kind != "U" or member.shape != ():
        raise FileFormatError(path, "metadata", f"must be one text, got {member.dtype} of "
                              f"shape {member.shape}")
    instants = math.prod(members["t"].shape) if "t" in members else 0
    most = METADATA_CHARS + METADATA_CHARS_PER_INSTANT * instants
    chars = member.dtype.itemsize // 4
    if chars > most:
        raise FileFormatError(path, "metadata", f"holds {chars} characters, more than a "
                              f"result of {instants} instants records ({most})")
    text = str(_read(archive, member)[()])
    try:
        meta = json.loads(text)
    except RecursionError:
        raise FileFormatError(path, "metadata", "is nested too deeply to be a result's "
                              "record") from None
    except ValueError as error:
        raise FileFormatError(path, "metadata", f"is not JSON: {error}") from None
    if not isinstance(meta, dict):
        raise FileFormatError(path, "metadata", f"must be a JSON object, got {_kind_of(meta)}")
    return meta


def _version(path: str, meta: dict) -> None:
    """Refuses a format this package does not read, by its number."""
    if "format" not in meta:
        raise FileFormatError(path, "metadata.format", "is missing: not a norvane result "
                              "file")
    version = meta["format"]
    if type(version) is not int:
        raise FileFormatError(path, "metadata.format", f"must be an integer, got "
                              f"{_shown(version)} ({_kind_of(version)})")
    if version != FILE_FORMAT:
        written = meta.get("library_version")
        by = f"; it was written by library {_shown(written)}" if isinstance(written, str) \
            else ""
        newer = "newer than this package reads" if version > FILE_FORMAT else "not one this " \
            "package reads"
        raise FileFormatError(path, "metadata.format", f"{version} is {newer} (it reads "
                              f"format {FILE_FORMAT}){by}")


def _keys(path: str, record: Any, label: str, allowed: Sequence[str],
          required: Sequence[str]) -> dict:
    """`record` as a JSON object with only `allowed` keys and every `required` one."""
    if not isinstance(record, dict):
        raise FileFormatError(path, label, f"must be a JSON object, got {_kind_of(record)}")
    unknown = sorted(set(record) - set(allowed))
    if unknown:
        raise FileFormatError(path, label, f"has unknown key(s) "
                              f"{', '.join(map(_shown, unknown))}; it has "
                              f"{', '.join(allowed)}")
    missing = [key for key in required if key not in record]
    if missing:
        raise FileFormatError(path, label, f"is missing {', '.join(missing)}")
    return record


def _fields(cls: type) -> tuple:
    """(every field, the required ones) of a dataclass."""
    fields = dataclasses.fields(cls)
    required = [f.name for f in fields if f.default is dataclasses.MISSING
                and f.default_factory is dataclasses.MISSING]
    return [f.name for f in fields], required


def _model(path: str, cls: type, record: Any, label: str) -> Any:
    """`cls` from its record through its constructor (None for null)."""
    if record is None:
        return None
    allowed, required = _fields(cls)
    record = dict(_keys(path, record, label, allowed, required))
    if cls is Cell:
        ions = record.get("ions", [])
        if not isinstance(ions, list):
            raise FileFormatError(path, "cell.ions", f"must be a list, got {_kind_of(ions)}")
        record["ions"] = tuple(_model(path, IonSpecies, ion, f"cell.ions[{k}]")
                               for k, ion in enumerate(ions))
    try:
        return cls(**record)
    except (ValueError, TypeError, OverflowError) as error:
        raise FileFormatError(path, label, str(error)) from None


def _optics(path: str, record: Any, where: Any) -> Any:
    """The recorded optics, when its class is one of OPTICS_CLASSES."""
    if record is None and where is None:
        return None
    cls = OPTICS_CLASSES.get(where) if isinstance(where, str) else None
    if cls is None:
        raise FileFormatError(path, "metadata.optics_class", f"{_shown(where)} is not a class "
                              f"a result file may name ({', '.join(OPTICS_CLASSES)})")
    return _model(path, cls, record, "optics")


class _Refused(Exception):
    """A scalar that is not what its name holds; the text says what it must be."""


def _integer(low: int, high: Optional[int] = None, none: bool = False) -> Callable:
    def check(value):
        if value is None and none:
            return None
        if type(value) is int and value >= low and (high is None or value <= high):
            return value
        bound = f"in [{low}, {high}]" if high is not None else f">= {low}"
        raise _Refused(f"an integer {bound}{' or null' if none else ''}")
    return check


def _real(none: bool = False, finite: bool = True, low: float = -math.inf) -> Callable:
    def check(value):
        if value is None and none:
            return None
        if type(value) in (int, float) and (math.isfinite(value) or not finite) \
                and not value < low:
            return float(value)
        bound = f" >= {low:g}" if low > -math.inf else ""
        raise _Refused(f"{'a finite number' if finite else 'a number'}{bound}"
                       f"{' or null' if none else ''}")
    return check


def _switch(none: bool = False) -> Callable:
    def check(value):
        if value is None and none or type(value) is bool:
            return value
        raise _Refused(f"true or false{' or null' if none else ''}")
    return check


def _label(choices: Optional[Sequence[str]] = None) -> Callable:
    def check(value):
        if isinstance(value, str) and len(value) <= MAX_LABEL_CHARS \
                and (choices is None or value in choices):
            return value
        raise _Refused(f"one of {', '.join(choices)}" if choices else
                       f"a string of at most {MAX_LABEL_CHARS} characters")
    return check


def _listed(item: Callable, none: bool = False) -> Callable:
    def check(value):
        if value is None and none:
            return None
        if isinstance(value, list) and len(value) <= MAX_HISTORY_ROWS:
            try:
                return tuple(item(v) for v in value)
            except _Refused as refused:
                raise _Refused(f"a list whose entries are each {refused}") from None
        raise _Refused(f"a list of at most {MAX_HISTORY_ROWS} entries"
                       f"{' or null' if none else ''}")
    return check


# The scalars of each kind, a check per name (a correction norm may be NaN:
# a history row left empty).
_SCALAR_CHECKS = {
    "EquilibriumResult": {
        "voltage": _real(), "passes": _integer(0, checks.INT32_MAX, none=True),
        "converged": _switch(none=True), "method": _label(_METHODS),
        "solves": _integer(0), "stalled_at": _real(none=True),
        "settle_time": _real(none=True, low=0.0), "equation_names": _listed(_label()),
        "last_corrections": _listed(_real(finite=False), none=True),
    },
    "DynamicsResult": {
        "integrator": _label(_INTEGRATORS), "steps": _integer(0, none=True),
        "status": _label(_STATUSES), "reached": _integer(0),
    },
}


def _scalars(path: str, meta: dict, kind: str) -> dict:
    return _checked_scalars(path, meta, _SCALAR_CHECKS[kind])


def _checked_scalars(path: str, meta: dict, checks: dict) -> dict:
    """metadata.scalars with exactly the names of `checks`, each value passed
    through its check (also for the 2D results' files)."""
    names = tuple(checks)
    record = _keys(path, meta["scalars"], "metadata.scalars", names, names)
    out = {}
    for name, check in checks.items():
        try:
            out[name] = check(record[name])
        except _Refused as refused:
            raise FileFormatError(path, f"metadata.scalars.{name}", f"must be {refused}, "
                                  f"got {_shown(record[name])}") from None
    return out


def _check_names(path: str, members: dict, expected: set, kind: str) -> None:
    """The archive holds exactly the arrays named in `expected` ("metadata"
    among them); also for the 2D results' files."""
    missing = sorted(expected - set(members))
    if missing:
        raise FileFormatError(path, f"array {missing[0]}", f"is missing (a result of kind "
                              f"{kind} holds {', '.join(sorted(expected - {'metadata'}))})")
    extra = sorted(set(members) - expected)
    if extra:
        raise FileFormatError(path, f"array {extra[0]}", f"is not part of a result file of "
                              f"kind {kind}")


def _check_layout(path: str, members: dict, kind: str, histories: dict, sizes: dict) -> None:
    """Every array is there, of its type and of the shape the metadata says."""
    expected = {"metadata", *_LAYOUT[kind]}
    for label, rows in histories.items():
        expected.update(f"{label}_{k}" for k in range(rows))
    _check_names(path, members, expected, kind)
    for name, (dtype, axes) in _LAYOUT[kind].items():
        member = members[name]
        shape = tuple(sizes[a] if isinstance(a, str) else a for a in axes)
        allowed = (dtype,) if dtype is not _BOOL else (_BOOL, _FLOAT, _INT32)
        if member.dtype.newbyteorder("=") not in allowed:
            raise FileFormatError(path, f"array {name}", f"holds {member.dtype}, not {dtype}")
        if member.shape != shape:
            dims = " x ".join(str(a) for a in axes)
            raise FileFormatError(path, f"array {name}", f"has shape {member.shape}, not "
                                  f"{shape} ({dims}) as the metadata says")
    for label, rows in histories.items():
        for k in range(rows):
            member = members[f"{label}_{k}"]
            if member.dtype.newbyteorder("=") != _FLOAT or len(member.shape) != 1 \
                    or member.shape[0] > checks.MAX_PASSES:
                raise FileFormatError(path, f"array {label}_{k}", f"must be at most "
                                      f"{checks.MAX_PASSES} float64 values (one a pass), got "
                                      f"{member.dtype} of shape {member.shape}")


def _physical_memory() -> Optional[int]:
    try:
        return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (ValueError, OSError, AttributeError):
        return None


def load(path: str) -> Any:
    """Reads a result written by `save`.

    The file is read as data only: its material, cell, drive, solver and
    optics are rebuilt through their constructors, which check each value
    as they check a user's, and the one class name a file records (the
    optics') must be one of OPTICS_CLASSES. Every array's size is checked
    against the archive's directory and against the metadata (N nodes, M
    instants, the ion species) before it is read.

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
    FileFormatError
        (a ValueError) for anything in the file that is not a result of
        the format this package reads (FILE_FORMAT); the message names the
        file and the field.
    """
    try:
        path = os.fspath(path)
    except TypeError:
        raise FileFormatError(repr(path), "path", "must be a file name (str or os.PathLike)") \
            from None
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    handle, size = _open_regular(path)
    try:
        with handle:
            _directory(path, handle, size)
            with zipfile.ZipFile(handle) as archive:
                members = _members(path, archive, size)
                meta = _metadata(path, archive, members)
                result = _rebuild(path, archive, members, meta)
    except FileFormatError:
        raise
    except MemoryError:
        raise FileFormatError(path, "arrays", "do not fit in this machine's memory") from None
    except (zipfile.BadZipFile, zlib.error, EOFError, OSError, ValueError, RuntimeError,
            NotImplementedError, SyntaxError, tokenize.TokenError) as error:
        # A damaged archive or array header: zipfile, zlib and numpy say what
        # (numpy tokenizes an array header, so a damaged one may end a
        # statement early).
        raise FileFormatError(path, "archive", f"is damaged or not a result file "
                              f"({type(error).__name__}: {error})") from None
    return result


def _rebuild(path: str, archive: zipfile.ZipFile, members: dict, meta: dict) -> Any:
    _version(path, meta)
    kind = meta.get("kind")
    if isinstance(kind, str) and kind in _REBUILDERS:
        return _REBUILDERS[kind](path, archive, members, meta)
    if kind not in _LAYOUT:
        raise FileFormatError(path, "metadata.kind", f"must be one of "
                              f"{', '.join([*_LAYOUT, *_REBUILDERS])}, got {_shown(kind)}")
    rows = [label + "_rows" for label in _HISTORIES] if kind == "EquilibriumResult" else []
    _keys(path, meta, "metadata", _TOP_KEYS + tuple(rows), _TOP_KEYS + tuple(rows))
    if not isinstance(meta["library_version"], str) \
            or len(meta["library_version"]) > MAX_LABEL_CHARS:
        raise FileFormatError(path, "metadata.library_version", f"must be a string, got "
                              f"{_shown(meta['library_version'])}")
    histories = {}
    for label in rows:
        count = meta[label]
        if type(count) is not int or not 0 <= count <= MAX_HISTORY_ROWS:
            raise FileFormatError(path, f"metadata.{label}", f"must be an integer in [0, "
                                  f"{MAX_HISTORY_ROWS}], got {_shown(count)}")
        histories[label[:-len("_rows")]] = count
    material = _model(path, Material, meta["material"], "material")
    cell = _model(path, Cell, meta["cell"], "cell")
    solver = _model(path, Solver, meta["solver"], "solver")
    drive = _model(path, Drive, meta["drive"], "drive") if kind == "DynamicsResult" else None
    if kind == "EquilibriumResult" and meta["drive"] is not None:
        raise FileFormatError(path, "metadata.drive", "must be null for an equilibrium")
    optics = _optics(path, meta["optics"], meta["optics_class"])
    scalars = _scalars(path, meta, kind)

    # The sizes the metadata gives; without a cell (or drive) the arrays
    # must agree among themselves.
    def declared(name, axis):
        shape = members[name].shape if name in members else ()
        return shape[axis] if len(shape) > axis else -1
    sizes = {"N": cell.nodes if cell is not None else declared("z", 0),
             "species": len(cell.ions) if cell is not None else declared("ions", 0),
             "M": len(drive) if drive is not None else declared("t", 0)}
    _check_layout(path, members, kind, histories, sizes)
    if kind == "DynamicsResult" and scalars["reached"] > sizes["M"]:
        raise FileFormatError(path, "metadata.scalars.reached", f"must be at most the "
                              f"{sizes['M']} instants, got {scalars['reached']}")
    total = sum(m.nbytes for m in members.values())
    memory = _physical_memory()
    if memory is not None and total > memory:
        raise FileFormatError(path, "arrays", f"would take {_bytes(total)}, more than this "
                              f"machine's {_bytes(memory)} of memory")

    arrays = {name: _read(archive, member) for name, member in members.items()
              if name != "metadata"}
    fields = {name: arrays[name] for name in _LAYOUT[kind]}
    common = dict(material=material, cell=cell, solver=solver)
    if kind == "EquilibriumResult":
        lists = {label: [arrays[f"{label}_{k}"] for k in range(rows)]
                 for label, rows in histories.items()}
        result = EquilibriumResult(**fields, **scalars, **lists, **common)
    else:
        fields["ac"] = fields["ac"].astype(bool)
        fields["hit_limit"] = fields["hit_limit"].astype(bool)
        result = DynamicsResult(**fields, **scalars, **common, drive=drive)
    result.optics = optics
    result.metadata = meta
    return result
