"""The checks of every value a user gives, in one table.

Each model class (Material, Cell, IonSpecies, Drive, Solver) runs its row of
TABLE in its constructor, so a bad value is refused where it is written, with
the parameter's name, its unit and the value in the message:

    cell.thickness must be a finite number > 0 (m), got -5e-06

The library itself checks almost nothing, so everything it would misread is
refused here: strings for numbers, NaN and infinities, counts out of range,
angles given in degrees where radians are meant. The relations between
values (eps_parallel > 0, dissipative viscosities, what a mobile ion species
needs) follow the table as functions of the whole object.

This module imports nothing from the package but _bounds, the bounds the
library itself uses (generated from include/norvane.h): every layer may use it.
"""

from __future__ import annotations

import math
from typing import Any, Callable, NamedTuple, Sequence

import numpy as np

from . import _bounds

INT32_MAX = 2 ** 31 - 1
TWO_PI = 2.0 * math.pi
DEGREES_HINT = "radians; use math.radians()"

# Bounds that keep the library's arithmetic finite. A cell thicker than a
# metre, a voltage that tears any dielectric apart, or a relative tolerance
# below round-off are typing errors rather than experiments; the library
# would run them to NaN or without end.
MAX_THICKNESS = 1.0            # m
MAX_VOLTAGE = 1e4              # V
MAX_ANCHORING = 1e3            # J/m^2, far above the strongest measured anchoring (1e-3)
# The library's own bounds (include/norvane.h). rtol of the adaptive
# integrator, and the step-doubling comparison bound: below, a relative
# difference is round-off.
MIN_RELATIVE_TOLERANCE = _bounds.MIN_RTOL
MAX_RTOL = _bounds.MAX_RTOL
MAX_PASSES = _bounds.MAX_PASSES  # pass limit of one solve, every entry point
# The adaptive integrator: steps at the floor min_dt the advancing span may hold.
MAX_FLOOR_STEPS = _bounds.MAX_FLOOR_STEPS
MAX_CHARGE_DENSITY = 1e6       # C/m^3: ~6e24 ions per m^3, far above any liquid crystal
# Ranges of the material constants: orders of magnitude beyond any nematic,
# close enough that the library's products and quotients stay finite.
ELASTIC = (1e-16, 1e-8)        # N
MAX_VISCOSITY = 1e4            # Pa s, |alpha_i|
MAX_PERMITTIVITY = 1e8         # relative
MAX_FLEXO = 1e-6               # C/m
MAX_INDEX = 10.0
MAX_CHARGE_NUMBER = 100.0
MAX_MOBILITY = 1.0             # m^2/(V s)
MAX_DIFFUSION = 1.0            # m^2/s


def library_number(value: Any, label: str, unit: str, entry: Any, low: float = -math.inf,
                   high: float = math.inf, low_open: bool = False) -> float:
    """`value` within the bounds of the library's option `entry` (the dict of
    norvane._lib.option: one table of bounds, the library's own) and within
    [low, high] besides (the physical requirement); entry None (a library
    without that option list) checks [low, high] only. The largest double
    stands for an unbounded side, as the option list writes it."""
    if entry is not None:
        unbounded = 1e308
        lower, upper = entry["lower"], entry["upper"]
        if lower > low or (lower == low and entry["lower_open"]):
            low, low_open = (lower, entry["lower_open"]) if lower > -unbounded \
                else (low, low_open)
        if upper < high:
            high = upper if upper < unbounded else high
        high_open = entry["upper_open"]
        return number(value, label, unit, low=low, high=high, low_open=low_open,
                      high_open=high_open and high < math.inf)
    return number(value, label, unit, low=low, high=high, low_open=low_open)


def _number_text(value: Any) -> str:
    return repr(value)


def number(value: Any, label: str, unit: str = "", low: float = -math.inf,
           high: float = math.inf, low_open: bool = False, high_open: bool = False) -> float:
    """`value` as a float, or ValueError naming `label`, `unit` and the value.

    Accepts Python and numpy numbers (not bool, not str); requires a finite
    value in the range [low, high] (open ends where asked)."""
    requirement = "a finite number" + _bounds(low, high, low_open, high_open)
    suffix = f" ({unit})" if unit else ""
    if isinstance(value, (bool, np.bool_, str, bytes)) or not _is_number(value):
        raise ValueError(f"{label} must be {requirement}{suffix}, got {_number_text(value)} "
                         f"({type(value).__name__})")
    try:
        v = float(value)
    except OverflowError:  # an integer beyond any double
        v = math.inf
    if not math.isfinite(v):
        raise ValueError(f"{label} must be {requirement}{suffix}, got {_number_text(value)}")
    bad_low = v <= low if low_open else v < low
    bad_high = v >= high if high_open else v > high
    if bad_low or bad_high:
        side = (_bounds(low, math.inf, low_open) if bad_low
                else _bounds(-math.inf, high, False, high_open)).strip()
        whole = f", {requirement[len('a finite number '):]}" if low > -math.inf and \
            high < math.inf else ""
        raise ValueError(f"{label} must be {side}{whole}{suffix}, got {_number_text(value)}")
    return v


