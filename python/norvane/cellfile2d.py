"""The CELL2D.toml format: a two-dimensional cell study, the type of every key
and the counts it implies (norvane.cellfile's approach: a regular file of
bounded size, every key's type checked against SCHEMA, the counts bounded
before anything is allocated; messages name the table, key, type and value).

    [material]  preset and constant changes, as a 1D cell file's
    [cell2d]    kind = "ffs" or "ips", width, gap, thickness, insulator (m),
                insulator_permittivity, rubbing_deg, pretilt_deg, columns, rows,
                anchoring_polar, anchoring_azimuthal (J/m^2, 0 fixed)
    [optics]    wavelength (m)
    [curve]     start, stop, step (V): the V-T curve's voltages
"""

from __future__ import annotations

import os
import tomllib
from typing import Any

from . import cellfile, limits

_n, _i = cellfile._number, cellfile._integer
SCHEMA = {
    "": {"title": cellfile.TEXT},
    "material": cellfile.SCHEMA["material"],
    "cell2d": {
        "kind": cellfile._choice("ffs", "ips"), "width": _n("m"), "gap": _n("m"),
        "thickness": _n("m"), "insulator": _n("m"), "insulator_permittivity": _n(),
        "rubbing_deg": _n("degrees from x"), "pretilt_deg": _n("degrees from the plates"),
        "columns": _i(), "rows": _i(), "anchoring_polar": _n("J/m^2"),
        "anchoring_azimuthal": _n("J/m^2"),
    },
    "optics": {"wavelength": _n("m")},
    "curve": {"start": _n("V"), "stop": _n("V"), "step": _n("V")},
}
# Nodes of the liquid crystal a file may ask for (columns x rows).
MAX_NODES_2D = limits.MAX_NODES


def check_types(config: Any) -> None:
    """Refuses unknown tables and keys and values of the wrong type."""
    if not isinstance(config, dict):
        raise ValueError("a cell file holds tables")
    tables = [t for t in SCHEMA if t]
    unknown = sorted(set(config) - set(tables) - set(SCHEMA[""]))
    if unknown:
        raise ValueError(f"unknown table(s) {', '.join(unknown)}; a 2D study has title, "
                         f"{', '.join(tables)}")
    if "cell2d" not in config:
        raise ValueError("[cell2d] is missing: a 2D study needs its cell")
    for table in ["", *tables]:
        values = config if not table else config.get(table, {})
        if not isinstance(values, dict):
            raise ValueError(f"[{table}] must be a table, got {cellfile._shown(values)}")
        if not table:
            values = {k: v for k, v in values.items() if k in SCHEMA[""]}
        keys = SCHEMA[table]
        where = f"[{table}] " if table else ""
        bad = sorted(set(values) - set(keys))
        if bad:
            raise ValueError(f"{where}has unknown key(s) {', '.join(bad)}; allowed: "
                             f"{', '.join(sorted(keys))}")
        for name, value in values.items():
            key = keys[name]
            if not key.test(value):
                unit = f" ({key.unit})" if key.unit else ""
                raise ValueError(f"{where}{name} must be {key.kind}{unit}, got "
                                 f"{cellfile._shown(value)} ({cellfile._kind_of(value)})")
    cell = config["cell2d"]
    nodes = cell.get("columns", 60) * cell.get("rows", 21)
    if not 0 < nodes <= MAX_NODES_2D:
        raise ValueError(f"[cell2d] columns x rows = {nodes} must be in [1, {MAX_NODES_2D}], "
                         "the most a cell file may ask for")


def read(path: str) -> dict:
    """A 2D cell file's tables, their keys type-checked; ValueError naming the file."""
    path = os.fspath(path)
    most = limits.MAX_CELL_FILE_BYTES
    with cellfile.open_regular(path, most, "a cell file") as handle:
        data = handle.read(most + 1)
    if len(data) > most:
        raise ValueError(f"{path}: holds more than {most} bytes, more than a cell file")
    try:
        config = tomllib.loads(data.decode("utf-8"))
        check_types(config)
    except UnicodeDecodeError as error:
        raise ValueError(f"{path}: not UTF-8 text (byte {error.start})") from None
    except tomllib.TOMLDecodeError as error:
        raise ValueError(f"{path}: not valid TOML: {error}") from None
    except (ValueError, RecursionError) as error:
        raise ValueError(f"{path}: {error}") from None
    return config
