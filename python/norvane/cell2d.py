"""A two-dimensional cell: one repeat of an electrode pattern in cross-section.

x runs across the electrode strips, periodic over the repeat Λ of the
pattern; z runs through the stack. Below and above the liquid crystal
(0 <= z <= d) lie dielectric layers (an alignment or passivation layer, the
insulator of a fringe-field cell between its common electrode and its pixel
strips). Electrodes are strips on the interfaces of the stack, counted from
the bottom: interface 0 is the bottom of the lowest layer below, interface
B (the number of layers below) the bottom plate of the liquid crystal, B + 1
its top plate, B + 1 + A the top of the stack. A strip covers
x0 <= x <= x0 + width, wrapped over Λ; a width of Λ or more is a full plane.

Every electrode has a role: "pixel" electrodes carry the drive's voltage
(the rms of the AC drive), "common" electrodes 0 V.

Angles are in radians; the tilt is measured from the cell normal z (pi/2
lies in the plates), the azimuth from x, the axis across the strips. The
director is solved as a unit vector (no angles), so a director along the
normal is as regular as any other.
"""

from __future__ import annotations

import dataclasses
import math
from typing import Any, Optional

import numpy as np

from . import checks
from .cell import DEFAULT_PRETILT, HALF_PI

ROLES = ("pixel", "common")
MAX_LAYERS = 64          # per side, as the engine bounds them
MAX_LAYER_CELLS = 10_000  # grid intervals across one layer
# The engine indexes 3 Nx R values with 32-bit integers.
MAX_VALUES = 2 ** 31 - 1


def _positive(value: Any, label: str, unit: str, high: float = math.inf) -> float:
    v = checks.number(value, label, unit, low=0.0, low_open=True)
    return checks.number(v, label, unit, high=high) if high < math.inf else v


@dataclasses.dataclass(frozen=True)
class Layer:
    """A dielectric layer of the stack; checked when constructed.

    Parameters
    ----------
    thickness : float
        m (0 < t <= 1 m).
    permittivity : float
        Relative permittivity (> 0).
    cells : int
        Grid intervals across the layer, 1 ... 10000 (the potential varies
        smoothly in a thin layer: 2 or 3 suffice for a layer much thinner
        than the cell).
    """

    thickness: float
    permittivity: float
    cells: int = 2

    def __post_init__(self) -> None:
        object.__setattr__(self, "thickness", _positive(self.thickness, "layer.thickness", "m",
                                                        checks.MAX_THICKNESS))
        object.__setattr__(self, "permittivity",
                           _positive(self.permittivity, "layer.permittivity", "relative",
                                     checks.MAX_PERMITTIVITY))
        object.__setattr__(self, "cells", checks.integer(self.cells, "layer.cells", 1,
                                                         MAX_LAYER_CELLS))

    def as_dict(self) -> dict:
        """The layer as plain values."""
        return dataclasses.asdict(self)


@dataclasses.dataclass(frozen=True)
class Electrode:
    """A strip electrode on an interface of the stack; checked when constructed.

    Parameters
    ----------
    interface : int
        Interface of the stack, from 0 at its bottom (see norvane.cell2d).
        Checked against the layers by Cell2D.
    x0 : float
        Left edge of the strip, m (the strip wraps over the repeat).
    width : float
        m (> 0; the repeat or more: a full plane).
    role : {"pixel", "common"}
        "pixel": at the drive's voltage; "common": at 0 V.
    """

    interface: int
    x0: float
    width: float
    role: str = "pixel"

    def __post_init__(self) -> None:
        object.__setattr__(self, "interface",
                           checks.integer(self.interface, "electrode.interface", 0,
                                          2 * MAX_LAYERS + 1))
        object.__setattr__(self, "x0", checks.number(self.x0, "electrode.x0", "m",
                                                     low=-checks.MAX_THICKNESS,
                                                     high=checks.MAX_THICKNESS))
        object.__setattr__(self, "width", _positive(self.width, "electrode.width", "m",
                                                    checks.MAX_THICKNESS))
        if not isinstance(self.role, str) or self.role not in ROLES:
            raise ValueError(f"electrode.role must be one of {', '.join(ROLES)} (the drive's "
                             f"voltage or 0 V), got {self.role!r}")

    def as_dict(self) -> dict:
        """The electrode as plain values."""
        return dataclasses.asdict(self)