def _bounds(low: float, high: float, low_open: bool = False, high_open: bool = False) -> str:
    """" in [low, high]", " > low", ... as a requirement reads."""
    if low > -math.inf and high < math.inf:
        return f" in {'(' if low_open else '['}{low:g}, {high:g}{')' if high_open else ']'}"
    if low > -math.inf:
        return f" {'>' if low_open else '>='} {low:g}"
    if high < math.inf:
        return f" {'<' if high_open else '<='} {high:g}"
    return ""


def _is_number(value: Any) -> bool:
    if isinstance(value, (int, float, np.integer, np.floating)):
        return True
    return isinstance(value, np.ndarray) and value.ndim == 0 and value.dtype.kind in "iuf"


def integer(value: Any, label: str, low: int, high: int = INT32_MAX) -> int:
    """`value` as an int in [low, high]; floats with an integral value pass."""
    message = f"{label} must be an integer in [{low}, {high}], got {value!r}"
    if isinstance(value, (bool, np.bool_)):
        raise ValueError(message)
    if isinstance(value, (float, np.floating)):
        if not (math.isfinite(value) and float(value).is_integer()):
            raise ValueError(message)
    elif not isinstance(value, (int, np.integer)):
        raise ValueError(message)
    v = int(value)
    if not low <= v <= high:
        raise ValueError(message)
    return v


def vector(values: Any, label: str, count: int | None, unit: str = "",
           low: float = -math.inf, high: float = math.inf, low_open: bool = False
           ) -> np.ndarray:
    """`values` as a float array of `count` finite entries (any count when None)
    within [low, high] (low open where asked)."""
    if isinstance(values, (str, bytes)):
        raise ValueError(f"{label} must hold numbers{_unit(unit)}, got {values!r}")
    try:
        array = np.array(values, dtype=float).ravel()
    except (TypeError, ValueError):
        raise ValueError(f"{label} must hold numbers{_unit(unit)}, got {values!r}") from None
    if count is not None and array.size != count:
        raise ValueError(f"{label} must hold {count} values{_unit(unit)}, got {array.size}")
    bad = ~np.isfinite(array)
    if bad.any():
        i = int(np.flatnonzero(bad)[0])
        raise ValueError(f"{label} must hold finite values{_unit(unit)}, "
                         f"got {array[i]!r} at index {i}")
    below = array <= low if low_open else array < low
    above = array > high
    if below.any() or above.any():
        i = int(np.flatnonzero(below | above)[0])
        side = _bounds(low, math.inf, low_open) if below[i] else _bounds(-math.inf, high)
        raise ValueError(f"{label} must hold values{side}{_unit(unit)}, "
                         f"got {array[i]!r} at index {i}")
    return np.ascontiguousarray(array)


def _unit(unit: str) -> str:
    return f" ({unit})" if unit else ""


def angle(value: Any, label: str, unit: str = "rad") -> float:
    """An angle in radians; one beyond a full turn was meant in degrees."""
    v = number(value, label, unit)
    if abs(v) > TWO_PI:
        raise ValueError(f"{label} = {value!r} is beyond a full turn: angles are in "
                         f"{DEGREES_HINT}")
    return v


def angles(values: Any, label: str, unit: str = "rad") -> tuple:
    array = vector(values, label, 2, unit)
    for k, v in enumerate(array):
        if abs(v) > TWO_PI:
            raise ValueError(f"{label}[{k}] = {v!r} is beyond a full turn: angles are in "
                             f"{DEGREES_HINT}")
    return tuple(float(v) for v in array)


