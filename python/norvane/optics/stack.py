"""The display stack: polariser, liquid-crystal layer, analyser, and what the viewer sees."""

from __future__ import annotations

import dataclasses
import math

import numpy as np

from .jones import jones_transmission


@dataclasses.dataclass(frozen=True)
class Optics:
    """Wavelength (m), polariser and analyser azimuths (rad, from the x axis,
    the azimuth phi = 0 of the director), refractive indices (None: those of
    the material), and slabs per grid interval."""

    wavelength: float = 550e-9
    polariser: float = 0.0
    analyser: float = 0.5 * math.pi
    n_o: float = None
    n_e: float = None
    slices: int = 4

    def replace(self, **changes):
        return dataclasses.replace(self, **changes)


def _indices(optics, material):
    n_o = optics.n_o if optics.n_o is not None else getattr(material, "n_o", None)
    n_e = optics.n_e if optics.n_e is not None else getattr(material, "n_e", None)
    if n_o is None or n_e is None:
        raise ValueError("optics needs n_o and n_e: give them in Optics or through the material")
    return n_o, n_e


def transmission(result, optics=None, material=None, thickness=None):
    """Transmission of a result of equilibrium() (a number) or dynamics() (one
    value per instant), between the polariser and analyser of `optics`."""
    optics = Optics() if optics is None else optics
    material = material if material is not None else result.material
    thickness = thickness if thickness is not None else result.cell.thickness
    n_o, n_e = _indices(optics, material)
    value = jones_transmission(result.tilt, result.twist, thickness, n_o, n_e,
                               optics.wavelength, optics.polariser, optics.analyser,
                               optics.slices)
    return float(value) if np.ndim(value) == 0 else value
