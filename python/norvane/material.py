"""Material constants of a nematic liquid crystal, with a few built-in presets."""

from __future__ import annotations

import dataclasses
import math
from typing import Any, Optional

from . import _lib, checks

EPS0 = 8.854187817e-12  # F/m, the value the library uses everywhere


@dataclasses.dataclass(frozen=True, repr=False)
class Material:
    """Constants of one nematic, SI units; checked when constructed.

    Parameters
    ----------
    name : str
        A label (the preset's name).
    k11, k22, k33 : float
        Splay, twist and bend elastic constants, N (> 0).
    alpha : tuple of 6 float
        The Leslie viscosities alpha1 ... alpha6, Pa s. The library replaces
        alpha6 by alpha2 + alpha3 + alpha5 (Parodi) and, when alpha5 is
        exactly 0, splits alpha4 into two equal halves; the rotational and
        the three Miesowicz viscosities so formed must be positive.
    eps_perp : float
        Relative permittivity perpendicular to the director (> 0).
    eps_delta : float
        Dielectric anisotropy eps_parallel - eps_perp (eps_perp + eps_delta > 0).
    flexo : float
        Sum of the splay and bend flexoelectric coefficients e1 + e3, C/m.
    n_o, n_e : float
        Ordinary and extraordinary refractive indices.
    pitch : float, optional
        Signed chiral pitch p of the material, m (None, the default: an
        achiral nematic; the presets carry none). The natural twist
        q0 = 2 pi / p enters the twist energy as (K22/2)(n . curl n + q0)^2:
        a positive pitch twists the director in the same sense as a positive
        wall twist (the azimuth growing from z = 0 to z = d), a negative one
        against it. 0 < abs(p) <= 1 m (the library's bounds of the option
        "pitch"); give a target d/p with `pitch_for`.

    Raises
    ------
    ValueError
        For a value that is not a finite number, out of its range, or
        constants the equations cannot be solved with; the message names the
        parameter, its unit and the value.
    """

    name: str
    k11: float
    k22: float
    k33: float
    alpha: tuple
    eps_perp: float
    eps_delta: float
    flexo: float = 0.0
    n_o: float = 1.5
    n_e: float = 1.7
    pitch: Optional[float] = None

    def __post_init__(self) -> None:
        checks.apply(self, "material", "material")
        checks.material_relations(self)
        if self.pitch is not None:
            object.__setattr__(self, "pitch", _pitch(self.pitch, "material.pitch"))

    def __repr__(self) -> str:
        return (f"Material({self.name!r}, K = ({self.k11:.3g}, {self.k22:.3g}, {self.k33:.3g}) N, "
                f"eps_perp = {self.eps_perp:g}, eps_delta = {self.eps_delta:g}, "
                f"gamma1 = {self.gamma1:.3g} Pa s, n = ({self.n_o:g}, {self.n_e:g})"
                + (f", pitch = {self.pitch * 1e6:.4g} µm" if self.pitch is not None else "")
                + ")")

    @property
    def q0(self) -> float:
        """Natural twist wave number 2 pi / pitch, rad/m (0 when achiral)."""
        return 0.0 if self.pitch is None else 2.0 * math.pi / self.pitch

    @property
    def gamma1(self) -> float:
        """Rotational viscosity alpha3 - alpha2, Pa s."""
        return self.alpha[2] - self.alpha[1]

    @property
    def delta_n(self) -> float:
        """Birefringence n_e - n_o."""
        return self.n_e - self.n_o

    def replace(self, **changes: Any) -> "Material":
        """A copy with some constants changed (checked again)."""
        return dataclasses.replace(self, **changes)

    def splay_threshold(self) -> float:
        """Freedericksz threshold of a planar cell with fixed anchoring, V (rms).

        Returns
        -------
        float
            pi sqrt(K11 / (eps0 |delta eps|)), V.
        """
        return math.pi * math.sqrt(self.k11 / (EPS0 * abs(self.eps_delta)))

    def bend_threshold(self) -> float:
        """Threshold of a homeotropic cell (negative anisotropy), V (rms).

        Returns
        -------
        float
            pi sqrt(K33 / (eps0 |delta eps|)), V.
        """
        return math.pi * math.sqrt(self.k33 / (EPS0 * abs(self.eps_delta)))

    def twisted_threshold(self, twist: float = math.pi / 2) -> float:
        """Threshold of a planar cell twisted by `twist` with fixed anchoring, V (rms).

        Parameters
        ----------
        twist : float
            Twist angle across the cell, rad.

        Returns
        -------
        float
            pi sqrt((K11 + (K33 - 2 K22) (twist/pi)^2) / (eps0 delta eps)), V.
        """
        k = self.k11 + (self.k33 - 2.0 * self.k22) * (twist / math.pi) ** 2
        return math.pi * math.sqrt(k / (EPS0 * abs(self.eps_delta)))

    def as_dict(self) -> dict:
        """The constants as a plain dictionary (alpha a list)."""
        out = dataclasses.asdict(self)
        out["alpha"] = list(out["alpha"])
        return out


def _option(name: str) -> Any:
    """The library's option `name` (its bounds), or None without a library."""
    try:
        return _lib.option(name)
    except OSError:
        return None


