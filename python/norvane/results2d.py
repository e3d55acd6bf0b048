"""What a two-dimensional solve returns, and its result files.

The files are those of norvane.results (one .npz of arrays and a JSON record
"metadata"), of the kinds Equilibrium2DResult and Dynamics2DResult;
norvane.load reads them with the same care as the 1D results: the models
rebuilt through their constructors from a fixed table of classes (nothing in
the file names code), every array's size checked against the archive's
directory and against the cell and drive before it is read.
"""

from __future__ import annotations

import dataclasses
from typing import Any, Optional

import numpy as np

from . import results
from .cell2d import Anchoring, Cell2D, Electrode, Layer
from .drive import Drive
from .material import Material
from .solver import Solver

FileFormatError = results.FileFormatError


def _columns(director: np.ndarray) -> tuple:
    """Tilt from z and azimuth from x of a director field (..., Nz, Nx, 3) as
    column profiles (..., Nx, Nz), rad; the azimuth unwrapped along z."""
    n = np.moveaxis(np.asarray(director, dtype=float), -3, -2)  # (..., Nx, Nz, 3)
    tilt = np.arccos(np.clip(n[..., 2], -1.0, 1.0))
    azimuth = np.unwrap(np.arctan2(n[..., 1], n[..., 0]), axis=-1)
    return tilt, azimuth


@dataclasses.dataclass(repr=False)
class Equilibrium2DResult:
    """The equilibrium of a Cell2D at one drive voltage.

    Attributes
    ----------
    material : Material
    cell : Cell2D
    voltage : float
        Drive voltage of the pixel electrodes, V (rms); common ones at 0 V.
    x : numpy.ndarray
        (Nx,) column positions, m.
    z : numpy.ndarray
        (Nz,) liquid-crystal row positions, m.
    z_stack : numpy.ndarray
        (R,) positions of the potential's rows through the whole stack, m.
    director : numpy.ndarray
        (Nz, Nx, 3) unit director (nx, ny, nz) at each node.
    potential : numpy.ndarray
        (R, Nx) AC (rms) potential, V.
    energy : float
        Free energy per metre along y, J/m.
    iterations : int
        Linear solves the Newton iterations took.
    converged : bool
    solver : Solver or None
    """

    material: Material
    cell: Cell2D
    voltage: float
    x: np.ndarray
    z: np.ndarray
    z_stack: np.ndarray
    director: np.ndarray
    potential: np.ndarray
    energy: float
    iterations: int
    converged: bool
    solver: Optional[Solver] = None

    def __repr__(self) -> str:
        state = "converged" if self.converged else "NOT converged"
        return (f"Equilibrium2DResult({self.voltage:g} V, {self.cell.columns} x "
                f"{self.cell.rows} nodes, energy {self.energy:.6g} J/m, {state})")

    @property
    def tilt(self) -> np.ndarray:
        """(Nx, Nz) tilt of each column from the normal, acos(n_z), rad."""
        return _columns(self.director)[0]

    @property
    def twist(self) -> np.ndarray:
        """(Nx, Nz) azimuth of each column, atan2(n_y, n_x), rad, unwrapped along z."""
        return _columns(self.director)[1]

    def save(self, path: str, optics: Any = None) -> str:
        """Writes the result (and optics, if given) to `path` (.npz); returns the path."""
        return results._save(self, path, optics)


