"""The cell: its thickness, grid, alignment at the plates and mobile ions.

Angles are in radians. The tilt is measured from the cell normal (z): an
easy tilt of pi/2 lies in the plane of the plates. The constructors of
planar, twisted and homeotropic cells take a `pretilt` instead, the angle
between the easy axis and the plates (planar, twisted) or the normal
(homeotropic), which is how alignment layers are specified. Each is at most
45 degrees: beyond that the easy axis is nearer the other reference and the
cell is of the other kind, so a vertically aligned cell whose easy axis is
88 degrees from the plates is Cell.homeotropic(d, pretilt=math.radians(2)).
"""

from __future__ import annotations

import dataclasses
import math
from typing import Any, Optional

import numpy as np

from . import _lib, checks
# Drive and Solver lived here before they had modules of their own.
from .drive import Drive, staircase_times  # noqa: F401
from .solver import Solver  # noqa: F401

HALF_PI = 0.5 * math.pi
DEFAULT_PRETILT = math.radians(2.0)


def _option(name: str) -> Any:
    """The library's option `name` (its bounds), or None without a library."""
    try:
        return _lib.option(name)
    except OSError:
        return None


@dataclasses.dataclass(frozen=True)
class IonSpecies:
    """One mobile ion species; checked when constructed.

    Parameters
    ----------
    density : float
        Mean concentration as a charge density, C/m^3 (>= 0; > 0 makes the
        species move, 0 leaves it inert).
    mobility : float
        Mobility, m^2/(V s) (>= 0).
    diffusion : float
        Diffusion coefficient, m^2/s (>= 0; > 0 for a moving species).
    charge : float
        Signed charge number (+1, -1, ...; non-zero for a moving species).
    surface : tuple of 2 float
        Amounts held at the electrodes z = 0 and z = d, as equivalent volume
        concentrations (areal amount / d), C/m^3 (>= 0).
    """

    density: float
    mobility: float
    diffusion: float
    charge: float
    surface: tuple = (0.0, 0.0)

    def __post_init__(self) -> None:
        checks.apply(self, "ion", "ion")

    @property
    def active(self) -> bool:
        """Whether the species moves (a positive mean density)."""
        return self.density > 0.0


def _species(value: Any, label: str) -> IonSpecies:
    if isinstance(value, IonSpecies):
        return value
    try:
        if isinstance(value, dict):
            return IonSpecies(**value)
        if isinstance(value, (tuple, list)) and 4 <= len(value) <= 5:
            return IonSpecies(*value)
    except ValueError as error:
        text = str(error)
        raise ValueError(label + text[3:] if text.startswith("ion.") else text) from None
    raise ValueError(f"{label} must be a norvane.IonSpecies (or a tuple (density C/m^3, "
                     f"mobility m^2/(V s), diffusion m^2/s, charge[, surface]) or a dict), "
                     f"got {value!r}")