@dataclasses.dataclass(frozen=True)
class Anchoring:
    """Alignment at one plate of the liquid crystal; checked when constructed.

    Parameters
    ----------
    tilt : float
        Easy tilt from the cell normal, rad, in [0, pi] (pi/2: in the plates).
    azimuth : float
        Easy azimuth (the rubbing direction) from x, rad, within a full turn.
    polar, azimuthal : float
        Rapini–Papoular strengths of tilt and azimuth, J/m^2 (>= 0); both 0
        (the default) fixes the director at the easy axis. A weak plate
        needs both > 0.
    """

    tilt: float = HALF_PI - DEFAULT_PRETILT
    azimuth: float = 0.0
    polar: float = 0.0
    azimuthal: float = 0.0

    def __post_init__(self) -> None:
        tilt = checks.angle(self.tilt, "anchoring.tilt")
        if not 0.0 <= tilt <= math.pi:
            raise ValueError(f"anchoring.tilt must be in [0, pi] (rad from the normal), got "
                             f"{self.tilt!r}")
        object.__setattr__(self, "tilt", tilt)
        object.__setattr__(self, "azimuth", checks.angle(self.azimuth, "anchoring.azimuth"))
        for name in ("polar", "azimuthal"):
            object.__setattr__(self, name, checks.number(
                getattr(self, name), f"anchoring.{name}", "J/m^2", low=0.0,
                high=checks.MAX_ANCHORING))
        if (self.polar > 0.0) != (self.azimuthal > 0.0):
            raise ValueError(f"anchoring.polar and anchoring.azimuthal must both be 0 (fixed) "
                             f"or both > 0 (J/m^2, Rapini–Papoular), got {self.polar!r} and "
                             f"{self.azimuthal!r}")

    @property
    def fixed(self) -> bool:
        """Whether the director is held at the easy axis."""
        return self.polar == 0.0

    def easy_axis(self) -> np.ndarray:
        """The easy axis as a unit vector (nx, ny, nz)."""
        s = math.sin(self.tilt)
        return np.array([s * math.cos(self.azimuth), s * math.sin(self.azimuth),
                         math.cos(self.tilt)])

    def as_dict(self) -> dict:
        """The anchoring as plain values."""
        return dataclasses.asdict(self)


def _tuple_of(values: Any, kind: type, label: str) -> tuple:
    if isinstance(values, (kind, dict, str)) or not isinstance(values, (tuple, list)):
        raise ValueError(f"{label} must be a sequence of norvane.cell2d.{kind.__name__}, got "
                         f"{values!r}")
    out = []
    for k, v in enumerate(values):
        if isinstance(v, dict):
            try:
                v = kind(**v)
            except (TypeError, ValueError) as error:
                raise ValueError(f"{label}[{k}]: {error}") from None
        if not isinstance(v, kind):
            raise ValueError(f"{label}[{k}] must be a norvane.cell2d.{kind.__name__}, got "
                             f"{v!r}")
        out.append(v)
    return tuple(out)


