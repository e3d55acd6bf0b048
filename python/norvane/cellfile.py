"""The CELL.toml format: reading a cell file, the type of every key, and
the counts a file implies, bounded by norvane.limits.

Every command of the command line reads its cell file through `read`, which
refuses anything but a regular file of bounded size, parses it and checks
the type of every key against SCHEMA. The model's constructors then check
the values, and the commands bound the counts (`curve_voltages`,
`switching_instants`, `measurement_instants`, `profile_values`) before they
allocate anything, so that nothing is written until the whole input has
been checked. Messages name the table, the key, the expected type (or the
bound) and the value; `read` puts the file in front.
"""

from __future__ import annotations

import math
import os
import stat
from typing import Any, Callable, Iterable, NamedTuple, Optional

import numpy as np

from . import limits


class Key(NamedTuple):
    """A key's type, as a message names it, and the test of a value."""
    kind: str
    test: Callable[[Any], bool]
    unit: str = ""


def _finite(value: Any) -> bool:
    if type(value) not in (int, float):
        return False
    try:
        return math.isfinite(float(value))
    except OverflowError:  # an integer beyond any double
        return False


def _number(unit: str = "") -> Key:
    return Key("a finite number", _finite, unit)


def _integer(unit: str = "") -> Key:
    return Key("an integer", lambda v: type(v) is int, unit)


def _numbers(count: int, unit: str = "") -> Key:
    return Key(f"an array of {count} numbers",
               lambda v: isinstance(v, list) and len(v) == count and all(map(_finite, v)), unit)


def _choice(*choices: str) -> Key:
    return Key(f"one of {', '.join(map(repr, choices))}", lambda v: v in choices
               and isinstance(v, str))


TEXT = Key("a string", lambda v: isinstance(v, str))
SWITCH = Key("true or false", lambda v: type(v) is bool)
NAMES = Key("an array of strings",
            lambda v: isinstance(v, list) and all(isinstance(s, str) for s in v))
TABLES = Key("an array of tables ([[cell.ions]])",
             lambda v: isinstance(v, list) and all(isinstance(t, dict) for t in v))

# The measurements' keys, per command (vhr, rdc, current); a cell file's
# [measurement] table may hold the keys of all three.
MEASUREMENTS = {
    "vhr": ("v0", "frame", "charge_time", "frames", "points", "definition"),
    "rdc": ("ac_voltage", "offset", "stress", "short", "record", "points"),
    "current": ("amplitude", "frequency", "periods", "points"),
}