def pretilt(value: Any, label: str = "pretilt", kind: str = "planar") -> float:
    """The pretilt of a cell kind's constructor, rad, in [0, pi/4].

    A planar or twisted cell's pretilt is measured from the plates (0 = in
    the plane); a homeotropic cell's from the cell normal (0 = vertical). Each
    reference covers its own half of the quarter turn: beyond pi/4 the easy
    axis lies nearer the other reference and the cell is of the other kind
    (a homeotropic "pretilt" of 88 degrees is a planar cell 2 degrees out of
    the plates), which is refused with the way to write what was meant, as
    is more than pi/2 (meant in degrees). The meaning is never changed."""
    homeotropic = kind == "homeotropic"
    v = number(value, label, "rad")
    if v > 0.5 * math.pi:
        text = f"{label} = {value!r} exceeds pi/2: the pretilt is in {DEGREES_HINT}"
        if homeotropic and 45.0 < v <= 90.0:
            text += (f"; and a homeotropic cell's pretilt is measured from the cell normal: "
                     f"an easy axis {v:g}° from the plates is pretilt=math.radians({90.0 - v:g})")
        raise ValueError(text)
    if v < 0.0:
        raise ValueError(f"{label} must be a finite number >= 0 (rad), got {value!r}")
    if v > 0.25 * math.pi:
        deg = math.degrees(v)
        if homeotropic:
            raise ValueError(
                f"{label} = {value!r} rad ({deg:.4g}°) is more than 45° from the cell normal: "
                f"a homeotropic cell's pretilt is measured from the normal (0 = vertical), so "
                f"this easy axis lies {90.0 - deg:.4g}° from the plates, a nearly planar cell. "
                f"For a vertically aligned cell with its easy axis 88° from the plates (a "
                f"'pretilt of 88°' as often quoted) write pretilt=math.radians(2), 2° from "
                f"the normal; for alignment near the plates use Cell.planar (pretilt from the "
                f"plates), or Cell(easy_tilt=...) for any tilt from the normal")
        raise ValueError(
            f"{label} = {value!r} rad ({deg:.4g}°) is more than 45° out of the plates: a "
            f"{kind} cell's pretilt is measured from the plates (0 = in the plane), so this "
            f"easy axis lies {90.0 - deg:.4g}° from the normal, a nearly vertical cell. For a "
            f"vertically aligned cell use Cell.homeotropic(pretilt=math.radians("
            f"{90.0 - deg:.4g})) (pretilt from the normal), or Cell(easy_tilt=...) for any "
            f"tilt from the normal")
    return v


# --------------------------------------------------------------------------
# The table: per class, (attribute, unit, check). A check takes (value,
# label, unit) and returns the value to store.

Check = Callable[[Any, str, str], Any]


class Entry(NamedTuple):
    attribute: str
    unit: str
    check: Check


def _positive(value, label, unit):
    return number(value, label, unit, low=0.0, low_open=True)


def _finite(value, label, unit):
    return number(value, label, unit)


def _non_negative(value, label, unit):
    return number(value, label, unit, low=0.0)


def _between(low, high, low_open=False):
    def check(value, label, unit):
        return number(value, label, unit, low=low, high=high, low_open=low_open)
    return check


def _positive_within(low, high):
    """> 0 first (the physical requirement), then a range that keeps the
    library's arithmetic finite."""
    def check(value, label, unit):
        number(value, label, unit, low=0.0, low_open=True)
        return number(value, label, unit, low=low, high=high)
    return check


def _pair(low=-math.inf, high=math.inf):
    def check(value, label, unit):
        return tuple(float(v) for v in vector(value, label, 2, unit, low=low, high=high))
    return check


def _viscosities(value, label, unit):
    return tuple(float(v) for v in vector(value, label, 6, unit, low=-MAX_VISCOSITY,
                                          high=MAX_VISCOSITY))


def _nodes(value, label, unit):
    return integer(value, label, 2)


def _passes(value, label, unit):
    return integer(value, label, 1, MAX_PASSES)


def floor_steps(min_dt: float, span: float, label: str = "solver.min_dt") -> None:
    """The adaptive integrator's step floor, as the library bounds it.

    Parameters
    ----------
    min_dt : float
        Step floor, s.
    span : float
        The time the run advances over, s (the advancing intervals together).
    label : str
        Name of the floor in the message.

    Raises
    ------
    ValueError
        When `span` holds more than MAX_FLOOR_STEPS steps of `min_dt`.
    """
    if span > 0.0 and not span / min_dt <= MAX_FLOOR_STEPS:
        raise ValueError(f"{label} must be at least {span / MAX_FLOOR_STEPS:g} (s) for a run "
                         f"that advances {span:g} s (at most {MAX_FLOOR_STEPS:g} steps at the "
                         f"floor), got {min_dt!r}")


def _steps(value, label, unit):
    return integer(value, label, 0, 2 ** 63 - 1)


def _angle_pair(value, label, unit):
    return angles(value, label, unit)


