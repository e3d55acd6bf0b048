"""The display stack: polariser, liquid-crystal layer, analyser, and what the viewer sees.

Light enters from the incidence medium below (z < 0, glass of index n_in),
crosses the layer and leaves into the exit medium above (z > d, n_out). The
polariser sits in the incidence medium and the analyser in the exit medium;
both are ideal and are projected onto each oblique wave (see polarisers).
The transmission is the flux that passes the analyser over the flux of the
wave leaving the polariser.
"""

from __future__ import annotations

import dataclasses
import math
from typing import Any, Optional

import numpy as np

from .. import checks, results
from .berreman import stack_response as _berreman_response
from .extended_jones import stack_response as _extended_response
from .colour import chromaticity, lab, visible_wavelengths, xyz
from .dispersion import indices
from .jones import jones_transmission
from .layers import sublayer_directors
from .polarisers import between_polarisers


@dataclasses.dataclass(frozen=True)
class Optics:
    """How the cell is looked at.

    Parameters
    ----------
    wavelength : float
        Vacuum wavelength, m (550e-9; 550 is refused as nanometres).
    polariser, analyser : float or None
        Transmission axes, rad from the x axis (the azimuth phi = 0 of the
        director). polariser None: along the director at z = 0 for a twisted
        cell, at 45 degrees to it for an untwisted one (which would otherwise
        look black between polarisers along its director); analyser None:
        crossed with the polariser.
    n_o, n_e : float or None
        Refractive indices; None: those of the material (with its dispersion
        when `dispersion` is true).
    slices : int
        Sublayers per grid interval.
    polar : float
        Polar angle of the incident wave in the incidence medium, rad, in [0, pi/2).
    azimuth : float
        Azimuth of its plane of incidence, rad from x.
    method : str
        "jones": the Jones calculus at normal incidence, extended Jones
        (forward waves, lossless interfaces) at oblique incidence; "berreman":
        the 4 x 4 method with every reflection.
    n_in, n_out : float
        Indices of the media below and above the layer (glass).
    dispersion : bool
        Whether the indices follow the material's Cauchy laws (see
        dispersion); they pass through the material's n_o, n_e at 550 nm.
    """

    wavelength: float = 550e-9
    polariser: Optional[float] = None
    analyser: Optional[float] = None
    n_o: Optional[float] = None
    n_e: Optional[float] = None
    slices: int = 4
    polar: float = 0.0
    azimuth: float = 0.0
    method: str = "jones"
    n_in: float = 1.5
    n_out: float = 1.5
    dispersion: bool = False

    def __post_init__(self) -> None:
        checks.apply(self, "optics", "optics")

    def replace(self, **changes: Any) -> "Optics":
        """A copy with some fields changed (checked again)."""
        return dataclasses.replace(self, **changes)

    def axes(self, cell: Any = None) -> tuple:
        """(polariser, analyser) azimuths, rad, for `cell` (see the class)."""
        polariser = self.polariser
        if polariser is None:
            if cell is None:
                polariser = 0.0
            else:
                polariser = float(cell.wall_twist[0])
                # An untwisted cell between plate electrodes is seen with its
                # rubbing at 45° (the tilt changes its retardation); one with
                # in-plane electrodes with the polariser along the rubbing
                # (black until the field turns the director in the plane).
                if not cell.twisted_cell and not getattr(cell, "in_plane", False):
                    polariser += 0.25 * math.pi
        analyser = polariser + 0.5 * math.pi if self.analyser is None else self.analyser
        return polariser, analyser

    def indices(self, material: Any, wavelength: Any = None) -> tuple:
        """(n_o, n_e) at `wavelength` (default this optics' wavelength), m."""
        wavelength = self.wavelength if wavelength is None else wavelength
        n_o, n_e = indices(material, wavelength, self.dispersion)
        if self.n_o is not None:
            n_o = np.broadcast_to(self.n_o, np.shape(wavelength)) if np.ndim(wavelength) \
                else self.n_o
        if self.n_e is not None:
            n_e = np.broadcast_to(self.n_e, np.shape(wavelength)) if np.ndim(wavelength) \
                else self.n_e
        return n_o, n_e


# The class result files may name for their optics (see norvane.load).
results.OPTICS_CLASSES[results.OPTICS_CLASS] = Optics