# Every table and key of a cell file ("" is the top level), with its type.
SCHEMA = {
    "": {"title": TEXT},
    "material": {
        "preset": TEXT, "name": TEXT, "k11": _number("N"), "k22": _number("N"),
        "k33": _number("N"), "alpha": _numbers(6, "Pa s, alpha1 ... alpha6"),
        "eps_perp": _number(), "eps_delta": _number(), "flexo": _number("C/m"),
        "n_o": _number(), "n_e": _number(), "pitch": _number("m, signed"),
        "d_over_p": _number("signed; the pitch is thickness / d_over_p"),
    },
    "cell": {
        "thickness": _number("m"), "nodes": _integer(),
        "easy_tilt_deg": _numbers(2, "degrees from the normal at z = 0 and z = d"),
        "wall_twist_deg": _numbers(2, "degrees at z = 0 and z = d"),
        "anchoring": _numbers(2, "J/m^2 at z = 0 and z = d"), "ions": TABLES,
        "azimuthal_anchoring": _numbers(2, "J/m^2 at z = 0 and z = d"),
        "electrode_gap": _number("m, in-plane electrodes"),
    },
    "cell.ions": {
        "density": _number("C/m^3"), "mobility": _number("m^2/(V s)"),
        "diffusion": _number("m^2/s"), "charge": _number("charge number"),
        "surface": _numbers(2, "C/m^3 at z = 0 and z = d"),
    },
    "optics": {
        "wavelength": _number("m"), "polariser_deg": _number("degrees"),
        "analyser_deg": _number("degrees"), "n_o": _number(), "n_e": _number(),
        "slices": _integer(),
    },
    "curve": {
        "start": _number("V"), "stop": _number("V"), "step": _number("V"),
        "method": _choice("auto", "continuation", "relaxation", "direct"),
        "settle": _number("s"),
    },
    "switching": {
        "voltage": _number("V"), "on_time": _number("s"), "off_time": _number("s"),
        "step": _number("s"), "flow": SWITCH, "flow_y": SWITCH, "ac": SWITCH,
        "dc_offset": _number("V"), "field_x": _number("V/m"), "field_y": _number("V/m"),
        "integrator": _choice("auto", "adaptive", "step-doubling"),
    },
    "solver": {
        "max_passes": _integer(), "tolerance": _number("rad or V"), "min_dt": _number("s"),
        "change_tolerance": _number(), "weight": _number(), "rtol": _number(),
        "max_steps": _integer(),
    },
    "fit": {
        "parameters": NAMES, "area": _number("m^2"), "noise_capacitance": _number(),
        "noise_transmission": _number(),
    },
    "measurement": {
        "v0": _number("V"), "frame": _number("s"), "charge_time": _number("s"),
        "frames": _integer(), "points": _integer(), "definition": _choice("area", "rms"),
        "ac_voltage": _number("V"), "offset": _number("V"), "stress": _number("s"),
        "short": _number("s"), "record": _number("s"), "amplitude": _number("V"),
        "frequency": _number("Hz"), "periods": _number(),
    },
}
TABLES_OF_A_STUDY = ("material", "cell", "optics", "curve", "switching", "solver")


def _kind_of(value: Any) -> str:
    """A TOML value's type as a message names it."""
    names = {bool: "a boolean", int: "an integer", float: "a float", str: "a string",
             list: "an array", dict: "a table"}
    return names.get(type(value), "a date or time")


def _shown(value: Any) -> str:
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


def _where(table: str) -> str:
    return "" if not table else f"[{table}] "


def check_types(config: dict) -> None:
    """Refuses unknown tables and keys (listing the allowed ones) and every
    value not of its key's type (naming the table, key, type and value)."""
    if not isinstance(config, dict):
        raise ValueError(f"a cell file holds tables, got {_kind_of(config)}")
    tables = [t for t in SCHEMA if t and "." not in t]
    unknown = sorted(set(config) - set(tables) - set(SCHEMA[""]))
    if unknown:
        raise ValueError(f"unknown table(s) {', '.join(unknown)}; a study has title, "
                         f"{', '.join(sorted(TABLES_OF_A_STUDY))} (and [fit], [measurement])")
    _check_table(config, "", {k: config[k] for k in SCHEMA[""] if k in config})
    for table in tables:
        if table in config:
            if not isinstance(config[table], dict):
                raise ValueError(f"[{table}] must be a table, got {_shown(config[table])} "
                                 f"({_kind_of(config[table])})")
            _check_table(config, table, config[table])
    nodes = config.get("cell", {}).get("nodes", 0)
    if nodes > limits.MAX_NODES:
        raise ValueError(f"[cell] nodes = {nodes} is more than {limits.MAX_NODES}, the most a "
                         "cell file may ask for")
    ions = config.get("cell", {}).get("ions", [])
    if len(ions) > limits.MAX_SPECIES:
        raise ValueError(f"[cell] has {len(ions)} ion species ([[cell.ions]] tables), more "
                         f"than {limits.MAX_SPECIES}")
    for k, ion in enumerate(ions):
        _check_table(config, "cell.ions", ion, f"[[cell.ions]] {k}: ")


