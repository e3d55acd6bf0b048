"""What a solve returns: the profiles as numpy arrays, and how far they can be trusted."""

from __future__ import annotations

import dataclasses
from typing import Any, Optional

import numpy as np

from .cell import Cell
from .material import Material


class ConvergenceWarning(UserWarning):
    """A result that did not converge.

    A static solve or an instant that stopped at its pass limit, a voltage
    ramp that could not be continued, or a relaxation that did not settle.
    The message says which voltage or instant and what to change."""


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
    material, cell : Material, Cell
        What was solved.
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
    method : str
        The time integration, "step-doubling".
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
    method: str = "step-doubling"
    drive: Any = None
    solver: Any = None

    def __len__(self) -> int:
        return self.t.size

    def __repr__(self) -> str:
        return (f"DynamicsResult({self.t.size} instants, t = {_range(self.t, 's')}, "
                f"{_range(self.voltages, 'V')}, N = {self.z.size}, {self.method}, "
                f"{int(np.count_nonzero(self.hit_limit))} at the pass limit)")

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
            method="dynamics", material=self.material, cell=self.cell)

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
