"""Dispersion of the refractive indices: a three-term Cauchy law per material.

    n(lambda) = A + B / lambda^2 + C / lambda^4,   lambda in micrometres.

A material carries its indices n_o, n_e at the reference wavelength 550 nm;
the preset laws below give the shape (B, C) of each index, and A is set so
that the law passes through the material's own value at 550 nm. A material
changed by replace(n_o=...) keeps the shape and moves with its new index, and
every calculation at 550 nm is the same with or without dispersion.
"""

from __future__ import annotations

import dataclasses

import numpy as np

REFERENCE_WAVELENGTH = 550e-9  # m, where a material's n_o and n_e hold


@dataclasses.dataclass(frozen=True)
class Cauchy:
    """n(lambda) = a + b / lambda^2 + c / lambda^4 with lambda in um; b in um^2, c in um^4."""

    a: float
    b: float
    c: float = 0.0

    def __call__(self, wavelength):
        """Index at the vacuum wavelength(s) `wavelength`, m."""
        um2 = (np.asarray(wavelength, dtype=float) * 1e6) ** 2
        return self.a + self.b / um2 + self.c / (um2 * um2)

    def through(self, index, wavelength=REFERENCE_WAVELENGTH):
        """The same shape (b, c) moved to pass through `index` at `wavelength` (m)."""
        return dataclasses.replace(self, a=self.a + float(index) - float(self(wavelength)))


# Shapes of the preset materials' laws (ordinary, extraordinary). The a terms
# are placeholders: each law is moved through the material's own index.
_SHAPES = {
    # Three-term Cauchy shapes typical of the cyanobiphenyls 5CB and E7 near
    # 25 C: the extraordinary index falls faster across the visible than the
    # ordinary one. The coefficients are representative values, not a fit to
    # one measured data set; replace them with the refractometer data of the
    # mixture in hand where colour matters.
    "5CB": (Cauchy(1.514, 0.0055, 0.0013), Cauchy(1.671, 0.0082, 0.0045)),
    "E7": (Cauchy(1.499, 0.0070, 0.0004), Cauchy(1.693, 0.0078, 0.0028)),
    # Representative of the class, not fitted to one data set: a Schiff base
    # (MBBA) of similar birefringence to the cyanobiphenyls, and a low-
    # birefringence negative mixture with a weak dispersion.
    "MBBA": (Cauchy(1.53, 0.0060, 0.0010), Cauchy(1.71, 0.0090, 0.0040)),
    "negative": (Cauchy(1.47, 0.0040, 0.0), Cauchy(1.54, 0.0060, 0.0005)),
}


def laws(material):
    """(ordinary, extraordinary) Cauchy laws of `material`, moved through its
    n_o and n_e at 550 nm; None for a material without a preset law (its
    indices then hold at every wavelength)."""
    for name, (o, e) in _SHAPES.items():
        if name.lower() == str(getattr(material, "name", "")).lower():
            return o.through(material.n_o), e.through(material.n_e)
    return None


def indices(material, wavelength, dispersion=True):
    """n_o and n_e of `material` at `wavelength` (m, scalar or array): from its
    Cauchy laws where it has them and `dispersion` is true, otherwise its
    constant n_o and n_e."""
    found = laws(material) if dispersion else None
    if found is None:
        shape = np.shape(wavelength)
        return (np.full(shape, float(material.n_o)) if shape else float(material.n_o),
                np.full(shape, float(material.n_e)) if shape else float(material.n_e))
    o, e = found
    return o(wavelength), e(wavelength)