def _check_table(config: dict, table: str, values: dict, where: Optional[str] = None) -> None:
    keys = SCHEMA[table]
    where = _where(table) if where is None else where
    bad = sorted(set(values) - set(keys))
    if bad:
        text = f"{where}has unknown key(s) {', '.join(bad)}; allowed: {', '.join(sorted(keys))}"
        if table == "cell" and any(key.startswith("pretilt") for key in bad):
            # The constructors' pretilt changes reference with the cell's
            # kind; the file's easy tilt has one reference for every kind.
            text += ("; the file gives the alignment as easy_tilt_deg, measured from the "
                     "cell normal for every kind of cell: a planar or twisted cell with a "
                     "2° pretilt is easy_tilt_deg = [88, 88], a vertically aligned cell "
                     "whose easy axis is 88° from the plates (2° from the normal) is "
                     "easy_tilt_deg = [2, 2]")
        raise ValueError(text)
    for name, value in values.items():
        key = keys[name]
        if not key.test(value):
            unit = f" ({key.unit})" if key.unit else ""
            raise ValueError(f"{where}{name} must be {key.kind}{unit}, got {_shown(value)} "
                             f"({_kind_of(value)})")


def regular_file(path: str, most: int, what: str) -> int:
    """The size of `path`, or ValueError: a regular file of at most `most` bytes."""
    try:
        status = os.stat(path)
    except OSError as error:
        raise ValueError(f"{path}: cannot be read: {error.strerror}") from None
    _check_status(path, status, most, what)
    return status.st_size


def open_regular(path: str, most: int, what: str) -> Any:
    """`path` opened for reading (binary), or ValueError: a regular file of
    at most `most` bytes. Opened without blocking and checked on the open
    file, so that a pipe put in the file's place is refused, not waited on."""
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0))
    except IsADirectoryError:
        raise ValueError(f"{path}: is a directory, not {what}") from None
    except OSError as error:
        raise ValueError(f"{path}: cannot be read: {error.strerror}") from None
    try:
        _check_status(path, os.fstat(fd), most, what)
    except ValueError:
        os.close(fd)
        raise
    return os.fdopen(fd, "rb")


def _check_status(path: str, status: os.stat_result, most: int, what: str) -> None:
    if stat.S_ISDIR(status.st_mode):
        raise ValueError(f"{path}: is a directory, not {what}")
    if not stat.S_ISREG(status.st_mode):
        raise ValueError(f"{path}: is not a regular file (a device, pipe or socket), not "
                         f"{what}")
    if status.st_size > most:
        raise ValueError(f"{path}: holds {status.st_size} bytes, more than {most} for {what}")


def read(path: str) -> dict:
    """A cell file's tables, their keys type-checked.

    Parameters
    ----------
    path : str
        A regular file of at most limits.MAX_CELL_FILE_BYTES bytes of TOML.

    Returns
    -------
    dict

    Raises
    ------
    ValueError
        Naming the file: one that is not a regular file or too large, not
        UTF-8 or not TOML (with the line and column), an unknown table or
        key, or a value of the wrong type.
    """
    import tomllib

    path = os.fspath(path)
    most = limits.MAX_CELL_FILE_BYTES
    with open_regular(path, most, "a cell file") as handle:
        data = handle.read(most + 1)
    if len(data) > most:
        raise ValueError(f"{path}: holds more than {most} bytes, more than a cell file")
    try:
        config = tomllib.loads(data.decode("utf-8"))
    except UnicodeDecodeError as error:
        raise ValueError(f"{path}: not UTF-8 text (byte {error.start})") from None
    except tomllib.TOMLDecodeError as error:
        raise ValueError(f"{path}: not valid TOML: {error}") from None
    except RecursionError:
        raise ValueError(f"{path}: not valid TOML: arrays or tables nested too deeply") \
            from None
    try:
        check_types(config)
    except ValueError as error:
        raise ValueError(f"{path}: {error}") from None
    return config


# --------------------------------------------------------------------------
# Counts a file implies, bounded before anything is allocated.

def _count(label: str, count: float, most: int, noun: str) -> int:
    if not count <= most:
        raise ValueError(f"{label} gives {count:.0f} {noun}, more than {most}, the most a "
                         "cell file may ask for")
    return int(count)


