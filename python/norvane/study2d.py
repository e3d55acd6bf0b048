"""A 2D cell study from a CELL2D.toml file (norvane.cellfile2d): the V-T curve
of the pixel (column approximation), the transmission across the repeat at
each voltage, and the director field at the highest one."""

from __future__ import annotations

import csv
import math
import os
from typing import Any

import numpy as np

from . import cellfile, cellfile2d
from .cell2d import Anchoring, Cell2D
from .material import Material, preset
from .optics import Optics, voltage_transmission_2d

DEFAULT_CURVE = {"start": 0.0, "stop": 5.0, "step": 1.0}


def build(config: dict) -> tuple:
    """(Material, Cell2D, Optics, voltages) of a 2D study; ValueError for bad values."""
    cellfile2d.check_types(config)
    values = dict(config.get("material", {"preset": "5CB"}))
    name = values.pop("preset", None)
    material = preset(name, **values) if name is not None else Material(**values)
    cell = dict(config["cell2d"])
    kind = cell.pop("kind", "ffs")
    if "rubbing_deg" in cell:
        cell["rubbing"] = math.radians(cell.pop("rubbing_deg"))
    if "pretilt_deg" in cell:
        cell["pretilt"] = math.radians(cell.pop("pretilt_deg"))
    polar, azimuthal = cell.pop("anchoring_polar", 0.0), cell.pop("anchoring_azimuthal", 0.0)
    if kind == "ips" and ("insulator" in cell or "insulator_permittivity" in cell):
        raise ValueError("[cell2d] insulator belongs to an FFS cell (kind = \"ffs\")")
    made = (Cell2D.ffs if kind == "ffs" else Cell2D.ips)(**cell)
    if polar or azimuthal:
        plates = {p: Anchoring(getattr(made, p).tilt, getattr(made, p).azimuth, polar,
                               azimuthal) for p in ("bottom", "top")}
        made = made.replace(**plates)
    optics = Optics(**config.get("optics", {}))
    voltages = cellfile.curve_voltages({**DEFAULT_CURVE, **config.get("curve", {})})
    return material, made, optics, voltages


def run(path: str, output: str, plots: bool = True, echo: Any = print) -> dict:
    """Runs the study of `path` and writes vt.csv, transmission_x.csv (and
    director_field.png, transmission_x.png) into `output`."""
    material, cell, optics, voltages = build(cellfile2d.read(path))
    cellfile.output_folder(output)
    os.makedirs(output, exist_ok=True)
    curve = voltage_transmission_2d(material, cell, voltages, optics)
    with open(os.path.join(output, "vt.csv"), "w", newline="") as handle:
        writer = csv.writer(handle)
        writer.writerow(["voltage_V", "pixel_transmission"])
        writer.writerows(zip(curve.voltages, curve.transmission))
    x = cell.x()
    with open(os.path.join(output, "transmission_x.csv"), "w", newline="") as handle:
        writer = csv.writer(handle)
        writer.writerow(["x_m"] + [f"T_{v:g}V" for v in curve.voltages])
        writer.writerows(np.column_stack([x, curve.columns.T]))
    if plots:
        from . import plot

        last = curve.states[-1]
        plot.director_field(last, path=os.path.join(output, "director_field.png"))
        plot.transmission_across(last, curve.columns, path=os.path.join(output,
                                 "transmission_x.png"),
                                 label=[f"{v:g} V" for v in curve.voltages])
    echo(f"{cell!r}: pixel transmission " + ", ".join(
        f"{t:.3f} at {v:g} V" for v, t in zip(curve.voltages, curve.transmission)))
    return {"voltages": curve.voltages, "transmission": curve.transmission}