@dataclasses.dataclass(repr=False)
class Dynamics2DResult:
    """A Cell2D at the instants of a drive.

    Attributes
    ----------
    material, cell, drive, solver
        The model of the run.
    t, voltages : numpy.ndarray
        (M,) instants, s, and the drive voltage over the interval ending at each, V.
    x, z, z_stack : numpy.ndarray
        As Equilibrium2DResult.
    director : numpy.ndarray
        (M, Nz, Nx, 3).
    potential : numpy.ndarray
        (M, R, Nx), V.
    energies : numpy.ndarray
        (M,) free energy per metre along y, J/m.
    status : str
        "done"; "unconverged" when the step fell below the floor,
        "cancelled" when the progress callback (or Ctrl-C) stopped the run,
        "step budget" when it took solver.max_steps steps (the instants from
        `reached` on hold NaN).
    reached : int
        Instants computed.
    steps : int or None
        Accepted steps of the run (None: not recorded, as in a loaded file).
    """

    material: Material
    cell: Cell2D
    drive: Drive
    t: np.ndarray
    voltages: np.ndarray
    x: np.ndarray
    z: np.ndarray
    z_stack: np.ndarray
    director: np.ndarray
    potential: np.ndarray
    energies: np.ndarray
    status: str
    reached: int
    solver: Optional[Solver] = None
    steps: Optional[int] = None

    def __len__(self) -> int:
        return int(self.t.size)

    def __repr__(self) -> str:
        return (f"Dynamics2DResult({len(self)} instants over {self.t[-1] - self.t[0]:.4g} s, "
                f"{self.cell.columns} x {self.cell.rows} nodes, {self.status})")

    @property
    def tilt(self) -> np.ndarray:
        """(M, Nx, Nz) tilt of each column, rad."""
        return _columns(self.director)[0]

    @property
    def twist(self) -> np.ndarray:
        """(M, Nx, Nz) azimuth of each column, rad, unwrapped along z."""
        return _columns(self.director)[1]

    def snapshot(self, c: int) -> Equilibrium2DResult:
        """Instant c as an Equilibrium2DResult (converged: the run reached it)."""
        m = len(self)
        if not -m <= int(c) < m:
            raise ValueError(f"instant must be in [{-m}, {m - 1}], got {c}")
        c = int(c) % m
        return Equilibrium2DResult(self.material, self.cell, float(self.voltages[c]), self.x,
                                   self.z, self.z_stack, self.director[c], self.potential[c],
                                   float(self.energies[c]), 0, c < self.reached, self.solver)

    def save(self, path: str, optics: Any = None) -> str:
        """Writes the run (and optics, if given) to `path` (.npz); returns the path."""
        return results._save(self, path, optics)


# --------------------------------------------------------------------------
# The file format's side of the 2D kinds.

ARRAYS = {
    "Equilibrium2DResult": ("x", "z", "z_stack", "director", "potential"),
    "Dynamics2DResult": ("t", "voltages", "x", "z", "z_stack", "director", "potential",
                         "energies"),
}
SCALARS = {
    "Equilibrium2DResult": ("voltage", "energy", "iterations", "converged"),
    "Dynamics2DResult": ("status", "reached"),
}
_F = np.dtype(np.float64)
LAYOUT = {
    "Equilibrium2DResult": {"x": (_F, ("Nx",)), "z": (_F, ("Nz",)), "z_stack": (_F, ("R",)),
                            "director": (_F, ("Nz", "Nx", 3)), "potential": (_F, ("R", "Nx"))},
    "Dynamics2DResult": {"t": (_F, ("M",)), "voltages": (_F, ("M",)), "x": (_F, ("Nx",)),
                         "z": (_F, ("Nz",)), "z_stack": (_F, ("R",)),
                         "director": (_F, ("M", "Nz", "Nx", 3)),
                         "potential": (_F, ("M", "R", "Nx")), "energies": (_F, ("M",))},
}
SCALAR_CHECKS = {
    "Equilibrium2DResult": {"voltage": results._real(), "energy": results._real(finite=False),
                            "iterations": results._integer(0, 2 ** 31 - 1),
                            "converged": results._switch()},
    "Dynamics2DResult": {"status": results._label(("done", "unconverged")),
                         "reached": results._integer(0)},
}
# The classes a 2D cell record is built from, by the field that holds them.
_PARTS = {"below": Layer, "above": Layer, "electrodes": Electrode}
_PLATES = ("bottom", "top")
# Layers and electrodes a file may hold (the engine's bounds).
MAX_ELECTRODES = 1024