def flag(value: Any, label: str, unit: str = "") -> bool:
    """A switch: True, False, 1 or 0."""
    if isinstance(value, (bool, np.bool_)) or value in (0, 1):
        return bool(value)
    raise ValueError(f"{label} must be True or False, got {value!r}")


_flag = flag  # the earlier name, still used by rows written against it


def _text(value, label, unit):
    if not isinstance(value, str):
        raise ValueError(f"{label} must be a string, got {value!r}")
    return value


def _optional(check):
    def optional(value, label, unit):
        return None if value is None else check(value, label, unit)
    return optional


def _angle(value, label, unit):
    return angle(value, label, unit)


def _wavelength(value, label, unit):
    """A vacuum wavelength in metres; one of 100 nm to 100 um."""
    v = number(value, label, unit, low=0.0, low_open=True)
    if not MIN_WAVELENGTH <= v <= MAX_WAVELENGTH:
        hint = f"; {v:g} nm is {v:g}e-9" if 1.0 <= v <= 1e5 else ""
        raise ValueError(f"{label} must be in [{MIN_WAVELENGTH:g}, {MAX_WAVELENGTH:g}] ({unit}), "
                         f"got {value!r}: wavelengths are in metres{hint}")
    return v


def _polar(value, label, unit):
    """A polar angle of incidence in [0, pi/2) rad."""
    v = angle(value, label, unit)
    if not 0.0 <= v < 0.5 * math.pi:
        raise ValueError(f"{label} must be in [0, pi/2) ({unit}), got {value!r}")
    return v


def _index(value, label, unit):
    return number(value, label, unit, low=1.0)


def _slices(value, label, unit):
    return integer(value, label, 1, 10000)


def _choice(*allowed):
    def check(value, label, unit):
        if value not in allowed:
            raise ValueError(f"{label} must be one of {', '.join(map(repr, allowed))}, "
                             f"got {value!r}")
        return value
    return check


MIN_WAVELENGTH, MAX_WAVELENGTH = 1e-7, 1e-4  # m: ultraviolet to far infrared

TABLE: dict[str, tuple[Entry, ...]] = {
    "material": (
        Entry("name", "", _text),
        Entry("k11", "N", _positive_within(*ELASTIC)),
        Entry("k22", "N", _positive_within(*ELASTIC)),
        Entry("k33", "N", _positive_within(*ELASTIC)),
        Entry("alpha", "Pa s, alpha1..alpha6", _viscosities),
        Entry("eps_perp", "relative permittivity", _positive_within(0.0, MAX_PERMITTIVITY)),
        Entry("eps_delta", "eps_parallel - eps_perp", _between(-MAX_PERMITTIVITY,
                                                               MAX_PERMITTIVITY)),
        Entry("flexo", "C/m", _between(-MAX_FLEXO, MAX_FLEXO)),
        Entry("n_o", "refractive index", _between(0.0, MAX_INDEX, low_open=True)),
        Entry("n_e", "refractive index", _between(0.0, MAX_INDEX, low_open=True)),
    ),
    "cell": (
        Entry("thickness", "m", _positive_within(0.0, MAX_THICKNESS)),
        Entry("nodes", "", _nodes),
        Entry("anchoring", "J/m^2, z = 0 and z = d; 0 = fixed tilt",
              _pair(0.0, MAX_ANCHORING)),
        Entry("easy_tilt", "rad from the cell normal, z = 0 and z = d", _angle_pair),
        Entry("wall_twist", "rad, z = 0 and z = d", _angle_pair),
    ),
    "ion": (
        Entry("density", "C/m^3; 0 = inert", _between(0.0, MAX_CHARGE_DENSITY)),
        Entry("mobility", "m^2/(V s)", _between(0.0, MAX_MOBILITY)),
        Entry("diffusion", "m^2/s", _between(0.0, MAX_DIFFUSION)),
        Entry("charge", "charge number", _between(-MAX_CHARGE_NUMBER, MAX_CHARGE_NUMBER)),
        Entry("surface", "C/m^3, z = 0 and z = d", _pair(0.0, MAX_CHARGE_DENSITY)),
    ),
    "solver": (
        Entry("max_passes", "", _passes),
        Entry("tolerance", "correction norm, rad or V", _positive),
        Entry("min_dt", "s; > 0 when the times advance", _non_negative),
        Entry("change_tolerance", "relative difference",
              _between(MIN_RELATIVE_TOLERANCE, math.inf)),
        Entry("weight", "1 = implicit, 0.5 = trapezoidal", _between(0.0, 1.0)),
        Entry("rtol", "relative local error per step", _between(MIN_RELATIVE_TOLERANCE,
                                                                   MAX_RTOL)),
        Entry("max_steps", "steps; 0 = the library's default work bound", _steps),
    ),
    "optics": (
        Entry("wavelength", "m, in vacuum", _wavelength),
        Entry("polariser", "rad from x; None = by the cell", _optional(_angle)),
        Entry("analyser", "rad from x; None = crossed", _optional(_angle)),
        Entry("n_o", "refractive index; None = the material's", _optional(_index)),
        Entry("n_e", "refractive index; None = the material's", _optional(_index)),
        Entry("slices", "sublayers per grid interval", _slices),
        Entry("polar", "rad from the normal, in the incidence medium", _polar),
        Entry("azimuth", "rad from x", _angle),
        Entry("method", "", _choice("jones", "berreman")),
        Entry("n_in", "refractive index", _index),
        Entry("n_out", "refractive index", _index),
        Entry("dispersion", "", flag),
    ),
}