@dataclasses.dataclass(frozen=True, repr=False)
class Cell2D:
    """A cross-section of a cell with patterned electrodes; checked when constructed.

    Parameters
    ----------
    period : float
        The repeat Λ of the pattern along x, m (0 < Λ <= 1 m).
    thickness : float
        Liquid-crystal thickness d, m (0 < d <= 1 m).
    columns : int
        Nodes Nx across the repeat (at x = i Λ / Nx), >= 2.
    rows : int
        Nodes Nz through the liquid crystal (spacing d / (Nz - 1)), >= 2.
    below, above : tuple of Layer
        Dielectric layers below the liquid crystal (from the lowest) and
        above it, at most 64 each.
    electrodes : tuple of Electrode
        At least one; their interfaces must exist, and at least one pixel
        and one common electrode are needed for a field.
    bottom, top : Anchoring
        Alignment at z = 0 and z = d.

    Raises
    ------
    ValueError
        Naming the parameter, its unit and the value.
    """

    period: float
    thickness: float
    columns: int = 60
    rows: int = 21
    below: tuple = ()
    above: tuple = ()
    electrodes: tuple = ()
    bottom: Anchoring = Anchoring()
    top: Anchoring = Anchoring()

    def __post_init__(self) -> None:
        object.__setattr__(self, "period", _positive(self.period, "cell2d.period", "m",
                                                     checks.MAX_THICKNESS))
        object.__setattr__(self, "thickness", _positive(self.thickness, "cell2d.thickness",
                                                        "m", checks.MAX_THICKNESS))
        object.__setattr__(self, "columns", checks.integer(self.columns, "cell2d.columns", 2))
        object.__setattr__(self, "rows", checks.integer(self.rows, "cell2d.rows", 2))
        for side in ("below", "above"):
            layers = _tuple_of(getattr(self, side), Layer, f"cell2d.{side}")
            if len(layers) > MAX_LAYERS:
                raise ValueError(f"cell2d.{side} must hold at most {MAX_LAYERS} layers, got "
                                 f"{len(layers)}")
            object.__setattr__(self, side, layers)
        electrodes = _tuple_of(self.electrodes, Electrode, "cell2d.electrodes")
        if not electrodes:
            raise ValueError("cell2d.electrodes must hold at least one electrode, got none")
        last = len(self.below) + 1 + len(self.above)
        for k, e in enumerate(electrodes):
            if e.interface > last:
                raise ValueError(f"cell2d.electrodes[{k}].interface must be in [0, {last}] "
                                 f"(the stack's interfaces from its bottom: {len(self.below)}"
                                 f" layer(s) below, {len(self.above)} above), got "
                                 f"{e.interface}")
            if e.x0 < -self.period or e.x0 > self.period:
                raise ValueError(f"cell2d.electrodes[{k}].x0 must be in [-period, period] = "
                                 f"[{-self.period:g}, {self.period:g}] (m), got {e.x0!r}")
            if not self._covers(e):
                raise ValueError(f"cell2d.electrodes[{k}] covers no node: width {e.width!r} "
                                 f"m is narrower than the grid spacing {self.dx:g} m there; "
                                 f"widen it or add columns")
        object.__setattr__(self, "electrodes", electrodes)
        for plate in ("bottom", "top"):
            value = getattr(self, plate)
            if isinstance(value, dict):
                try:
                    value = Anchoring(**value)
                except (TypeError, ValueError) as error:
                    raise ValueError(f"cell2d.{plate}: {error}") from None
            if not isinstance(value, Anchoring):
                raise ValueError(f"cell2d.{plate} must be a norvane.cell2d.Anchoring, got "
                                 f"{value!r}")
            object.__setattr__(self, plate, value)
        values = 3 * self.columns * self.stack_rows
        if values > MAX_VALUES:
            raise ValueError(f"cell2d.columns x rows is too large: 3 Nx R = {values} values "
                             f"(R = {self.stack_rows} rows of the stack) must stay below "
                             f"2^31")

    def _covers(self, e: Electrode) -> bool:
        if e.width >= self.period:
            return True
        x = np.arange(self.columns) * self.dx
        s = np.mod(x - e.x0, self.period)
        return bool(np.any(s <= e.width))

    def __repr__(self) -> str:
        roles = ", ".join(f"{e.role}@{e.interface}" for e in self.electrodes)
        return (f"Cell2D(Λ = {self.period * 1e6:.4g} µm, d = {self.thickness * 1e6:.4g} µm, "
                f"{self.columns} x {self.rows} nodes, {len(self.below)} layer(s) below, "
                f"{len(self.above)} above, electrodes {roles})")

    # ------------------------------------------------------------------
    @classmethod
    def ffs(cls, width: float = 3e-6, gap: float = 4.5e-6, thickness: float = 4e-6,
            insulator: float = 0.3e-6, insulator_permittivity: float = 6.5,
            rubbing: float = math.radians(80.0), pretilt: float = DEFAULT_PRETILT,
            columns: int = 60, rows: int = 21, insulator_cells: int = 2,
            **more: Any) -> "Cell2D":
        """A fringe-field switching cell: a common electrode under an insulator,
        pixel strips of `width` and `gap` on it, the liquid crystal above.

        The repeat is width + gap; a pixel strip is centred at x = 0 (it
        covers -width/2 ... width/2), the common electrode is a full plane
        under the insulator. Both plates planar, rubbed at `rubbing` from x
        (the axis across the strips); 80 degrees (10 degrees off the strips)
        turns a positive-anisotropy director one way everywhere.

        Parameters
        ----------
        width, gap : float
            Strip width and gap, m.
        thickness : float
            Liquid-crystal thickness d, m.
        insulator : float
            Insulator thickness, m.
        insulator_permittivity : float
            Its relative permittivity.
        rubbing : float
            Rubbing azimuth at both plates from x, rad.
        pretilt : float
            Angle of the easy axis out of the plates, rad, in [0, pi/4].
        columns, rows : int
            Nodes across the repeat and through the liquid crystal.
        insulator_cells : int
            Grid intervals across the insulator.
        **more
            Further Cell2D parameters (bottom, top, above, ...): given ones
            replace the constructor's.
        """
        width = _positive(width, "width", "m", checks.MAX_THICKNESS)
        gap = _positive(gap, "gap", "m", checks.MAX_THICKNESS)
        plate = Anchoring(tilt=HALF_PI - checks.pretilt(pretilt, kind="planar"),
                          azimuth=checks.angle(rubbing, "rubbing"))
        values = dict(period=width + gap, thickness=thickness, columns=columns, rows=rows,
                      below=(Layer(insulator, insulator_permittivity, insulator_cells),),
                      electrodes=(Electrode(0, 0.0, width + gap, "common"),
                                  Electrode(1, -0.5 * width, width, "pixel")),
                      bottom=plate, top=plate)
        values.update(more)
        return cls(**values)

    @classmethod
    def ips(cls, width: float = 4e-6, gap: float = 10e-6, thickness: float = 4e-6,
            rubbing: float = math.radians(80.0), pretilt: float = DEFAULT_PRETILT,
            columns: int = 80, rows: int = 21, **more: Any) -> "Cell2D":
        """An in-plane switching cell: interdigitated strips on the bottom plate.

        Pixel and common strips of `width` alternate with `gap` between
        them, so the repeat is 2 (width + gap); the pixel strip is centred at
        x = 0, the common strip at x = Λ/2, both on the bottom plate of the
        liquid crystal (interface 0: no layers). Both plates planar, rubbed
        at `rubbing` from x.

        Parameters
        ----------
        width, gap : float
            Strip width and the gap between neighbouring strips, m.
        thickness : float
            Liquid-crystal thickness d, m.
        rubbing : float
            Rubbing azimuth from x, rad.
        pretilt : float
            Angle of the easy axis out of the plates, rad, in [0, pi/4].
        columns, rows : int
            Nodes across the repeat and through the liquid crystal.
        **more
            Further Cell2D parameters.
        """
        width = _positive(width, "width", "m", checks.MAX_THICKNESS)
        gap = _positive(gap, "gap", "m", checks.MAX_THICKNESS)
        period = 2.0 * (width + gap)
        plate = Anchoring(tilt=HALF_PI - checks.pretilt(pretilt, kind="planar"),
                          azimuth=checks.angle(rubbing, "rubbing"))
        values = dict(period=period, thickness=thickness, columns=columns, rows=rows,
                      electrodes=(Electrode(0, -0.5 * width, width, "pixel"),
                                  Electrode(0, 0.5 * period - 0.5 * width, width, "common")),
                      bottom=plate, top=plate)
        values.update(more)
        return cls(**values)

    @classmethod
    def uniform(cls, thickness: float, period: float = 1e-6, columns: int = 4,
                rows: int = 21, bottom: Optional[Anchoring] = None,
                top: Optional[Anchoring] = None, **more: Any) -> "Cell2D":
        """An x-invariant cell: full-plane electrodes on both plates (pixel
        below, common above), the 2D counterpart of a one-dimensional Cell.

        Parameters
        ----------
        thickness : float
            m.
        period : float
            Any repeat, m: nothing varies along x.
        columns, rows : int
            Nodes.
        bottom, top : Anchoring, optional
            Default planar with a 2 degree pretilt along x.
        """
        bottom = Anchoring() if bottom is None else bottom
        top = bottom if top is None else top
        return cls(period=period, thickness=thickness, columns=columns, rows=rows,
                   electrodes=(Electrode(0, 0.0, period, "pixel"),
                               Electrode(1, 0.0, period, "common")),
                   bottom=bottom, top=top, **more)

    # ------------------------------------------------------------------
    def replace(self, **changes: Any) -> "Cell2D":
        """A copy with some parameters changed (checked again)."""
        return dataclasses.replace(self, **changes)

    @property
    def dx(self) -> float:
        """Column spacing Λ / Nx, m."""
        return self.period / self.columns

    @property
    def stack_rows(self) -> int:
        """Rows R of potential nodes through the whole stack."""
        return self.rows + sum(layer.cells for layer in self.below + self.above)

    def x(self) -> np.ndarray:
        """Column positions i Λ / Nx, m."""
        return np.arange(self.columns) * self.dx

    def z(self) -> np.ndarray:
        """Liquid-crystal row positions j d / (Nz - 1), m."""
        return np.linspace(0.0, self.thickness, self.rows)

    def z_stack(self) -> np.ndarray:
        """Positions of the stack's rows of potential nodes, m (z = 0 at the
        bottom plate of the liquid crystal; negative in the layers below)."""
        z = [-sum(layer.thickness for layer in self.below)]
        for layer in self.below:
            z += list(z[-1] + layer.thickness * np.arange(1, layer.cells + 1) / layer.cells)
        z[-1] = 0.0
        z += list(self.z()[1:])
        for layer in self.above:
            z += list(z[-1] + layer.thickness * np.arange(1, layer.cells + 1) / layer.cells)
        return np.asarray(z)

    def potentials(self, voltage: float) -> np.ndarray:
        """Each electrode's potential at a drive `voltage` (V): pixel V, common 0."""
        return np.array([voltage if e.role == "pixel" else 0.0 for e in self.electrodes])

    def pixel_strips(self, interface: Optional[int] = None) -> list:
        """(x0, width) of the pixel electrodes narrower than the repeat, m."""
        return [(e.x0, e.width) for e in self.electrodes if e.role == "pixel"
                and e.width < self.period and (interface is None or e.interface == interface)]

    def as_dict(self) -> dict:
        """The parameters as plain values (layers, electrodes, anchoring as dicts)."""
        return {"period": self.period, "thickness": self.thickness, "columns": self.columns,
                "rows": self.rows, "below": [layer.as_dict() for layer in self.below],
                "above": [layer.as_dict() for layer in self.above],
                "electrodes": [e.as_dict() for e in self.electrodes],
                "bottom": self.bottom.as_dict(), "top": self.top.as_dict()}