def curve_voltages(curve: dict) -> np.ndarray:
    """The voltages of the [curve] table: start to stop at step (V), at
    most limits.MAX_CURVE_VOLTAGES of them."""
    start, stop, step = (float(curve[k]) for k in ("start", "stop", "step"))
    if not step > 0.0:
        raise ValueError(f"[curve] step must be > 0 (V), got {curve['step']!r}")
    if stop < start:
        raise ValueError(f"[curve] stop = {curve['stop']!r} V must be >= start = "
                         f"{curve['start']!r} V")
    _count(f"[curve] step = {curve['step']!r} V from start = {curve['start']!r} V to stop = "
           f"{curve['stop']!r} V", math.floor((stop - start) / step + 0.5) + 1.0,
           limits.MAX_CURVE_VOLTAGES, "voltages")
    return np.arange(start, stop + 0.5 * step, step)


def switching_instants(switching: dict) -> int:
    """Instants of the [switching] run (at most limits.MAX_INSTANTS), as
    Drive.switching lays them out."""
    on, off, step = (float(switching[k]) for k in ("on_time", "off_time", "step"))
    if not (on > 0.0 and off >= 0.0 and step > 0.0):
        return 1  # refused by Drive.switching, with its own message
    count = round(on / step) + round(off / step) + 1.0
    return _count(f"[switching] step = {switching['step']!r} s over on_time + off_time = "
                  f"{on + off:g} s", count, limits.MAX_INSTANTS, "instants")


# The measurements' defaults of the counts (norvane.ions).
_MEASUREMENT_DEFAULTS = {"vhr": {"frames": 2, "points": 100}, "rdc": {"points": 60},
                         "current": {"points": 400, "periods": 1.0}}


def measurement_instants(kind: str, options: dict) -> int:
    """Instants of a measurement's run (at most limits.MAX_INSTANTS), as
    norvane.ions lays them out."""
    o = {**_MEASUREMENT_DEFAULTS[kind], **options}
    points = o["points"]
    for name, low in (("points", 8 if kind == "current" else 2), ("frames", 1)):
        if name in o and o[name] < low:
            raise ValueError(f"[measurement] {name} = {o[name]!r} must be >= {low} for {kind}")
    if kind == "vhr":
        count = 1.0 + max(o["frames"], 1) * (2.0 + max(points, 0))
        how = f"frames = {o['frames']!r} of points = {points!r}"
    elif kind == "rdc":
        count = 15.0 + max(points, 0)
        how = f"points = {points!r}"
    else:
        per = 4 * max(points // 4, 2)
        count = max(round(per * max(float(o["periods"]), 0.0)), 4) + 1.0
        how = f"periods = {o['periods']!r} of points = {points!r}"
    return _count(f"[measurement] {how}", count, limits.MAX_INSTANTS, "instants")


def profile_values(what: str, instants: int, nodes: int, species: int, fields: int = 6,
                   noun: str = "instants") -> None:
    """Refuses a run (or curve) whose profiles would hold more than
    limits.MAX_PROFILE_VALUES values: instants x nodes x (fields + species)."""
    values = instants * nodes * (fields + species)
    if values > limits.MAX_PROFILE_VALUES:
        raise ValueError(f"{what} would hold {instants} {noun} x {nodes} nodes x "
                         f"{fields + species} fields = {values:.3g} values "
                         f"({8 * values / 2 ** 30:.3g} GiB), more than "
                         f"{limits.MAX_PROFILE_VALUES:.0e}, the most a cell file may ask for")


def output_folder(path: str) -> None:
    """Refuses an output folder that exists as something else than a folder."""
    if os.path.lexists(path) and not os.path.isdir(path):
        raise ValueError(f"{path}: exists and is not a folder (the output folder)")


def error_line(error: BaseException, paths: Iterable[Optional[str]]) -> str:
    """The one line the command line prints for a refused input: the
    message on one line, the first of `paths` in front unless it names one."""
    text = " ".join(str(error).split())
    named = [p for p in paths if p]
    if named and not any(p in text for p in named):
        text = f"{named[0]}: {text}"
    return f"norvane: {text}"


__all__ = ["MEASUREMENTS", "SCHEMA", "Key", "check_types", "curve_voltages", "error_line",
           "measurement_instants", "open_regular", "output_folder", "profile_values", "read",
           "regular_file", "switching_instants"]