def apply(obj: Any, row: str, label: str, frozen: bool = True) -> None:
    """Checks the attributes of `obj` listed in TABLE[row] and stores the
    normalised values (floats, tuples) back."""
    for entry in TABLE[row]:
        value = entry.check(getattr(obj, entry.attribute), f"{label}.{entry.attribute}",
                            entry.unit)
        if frozen:
            object.__setattr__(obj, entry.attribute, value)
        else:
            setattr(obj, entry.attribute, value)


# --------------------------------------------------------------------------
# Relations between values.

def material_relations(material: Any) -> None:
    """eps_parallel > 0, and the director and flow equations dissipative."""
    eps_perp, eps_delta = material.eps_perp, material.eps_delta
    if not eps_perp + eps_delta > 0.0:
        raise ValueError(f"material.eps_delta = {eps_delta!r} breaks eps_parallel = eps_perp + "
                         f"eps_delta > 0 (eps_perp = {eps_perp!r}): the AC potential would "
                         "have no meaning")
    viscosities(material.alpha)


def viscosities(alpha: Sequence[float]) -> None:
    """The rotational viscosity and the three Miesowicz viscosities must be
    positive, or the director and flow equations are not dissipative. alpha4,
    alpha5 and alpha6 are formed as the library forms them: alpha5 = 0 splits
    alpha4 into two halves, and alpha6 = alpha2 + alpha3 + alpha5 (Parodi)."""
    a1, a2, a3, a4, a5, _ = (float(a) for a in alpha)
    if a5 == 0.0:
        a4 = a5 = 0.5 * a4
    a6 = a2 + a3 + a5
    formed = (f"(as used: alpha4 = {a4:.6g}, alpha5 = {a5:.6g}, "
              f"alpha6 = alpha2 + alpha3 + alpha5 = {a6:.6g} Pa s)")
    conditions = [
        ("rotational viscosity gamma1 = alpha3 - alpha2", a3 - a2),
        ("Miesowicz viscosity (alpha4 + alpha5 - alpha2)/2", 0.5 * (a4 + a5 - a2)),
        ("Miesowicz viscosity (alpha3 + alpha4 + alpha6)/2", 0.5 * (a3 + a4 + a6)),
        ("Miesowicz viscosity alpha4/2", 0.5 * a4),
    ]
    for label, value in conditions:
        if not value > 0.0:
            raise ValueError(f"material.alpha: {label} = {value:.6g} Pa s must be > 0 {formed}")


def ion_relations(ion: Any, label: str) -> None:
    """A species with a mean density moves: it must diffuse and carry charge."""
    if ion.density > 0.0 and not ion.diffusion > 0.0:
        raise ValueError(f"{label}.diffusion must be > 0 (m^2/s) for a species with "
                         f"density > 0, got {ion.diffusion!r}")
    if ion.density > 0.0 and float(ion.charge) == 0.0:
        raise ValueError(f"{label}.charge must be a non-zero charge number for a species "
                         f"with density > 0, got {ion.charge!r}")


def instance(value: Any, kind: type, label: str) -> Any:
    """`value` itself when it is a `kind`, else ValueError."""
    if not isinstance(value, kind):
        raise ValueError(f"{label} must be a norvane.{kind.__name__}, got "
                         f"{type(value).__name__}")
    return value


def voltage(value: Any, label: str = "voltage") -> float:
    """A drive voltage, V: finite and within what a cell can carry."""
    return number(value, label, "V", low=-MAX_VOLTAGE, high=MAX_VOLTAGE)


def profile(values: Any, label: str, nodes: int, default: Any) -> np.ndarray:
    """A profile of `nodes` finite values (a fresh array), or `default`."""
    if values is None:
        return np.array(default, dtype=float)
    return vector(values, label, nodes).copy()