def _indices(optics: Optics, material: Any) -> tuple:
    """(n_o, n_e) of `optics` at its wavelength."""
    if material is None:
        if optics.n_o is None or optics.n_e is None:
            raise ValueError("optics needs n_o and n_e: give them in Optics or through the "
                             "material")
        return optics.n_o, optics.n_e
    return optics.indices(material)


def _profiles(result: Any, instant: Optional[int] = None) -> tuple:
    """Tilt and twist of a result: (N,) for an equilibrium, (M, N) for a
    dynamics run, or (N,) of one instant."""
    tilt = np.asarray(result.tilt, dtype=float)
    twist = np.asarray(result.twist, dtype=float)
    if instant is not None and tilt.ndim == 2:
        m = tilt.shape[0]
        if not -m <= int(instant) < m:
            raise ValueError(f"instant must be in [{-m}, {m - 1}] for a run of {m} instants, "
                             f"got {instant}")
        tilt, twist = tilt[int(instant)], twist[int(instant)]
    return tilt, twist


def _setting(result: Any, optics: Optional[Optics], material: Any, thickness: Any,
             changes: dict) -> tuple:
    optics = Optics() if optics is None else optics
    if changes:
        optics = optics.replace(**changes)
    material = material if material is not None else getattr(result, "material", None)
    cell = getattr(result, "cell", None)
    if thickness is None:
        if cell is None:
            raise ValueError("thickness is needed for a result without its cell")
        thickness = cell.thickness
    return optics, material, cell, float(thickness)


def transmission(result: Any, optics: Optional[Optics] = None, material: Any = None,
                 thickness: Optional[float] = None, **changes: Any) -> Any:
    """Transmission of a result between the polariser and analyser of `optics`.

    Parameters
    ----------
    result : EquilibriumResult or DynamicsResult
        Its director profiles (its material and cell unless given here).
    optics : Optics, optional
        Default Optics(); keyword arguments (e.g. wavelength=633e-9) change
        single fields of it.
    material : Material, optional
        For the indices (default the result's).
    thickness : float, optional
        Layer thickness, m (default the result's cell).

    Returns
    -------
    float or numpy.ndarray
        One value for an equilibrium, one per instant for a dynamics run.
    """
    optics, material, cell, thickness = _setting(result, optics, material, thickness, changes)
    polariser, analyser = optics.axes(cell)
    tilt, twist = _profiles(result)
    n_o, n_e = _indices(optics, material)
    if optics.method == "jones" and optics.polar == 0.0:
        value = jones_transmission(tilt, twist, thickness, n_o, n_e, optics.wavelength,
                                   polariser, analyser, optics.slices)
        return float(value) if np.ndim(value) == 0 else value
    flat_t = tilt.reshape(-1, tilt.shape[-1])
    flat_p = twist.reshape(-1, twist.shape[-1])
    values = np.empty(flat_t.shape[0])
    for k in range(flat_t.shape[0]):
        response = _response(optics.method, sublayer_directors(flat_t[k], flat_p[k],
                                                               optics.slices),
                             thickness, optics.wavelength, optics.polar, optics.azimuth,
                             n_o, n_e, optics.n_in, optics.n_out)
        values[k] = between_polarisers(response, polariser, analyser, optics.n_in,
                                       optics.n_out)
    return float(values[0]) if tilt.ndim == 1 else values.reshape(tilt.shape[:-1])


def _response(method, directors, thickness, wavelength, polar, azimuth, n_o, n_e, n_in, n_out,
              **more):
    response = _berreman_response if method == "berreman" else _extended_response
    return response(directors, thickness, wavelength, polar, azimuth, n_o=n_o,
                                 n_e=n_e, n_in=n_in, n_out=n_out, **more)


def _directions_call(method: str, result: Any, material: Any, wavelength: Any, polar: Any,
                     azimuth: Any, n_in: float, n_out: float, instant: int, slices: int,
                     dispersion: bool):
    material = material if material is not None else result.material
    optics = Optics(n_in=n_in, n_out=n_out, slices=slices, dispersion=dispersion)
    wavelength = np.asarray(wavelength, dtype=float)
    if np.any(~np.isfinite(wavelength)) or np.any(wavelength < checks.MIN_WAVELENGTH) or \
            np.any(wavelength > checks.MAX_WAVELENGTH):
        raise ValueError(f"wavelength must be in [{checks.MIN_WAVELENGTH:g}, "
                         f"{checks.MAX_WAVELENGTH:g}] (m): wavelengths are in metres")
    polar = np.asarray(polar, dtype=float)
    if np.any(~np.isfinite(polar)) or np.any(polar < 0.0) or np.any(polar >= 0.5 * math.pi):
        raise ValueError("polar must be in [0, pi/2) (rad, in the incidence medium)")
    tilt, twist = _profiles(result, instant)
    n_o, n_e = optics.indices(material, wavelength)
    return _response(method, sublayer_directors(tilt, twist, slices), result.cell.thickness,
                     wavelength, polar, azimuth, n_o, n_e, n_in, n_out)