def _pitch(value: Any, label: str) -> float:
    p = checks.library_number(value, label, "m", _option("pitch"), low=-1.0, high=1.0)
    if p == 0.0:
        raise ValueError(f"{label} must be a signed pitch with 0 < abs(p) <= 1 (m), got "
                         f"{value!r}; an achiral material has pitch=None")
    return p


def pitch_for(d_over_p: float, thickness: float) -> float:
    """The signed pitch that gives a cell of `thickness` the ratio d/p.

    d is the cell's thickness as given to Cell (the electrodes' spacing).
    The equations' nodes are spaced d/N apart and span d' = (N - 1) d / N,
    so the natural twist across the nodes is 2 pi (d/p) (N - 1)/N; for a
    twist that the pitch fits exactly over the nodes, ask for
    d_over_p = twist / (2 pi) * N / (N - 1).

    Parameters
    ----------
    d_over_p : float
        The ratio d/p, signed (positive: the sense of a positive wall twist),
        non-zero.
    thickness : float
        Cell thickness d, m (> 0).

    Returns
    -------
    float
        pitch = d / (d/p), m.
    """
    ratio = checks.number(d_over_p, "d_over_p", "")
    if ratio == 0.0:
        raise ValueError("d_over_p must be a non-zero number (an achiral material has "
                         "pitch=None), got 0")
    d = checks.number(thickness, "thickness", "m", low=0.0, low_open=True,
                      high=checks.MAX_THICKNESS)
    return _pitch(d / ratio, f"pitch for d/p = {ratio!r}, d = {d!r} m")


# Built-in presets. Each carries where its numbers come from. "Representative"
# marks values of the size commonly quoted for the compound near room
# temperature, not a measurement taken from one particular paper: check them
# against a data sheet before relying on a digit.
_PRESETS = {
    # 4-cyano-4'-pentylbiphenyl near 25 C, positive anisotropy.
    # Representative: K11, K22, K33 = 6.4, 3.0, 10 pN; eps_perp 7, delta eps 11;
    # n_o 1.53, n_e 1.71 (visible). Leslie coefficients: the set commonly
    # tabulated for 5CB near room temperature (gamma1 = 0.078 Pa s).
    "5CB": Material(
        name="5CB",
        k11=6.4e-12, k22=3.0e-12, k33=10.0e-12,
        alpha=(-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, -0.0208),
        eps_perp=7.0, eps_delta=11.0, flexo=0.0, n_o=1.53, n_e=1.71),
    # E7, the cyanobiphenyl mixture of many TN demonstrators, positive anisotropy.
    # Representative: K11, K22, K33 = 11.1, 6.5, 17.1 pN; eps_perp 5.2, delta eps
    # 13.8; n_o 1.52, n_e 1.74 (visible). Its individual Leslie coefficients are
    # not used from any source: the 5CB set scaled by 2.5 (gamma1 = 0.19 Pa s).
    "E7": Material(
        name="E7",
        k11=11.1e-12, k22=6.5e-12, k33=17.1e-12,
        alpha=tuple(2.5 * a for a in (-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, -0.0208)),
        eps_perp=5.2, eps_delta=13.8, flexo=0.0, n_o=1.52, n_e=1.74),
    # MBBA (N-(4-methoxybenzylidene)-4-butylaniline) at 25 C, negative anisotropy.
    # Leslie coefficients: Gaehwiller, Phys. Lett. A 36, 311 (1971).
    # Representative: K11, K22, K33 = 6.0, 3.8, 7.5 pN; eps_perp 5.4, delta eps
    # -0.5; n_o 1.55, n_e 1.76.
    "MBBA": Material(
        name="MBBA",
        k11=6.0e-12, k22=3.8e-12, k33=7.5e-12,
        alpha=(-0.0065, -0.0775, -0.0012, 0.0832, 0.0463, -0.0324),
        eps_perp=5.4, eps_delta=-0.5, flexo=0.0, n_o=1.55, n_e=1.76),
    # A generic negative-anisotropy mixture for vertically aligned cells.
    # Representative of the class, not of one product: K11, K22, K33 = 13.5, 6.5,
    # 15.0 pN; eps_perp 7.0, delta eps -3.8; n_o 1.48, n_e 1.56; Leslie
    # coefficients the 5CB set scaled by 1.7 (gamma1 = 0.13 Pa s).
    "negative": Material(
        name="negative",
        k11=13.5e-12, k22=6.5e-12, k33=15.0e-12,
        alpha=tuple(1.7 * a for a in (-0.0060, -0.0812, -0.0036, 0.0652, 0.0640, -0.0208)),
        eps_perp=7.0, eps_delta=-3.8, flexo=0.0, n_o=1.48, n_e=1.56),
}


def presets() -> list:
    """Names of the built-in materials.

    Returns
    -------
    list of str
    """
    return sorted(_PRESETS)


def preset(name: str, **changes: Any) -> Material:
    """A built-in material by name, with optional changes.

    Parameters
    ----------
    name : str
        One of `presets()`, case-insensitive.
    **changes
        Constants to change (checked as in `Material`), e.g. ``k11=6e-12`` (N).

    Returns
    -------
    Material

    Raises
    ------
    ValueError
        For an unknown name (the message lists the presets) or a bad change.
    """
    for key, material in _PRESETS.items():
        if key.lower() == str(name).lower():
            return material.replace(**changes) if changes else material
    raise ValueError(f"material preset must be one of {', '.join(presets())}, got {name!r}")