def _cell(path: str, record: Any) -> Cell2D:
    """The Cell2D of a file: its parts through their constructors, then the cell's."""
    allowed, required = results._fields(Cell2D)
    record = dict(results._keys(path, record, "cell", allowed, required))
    for name, cls in _PARTS.items():
        items = record.get(name, [])
        most = MAX_ELECTRODES if cls is Electrode else 64
        if not isinstance(items, list) or len(items) > most:
            raise FileFormatError(path, f"cell.{name}", f"must be a list of at most {most} "
                                  f"entries, got {results._shown(items)}")
        record[name] = tuple(results._model(path, cls, item, f"cell.{name}[{k}]")
                             for k, item in enumerate(items))
    for name in _PLATES:
        if name in record:
            record[name] = results._model(path, Anchoring, record[name], f"cell.{name}")
    try:
        return Cell2D(**record)
    except (ValueError, TypeError, OverflowError) as error:
        raise FileFormatError(path, "cell", str(error)) from None


def rebuild(path: str, archive: Any, members: dict, meta: dict) -> Any:
    """A 2D result from a file whose metadata says its kind is one of LAYOUT."""
    kind = meta["kind"]
    results._keys(path, meta, "metadata", results._TOP_KEYS, results._TOP_KEYS)
    if not isinstance(meta["library_version"], str) \
            or len(meta["library_version"]) > results.MAX_LABEL_CHARS:
        raise FileFormatError(path, "metadata.library_version", f"must be a string, got "
                              f"{results._shown(meta['library_version'])}")
    material = results._model(path, Material, meta["material"], "material")
    if meta["cell"] is None:
        raise FileFormatError(path, "metadata.cell", "must be a cell record, got null")
    cell = _cell(path, meta["cell"])
    solver = results._model(path, Solver, meta["solver"], "solver")
    drive = None
    if kind == "Dynamics2DResult":
        drive = results._model(path, Drive, meta["drive"], "drive")
        if drive is None:
            raise FileFormatError(path, "metadata.drive", "must be a drive record, got null")
    elif meta["drive"] is not None:
        raise FileFormatError(path, "metadata.drive", "must be null for an equilibrium")
    optics = results._optics(path, meta["optics"], meta["optics_class"])
    scalars = results._checked_scalars(path, meta, SCALAR_CHECKS[kind])
    sizes = {"Nx": cell.columns, "Nz": cell.rows, "R": cell.stack_rows,
             "M": len(drive) if drive is not None else 0}
    results._check_names(path, members, {"metadata", *LAYOUT[kind]}, kind)
    for name, (dtype, axes) in LAYOUT[kind].items():
        member = members[name]
        shape = tuple(sizes[a] if isinstance(a, str) else a for a in axes)
        if member.dtype.newbyteorder("=") != dtype:
            raise FileFormatError(path, f"array {name}", f"holds {member.dtype}, not {dtype}")
        if member.shape != shape:
            raise FileFormatError(path, f"array {name}", f"has shape {member.shape}, not "
                                  f"{shape} ({' x '.join(map(str, axes))}) as the cell and "
                                  f"drive say")
    if kind == "Dynamics2DResult" and scalars["reached"] > sizes["M"]:
        raise FileFormatError(path, "metadata.scalars.reached", f"must be at most the "
                              f"{sizes['M']} instants, got {scalars['reached']}")
    total = sum(m.nbytes for m in members.values())
    memory = results._physical_memory()
    if memory is not None and total > memory:
        raise FileFormatError(path, "arrays", f"would take {results._bytes(total)}, more than "
                              f"this machine's {results._bytes(memory)} of memory")
    arrays = {name: results._read(archive, members[name]) for name in LAYOUT[kind]}
    if kind == "Equilibrium2DResult":
        out = Equilibrium2DResult(material=material, cell=cell, solver=solver, **arrays,
                                  **scalars)
    else:
        out = Dynamics2DResult(material=material, cell=cell, drive=drive, solver=solver,
                               **arrays, **scalars)
    out.optics = optics
    out.metadata = meta
    return out


results.register_kinds(ARRAYS, SCALARS, rebuild)


def column_profiles(director: Any) -> tuple:
    """(tilt, azimuth) column profiles of a director field (..., Nz, Nx, 3),
    rad, each (..., Nx, Nz): tilt acos(n_z) from the normal, azimuth
    atan2(n_y, n_x) from x, unwrapped along z."""
    return _columns(director)


__all__ = ["Dynamics2DResult", "Equilibrium2DResult", "column_profiles"]