def berreman(result: Any, material: Any = None, wavelength: Any = 550e-9, polar: Any = 0.0,
             azimuth: Any = 0.0, n_in: float = 1.5, n_out: float = 1.5, instant: int = -1,
             slices: int = 1, dispersion: bool = False):
    """Berreman 4 x 4 transmission and reflection of a result's layer.

    Parameters
    ----------
    result : EquilibriumResult or DynamicsResult
        The director profile (for a run, the one at `instant`).
    material : Material, optional
        For n_o, n_e (default the result's).
    wavelength : float or array_like
        Vacuum wavelength(s), m.
    polar : float or array_like
        Polar angle of incidence in the incidence medium, rad.
    azimuth : float or array_like
        Azimuth of the plane of incidence from x, rad.
    n_in, n_out : float
        Indices of the incidence (below) and exit (above) media.
    instant : int
        Instant of a dynamics run (default the last).
    slices : int
        Homogeneous sublayers per grid interval (1: the director at the
        centre of each interval).
    dispersion : bool
        Whether the indices follow the material's Cauchy laws.

    wavelength, polar and azimuth are broadcast together.

    Returns
    -------
    StackResponse
        t, r (..., 2, 2) in the (p, s) bases of the incident and outgoing
        waves (t[..., out, in]), and T_p, T_s, R_p, R_s; conventions in
        norvane.optics.berreman.
    """
    return _directions_call("berreman", result, material, wavelength, polar, azimuth, n_in,
                            n_out, instant, slices, dispersion)


def extended_jones(result: Any, material: Any = None, wavelength: Any = 550e-9,
                   polar: Any = 0.0, azimuth: Any = 0.0, n_in: float = 1.5, n_out: float = 1.5,
                   instant: int = -1, slices: int = 1, dispersion: bool = False):
    """Extended Jones transmission of a result's layer (forward waves, lossless
    interfaces; r is None); arguments and conventions as berreman()."""
    return _directions_call("jones", result, material, wavelength, polar, azimuth, n_in,
                            n_out, instant, slices, dispersion)


@dataclasses.dataclass(frozen=True)
class Spectrum:
    """Transmission over wavelengths and the colour it gives under D65.

    Attributes
    ----------
    wavelengths : numpy.ndarray
        Vacuum wavelengths, m.
    transmission : numpy.ndarray
        (..., W): one spectrum, or one per instant of a dynamics run.
    """

    wavelengths: np.ndarray
    transmission: np.ndarray

    @property
    def xyz(self) -> np.ndarray:
        """CIE XYZ under D65, Y = 100 for full transmission."""
        return xyz(self.wavelengths, self.transmission)

    @property
    def xy(self) -> np.ndarray:
        """CIE 1931 chromaticity (x, y)."""
        return chromaticity(self.xyz)

    @property
    def lab(self) -> np.ndarray:
        """CIELAB (L*, a*, b*) against the D65 white."""
        return lab(self.xyz)


def spectrum(result: Any, optics: Optional[Optics] = None, wavelengths: Any = None,
             material: Any = None, **changes: Any) -> Spectrum:
    """Transmission spectrum of a result between the polarisers of `optics`.

    Parameters
    ----------
    result : EquilibriumResult or DynamicsResult
    optics : Optics, optional
        Default Optics(dispersion=True); keyword arguments change single fields.
    wavelengths : array_like, optional
        Vacuum wavelengths, m (default 41 over 380-780 nm).
    material : Material, optional

    Returns
    -------
    Spectrum
    """
    optics = Optics(dispersion=True) if optics is None else optics
    wavelengths = visible_wavelengths() if wavelengths is None else \
        np.asarray(wavelengths, dtype=float).ravel()
    for w in (wavelengths.min(), wavelengths.max()):
        optics.replace(wavelength=float(w))  # the wavelength checks
    values = [transmission(result, optics.replace(wavelength=float(w), **changes), material)
              for w in wavelengths]
    return Spectrum(wavelengths, np.moveaxis(np.asarray(values, dtype=float), 0, -1))