@dataclasses.dataclass(frozen=True, repr=False)
class Cell:
    """A cell between two electrodes, on a grid of nodes across its thickness.

    Checked when constructed: a bad value raises ValueError naming the
    parameter, its unit and the value.

    Parameters
    ----------
    thickness : float
        Thickness d, m (0 < d <= 1 m).
    nodes : int
        Grid nodes N across the cell, 2 ... 2**31 - 1.
    anchoring : tuple of 2 float
        Tilt anchoring strength at z = 0 and z = d, J/m^2 (0 = the tilt is
        fixed at the easy tilt).
    easy_tilt : tuple of 2 float
        Easy-axis tilt at z = 0 and z = d, rad, measured from the cell
        normal (pi/2 = in the plane of the plates). An angle beyond a full
        turn is refused as meant in degrees.
    wall_twist : tuple of 2 float
        Director azimuth at z = 0 and z = d, rad: fixed there, or, under
        azimuthal anchoring, the easy azimuth of that plate (its rubbing).
    ions : tuple of IonSpecies
        The mobile ion species (tuples or dicts of IonSpecies arguments are
        converted).
    azimuthal_anchoring : tuple of 2 float
        Azimuthal anchoring strength W_phi at z = 0 and z = d, J/m^2
        (0, the default: the azimuth is fixed at the wall twist). A plate
        with W_phi > 0 holds its azimuth by the Rapini-Papoular energy
        (W_phi/2) sin^2(phi - wall_twist): the easy azimuth is the wall
        twist. Bounds those of the library's option "azimuthal_anchoring".
    electrode_gap : float, optional
        In-plane electrodes (an IPS cell): the gap l between them, m. The
        drive's voltage (`voltages` of a Drive, the voltage of
        equilibrium()) is then applied between these electrodes as a
        uniform in-plane AC (rms) field E = V / l along x (azimuth 0), and
        the plates carry no voltage. None (default): the voltage is applied
        between the plates. One-dimensional: no fringe fields above the
        electrodes.
    """

    thickness: float
    nodes: int = 41
    anchoring: tuple = (0.0, 0.0)
    easy_tilt: tuple = (HALF_PI, HALF_PI)
    wall_twist: tuple = (0.0, 0.0)
    ions: tuple = ()
    azimuthal_anchoring: tuple = (0.0, 0.0)
    electrode_gap: Optional[float] = None

    def __post_init__(self) -> None:
        checks.apply(self, "cell", "cell")
        entry = _option("azimuthal_anchoring")
        pair = checks.vector(self.azimuthal_anchoring, "cell.azimuthal_anchoring", 2, "J/m^2")
        object.__setattr__(self, "azimuthal_anchoring", tuple(
            checks.library_number(float(w), f"cell.azimuthal_anchoring[{k}]", "J/m^2", entry,
                                  low=0.0, high=checks.MAX_ANCHORING)
            for k, w in enumerate(pair)))
        if self.electrode_gap is not None:
            object.__setattr__(self, "electrode_gap", checks.number(
                self.electrode_gap, "cell.electrode_gap", "m", low=0.0, low_open=True,
                high=checks.MAX_THICKNESS))
        if isinstance(self.ions, (IonSpecies, dict, str)):
            raise ValueError(f"cell.ions must be a sequence of norvane.IonSpecies, got "
                             f"{self.ions!r}")
        ions = tuple(_species(ion, f"cell.ions[{k}]") for k, ion in enumerate(self.ions))
        for k, ion in enumerate(ions):
            checks.ion_relations(ion, f"cell.ions[{k}]")
        object.__setattr__(self, "ions", ions)

    def __repr__(self) -> str:
        tilt = ", ".join(f"{math.degrees(t):.4g}" for t in self.easy_tilt)
        twist = math.degrees(self.twist_angle)
        extra = f", anchoring = {self.anchoring} J/m^2" if any(self.anchoring) else ""
        ions = f", {len(self.ions)} ion species" if self.ions else ""
        if any(self.azimuthal_anchoring):
            extra += f", azimuthal anchoring = {self.azimuthal_anchoring} J/m^2"
        if self.electrode_gap is not None:
            extra += (f", in-plane electrodes {self.electrode_gap * 1e6:.4g} µm apart, "
                      f"rubbing {math.degrees(self.wall_twist[0]):.4g}° from the field")
        return (f"Cell(d = {self.thickness * 1e6:.4g} µm, N = {self.nodes}, easy tilt "
                f"({tilt})° from the normal, twist {twist:.4g}°{extra}{ions})")

    def d_over_p(self, material: Any) -> float:
        """The ratio d/p of this cell filled with `material` (0 when achiral).

        Parameters
        ----------
        material : Material

        Returns
        -------
        float
            thickness / material.pitch, signed like the pitch.
        """
        pitch = getattr(material, "pitch", None)
        return 0.0 if pitch is None else self.thickness / pitch

    def describe(self, material: Any) -> str:
        """The cell's repr with the material's d/p in it.

        Parameters
        ----------
        material : Material

        Returns
        -------
        str
        """
        text = repr(self)
        if getattr(material, "pitch", None) is None:
            return text[:-1] + f", {material.name} achiral)"
        return text[:-1] + (f", {material.name} d/p = {self.d_over_p(material):.4g}, "
                            f"natural twist over d {math.degrees(2 * math.pi * self.d_over_p(material)):.4g}°)")

    @property
    def in_plane(self) -> bool:
        """Whether the drive's voltage is applied between in-plane electrodes."""
        return self.electrode_gap is not None

    @classmethod
    def planar(cls, thickness: float, pretilt: float = DEFAULT_PRETILT, nodes: int = 41,
               **more: Any) -> "Cell":
        """A planar (ECB) cell: the easy axis `pretilt` out of the plane at both plates.

        Parameters
        ----------
        thickness : float
            m.
        pretilt : float
            Angle between the easy axis and the plates, rad, in [0, pi/4]
            (default 2 degrees); easy_tilt = pi/2 - pretilt from the normal.
            More than pi/4 is refused: that cell is homeotropic.
        nodes : int
            Grid nodes.
        **more
            Further Cell parameters (anchoring, ions, ...).
        """
        tilt = HALF_PI - checks.pretilt(pretilt, kind="planar")
        return cls(thickness=thickness, nodes=nodes, easy_tilt=(tilt, tilt), **more)

    @classmethod
    def twisted(cls, thickness: float, twist: float = HALF_PI,
                pretilt: float = DEFAULT_PRETILT, nodes: int = 41, **more: Any) -> "Cell":
        """A twisted nematic cell: planar, the azimuth turning by `twist` across the cell.

        Parameters
        ----------
        thickness : float
            m.
        twist : float
            Twist angle, rad (default pi/2).
        pretilt : float
            Angle between the easy axis and the plates, rad, in [0, pi/4]
            (default 2 degrees).
        nodes : int
            Grid nodes.
        **more
            Further Cell parameters.
        """
        tilt = HALF_PI - checks.pretilt(pretilt, kind="twisted")
        twist = checks.angle(twist, "twist")
        return cls(thickness=thickness, nodes=nodes, easy_tilt=(tilt, tilt),
                   wall_twist=(0.0, twist), **more)

    @classmethod
    def ips(cls, thickness: float, gap: float = 10e-6, rubbing: float = math.radians(80.0),
            pretilt: float = 0.0, nodes: int = 41, **more: Any) -> "Cell":
        """An in-plane-switching cell: planar, untwisted, rubbed at `rubbing`
        from the in-plane field of electrodes `gap` apart.

        The drive's voltage V gives the uniform in-plane AC (rms) field
        V / gap along x; a director rubbed at 80 degrees from it (as in IPS
        panels, so that every domain turns the same way) turns in the plane
        through the twist elasticity. Between crossed polarisers, the
        polariser along the rubbing, the cell is black without field.

        Parameters
        ----------
        thickness : float
            m.
        gap : float
            Electrode gap l, m (> 0; default 10 µm).
        rubbing : float
            Azimuth of the rubbing (both plates) from the field, rad (default
            80 degrees).
        pretilt : float
            Angle between the easy axis and the plates, rad, in [0, pi/4]
            (default 0).
        nodes : int
            Grid nodes.
        **more
            Further Cell parameters (azimuthal_anchoring, anchoring, ...).
        """
        tilt = HALF_PI - checks.pretilt(pretilt, kind="planar")
        rubbing = checks.angle(rubbing, "rubbing")
        return cls(thickness=thickness, nodes=nodes, easy_tilt=(tilt, tilt),
                   wall_twist=(rubbing, rubbing), electrode_gap=gap, **more)

    @classmethod
    def homeotropic(cls, thickness: float, pretilt: float = DEFAULT_PRETILT, nodes: int = 41,
                    **more: Any) -> "Cell":
        """A vertically aligned cell: the easy axis `pretilt` off the normal.

        Parameters
        ----------
        thickness : float
            m.
        pretilt : float
            Angle between the easy axis and the cell normal, rad, in
            [0, pi/4] (default 2 degrees). Measured from the normal, unlike
            the planar cell's: a VA cell whose easy axis is 88 degrees from
            the plates has pretilt=math.radians(2). More than pi/4 is
            refused (that cell is planar), with how to write it.
        nodes : int
            Grid nodes.
        **more
            Further Cell parameters.
        """
        tilt = checks.pretilt(pretilt, kind="homeotropic")
        return cls(thickness=thickness, nodes=nodes, easy_tilt=(tilt, tilt), **more)

    def replace(self, **changes: Any) -> "Cell":
        """A copy with some parameters changed (checked again)."""
        return dataclasses.replace(self, **changes)

    @property
    def twisted_cell(self) -> bool:
        """True when the plates prescribe different azimuths (twist and tilt are solved)."""
        return not (self.wall_twist[0] == self.wall_twist[1])

    @property
    def twist_angle(self) -> float:
        """Twist across the cell, rad."""
        return self.wall_twist[1] - self.wall_twist[0]

    @property
    def planar_alignment(self) -> bool:
        """Whether the mean easy tilt is nearer the plates than the normal."""
        return float(np.mean(self.easy_tilt)) > 0.25 * math.pi

    def z(self) -> np.ndarray:
        """Node positions, m, laid out as the library lays them (a running sum of d/(N-1))."""
        n = int(self.nodes)
        h = self.thickness / (n - 1)
        z = np.zeros(n)
        for i in range(1, n):
            z[i] = z[i - 1] + h
        return z

    def dz(self) -> np.ndarray:
        """Control-volume widths, m: h/2 at the plates, h inside."""
        n = int(self.nodes)
        h = self.thickness / (n - 1)
        dz = np.full(n, h)
        dz[0] = dz[-1] = 0.5 * h
        return dz

    def undeformed_tilt(self) -> np.ndarray:
        """The tilt profile without field, rad: a straight line between the easy tilts."""
        s = np.linspace(0.0, 1.0, int(self.nodes))
        return self.easy_tilt[0] * (1.0 - s) + self.easy_tilt[1] * s

    def undeformed_twist(self) -> np.ndarray:
        """The twist profile without field, rad: uniform rotation between the wall azimuths."""
        s = np.linspace(0.0, 1.0, int(self.nodes))
        return self.wall_twist[0] * (1.0 - s) + self.wall_twist[1] * s

    def bent_tilt(self, toward: float, amplitude: float = 0.6) -> np.ndarray:
        """A start that has already left the undeformed state, rad.

        Parameters
        ----------
        toward : float
            The tilt the field pulls towards, rad (0 for a positive
            anisotropy, pi/2 for a negative one).
        amplitude : float
            Bend at mid-plane, rad.
        """
        base = self.undeformed_tilt()
        s = np.linspace(0.0, 1.0, int(self.nodes))
        sign = -1.0 if toward < np.mean(base) else 1.0
        return base + sign * amplitude * np.sin(math.pi * s)

    def as_dict(self) -> dict:
        """The parameters as plain values (ions as dicts)."""
        return {"thickness": self.thickness, "nodes": self.nodes,
                "anchoring": list(self.anchoring), "easy_tilt": list(self.easy_tilt),
                "wall_twist": list(self.wall_twist),
                "azimuthal_anchoring": list(self.azimuthal_anchoring),
                "electrode_gap": self.electrode_gap,
                "ions": [dict(density=i.density, mobility=i.mobility, diffusion=i.diffusion,
                              charge=i.charge, surface=list(i.surface)) for i in self.ions]}
