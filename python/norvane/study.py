"""A cell study: the V-T curve, a switching transient, plots and a CSV.

A study is described by a dictionary with the tables of a CELL.toml file
(python/examples/*.toml); the demonstration is the built-in DEFAULT study.
Angles in these files are in degrees (keys ending in _deg), everything else
in SI units.
"""

from __future__ import annotations

import copy
import csv
import math
import os
import shutil
from typing import Any

import numpy as np

from . import cellfile
from .cell import Cell, IonSpecies
from .drive import Drive, staircase_times
from .material import Material, pitch_for, preset
from .optics import Optics, response_times, transmission, voltage_transmission
from .scales import relaxation_time, threshold
from .solver import Solver
from .switching import dense_over_switches
from .transient import dynamics

# The demonstration: a 90-degree twisted nematic cell of 5CB, 5 µm thick,
# between crossed polarisers with the polariser along the director at the
# entrance plate (normally white), switched on at 5 V.
DEFAULT = {
    "title": "90° twisted nematic cell, 5CB, 5 µm, crossed polarisers",
    "material": {"preset": "5CB"},
    "cell": {
        "thickness": 5e-6,
        "nodes": 41,
        "easy_tilt_deg": [88.0, 88.0],
        "wall_twist_deg": [0.0, 90.0],
        "anchoring": [0.0, 0.0],
    },
    "optics": {"wavelength": 550e-9, "polariser_deg": 0.0, "analyser_deg": 90.0},
    "curve": {"start": 0.0, "stop": 5.0, "step": 0.05, "method": "auto"},
    "switching": {"voltage": 5.0, "on_time": 0.1, "off_time": 0.2, "step": 5e-4,
                  "flow": False, "flow_y": False, "dc_offset": 0.0},
    "solver": {},
}

# The tables of a study and their keys (cellfile.SCHEMA has their types).
_KEYS = {table: set(cellfile.SCHEMA[table]) for table in cellfile.TABLES_OF_A_STUDY}
_ION_KEYS = set(cellfile.SCHEMA["cell.ions"])


def load(path: str) -> dict:
    """A study from a TOML file, every key type-checked (norvane.cellfile).

    Parameters
    ----------
    path : str
        The CELL.toml file (format: docs/toml.md): a regular file of at most
        norvane.limits.MAX_CELL_FILE_BYTES bytes.

    Returns
    -------
    dict
        Its tables.

    Raises
    ------
    ValueError
        Naming the file: not a regular file or too large, not valid TOML
        (with the line and column), an unknown table or key, a value of
        the wrong type, or more nodes or ion species than norvane.limits
        allows.
    """
    return cellfile.read(path)


def build(config: dict) -> tuple:
    """The model of a study.

    Parameters
    ----------
    config : dict
        The study's tables (docs/toml.md).

    Returns
    -------
    tuple
        (Material, Cell, Optics, curve settings dict, switching settings
        dict, Solver).

    Raises
    ------
    ValueError
        For unknown tables or keys (listing the allowed ones), values of the
        wrong type, and values the model's checks refuse.
    """
    cellfile.check_types(config)
    m = dict(config.get("material", {}))
    d_over_p = m.pop("d_over_p", None)
    if d_over_p is not None:
        if "pitch" in m:
            raise ValueError("[material] gives pitch or d_over_p, not both")
        if "thickness" not in config.get("cell", {}):
            raise ValueError("[material] d_over_p needs [cell] thickness (m)")
        m["pitch"] = pitch_for(d_over_p, config["cell"]["thickness"])
    name = m.pop("preset", None)
    if name is not None:
        material = preset(name, **m)
    else:
        missing = {"k11", "k22", "k33", "alpha", "eps_perp", "eps_delta"} - set(m)
        if missing:
            raise ValueError(f"[material] needs a preset or all of k11, k22, k33, alpha, "
                             f"eps_perp, eps_delta; missing {', '.join(sorted(missing))}")
        m.setdefault("name", "custom")
        material = Material(**m)
    c = dict(config.get("cell", {}))
    if "thickness" not in c:
        raise ValueError("[cell] needs thickness (m)")
    ions = tuple(IonSpecies(**ion) for ion in c.pop("ions", []))
    cell = Cell(
        thickness=c["thickness"], nodes=c.get("nodes", 41),
        anchoring=tuple(c.get("anchoring", (0.0, 0.0))),
        easy_tilt=tuple(math.radians(a) for a in c.get("easy_tilt_deg", (90.0, 90.0))),
        wall_twist=tuple(math.radians(a) for a in c.get("wall_twist_deg", (0.0, 0.0))),
        ions=ions, azimuthal_anchoring=tuple(c.get("azimuthal_anchoring", (0.0, 0.0))),
        electrode_gap=c.get("electrode_gap"))
    o = dict(config.get("optics", {}))
    optics = Optics(wavelength=o.get("wavelength", 550e-9),
                    polariser=(math.radians(o["polariser_deg"]) if "polariser_deg" in o
                               else None),
                    analyser=math.radians(o["analyser_deg"]) if "analyser_deg" in o else None,
                    n_o=o.get("n_o"), n_e=o.get("n_e"), slices=o.get("slices", 4))
    curve = {"start": 0.0, "stop": 5.0, "step": 0.05, "method": "auto", "settle": None}
    curve.update(config.get("curve", {}))
    switching = {"voltage": 5.0, "on_time": 0.1, "off_time": 0.2, "step": 5e-4,
                 "flow": False, "flow_y": False, "ac": True, "dc_offset": 0.0,
                 "field_x": 0.0, "field_y": 0.0, "integrator": "auto"}
    switching.update(config.get("switching", {}))
    solver = Solver(**config.get("solver", {}))
    return material, cell, optics, curve, switching, solver


def curve_voltages(curve: dict, material: Material, cell: Cell) -> np.ndarray:
    """The voltages of a study's [curve] table, V, their count and the
    profiles the curve holds bounded (norvane.limits)."""
    voltages = cellfile.curve_voltages(curve)
    species = len(cell.ions)
    # Each equilibrium keeps its profiles and grid; a relaxation runs one
    # staircase of instants through the voltages, laid out as
    # voltage_transmission lays it out.
    cellfile.profile_values("[curve]", voltages.size, cell.nodes, species, fields=8,
                            noun="voltages")
    method = curve["method"]
    if method == "relaxation" or method == "auto" and cell.twisted_cell:
        tau = relaxation_time(material, cell)
        settle = 100.0 * tau if curve["settle"] is None else float(curve["settle"])
        per_level = len(staircase_times([0.0, 0.0], settle, min(1e-3 * tau, 1e-2 * settle))[0])
        cellfile.profile_values("[curve] relaxation run", 1 + (per_level - 1) * voltages.size,
                                cell.nodes, species)
    return voltages


# Instants the response times add over each of the two switches.
DENSE_SAMPLES = 1000


def switching_drive(switching: dict, cell: Cell) -> Drive:
    """The drive of a study's [switching] table, its instants and the
    profiles of the run (and of its dense rerun) bounded (norvane.limits)."""
    sw = switching
    instants = cellfile.switching_instants(sw)
    cellfile.profile_values("[switching] run", instants + 2 * DENSE_SAMPLES, cell.nodes,
                            len(cell.ions))
    drive = Drive.switching(sw["voltage"], sw["on_time"], sw["off_time"], sw["step"],
                            flow=sw["flow"], flow_y=sw["flow_y"], ac=sw["ac"])
    if float(sw["dc_offset"]) != 0.0:
        if not sw["ac"]:
            raise ValueError("[switching] dc_offset rides on an AC drive: it needs ac = true")
        # The offset rides on the AC drive while it is on.
        drive = Drive(times=drive.times, voltages=drive.voltages, flow=drive.flow,
                      flow_y=drive.flow_y,
                      dc_offset=np.where(drive.voltages != 0.0, float(sw["dc_offset"]), 0.0))
    if float(sw["field_x"]) != 0.0 or float(sw["field_y"]) != 0.0:
        # An in-plane field (V/m) held while the drive is on, like its voltage.
        on = drive.voltages != 0.0
        drive = Drive(times=drive.times, voltages=drive.voltages, ac=drive.ac, flow=drive.flow,
                      flow_y=drive.flow_y, dc_offset=drive.dc_offset,
                      field_x=np.where(on, float(sw["field_x"]), 0.0),
                      field_y=np.where(on, float(sw["field_y"]), 0.0))
    return drive


def level_voltage(voltages: Any, values: Any, level: float) -> float:
    """The highest voltage at which a curve crosses a level.

    Parameters
    ----------
    voltages, values : sequence of float
        The curve (V, and e.g. the transmission).
    level : float
        The level to cross.

    Returns
    -------
    float
        V, by linear interpolation; NaN when the curve never crosses.
    """
    for k in range(len(voltages) - 1, 0, -1):
        a, b = values[k - 1], values[k]
        if (a - level) * (b - level) <= 0.0 and a != b:
            return voltages[k - 1] + (level - a) * (voltages[k] - voltages[k - 1]) / (b - a)
    return math.nan


def run(config: dict, output: str, plots: bool = True, echo: Any = print) -> dict:
    """Runs a study, writes its files into `output` and returns a summary.

    Parameters
    ----------
    config : dict
        The study's tables (see `load`, docs/toml.md).
    output : str
        Folder for the CSV files, the saved switching run and the plots;
        created only once everything is computed, and removed again (when
        this call created it) if writing fails.
    plots : bool
        Also draw the PNG plots.
    echo : callable or None
        Where the report goes (print by default; None for silence).

    Returns
    -------
    dict
        Threshold (V), 10 % and 90 % voltages (V), response times, files.
    """
    from . import plot

    # The whole input is checked, and every count bounded, before anything
    # is solved or written.
    material, cell, optics, curve_cfg, sw, solver = build(config)
    voltages = curve_voltages(curve_cfg, material, cell)
    drive = switching_drive(sw, cell)
    cellfile.output_folder(output)

    curve = voltage_transmission(material, cell, voltages, optics=optics, solver=solver,
                                 method=curve_cfg["method"], settle=curve_cfg["settle"])
    transient = dynamics(material, cell, drive, solver=solver, integrator=sw["integrator"])
    t_values = transmission(transient, optics)
    # Read from the run asked again densely over each switch, so that the
    # times do not depend on the output step; the plots show that run.
    dense = dense_over_switches(transient, optics, samples=DENSE_SAMPLES)
    t_dense = transmission(dense, optics)
    response = response_times(dense.t, t_dense, dense.voltages)

    v_th = threshold(material, cell)
    t_max = float(np.max(curve.transmission))
    t_min = float(np.min(curve.transmission))
    span = t_max - t_min
    v10 = level_voltage(curve.voltages, curve.transmission, t_min + 0.1 * span)
    v90 = level_voltage(curve.voltages, curve.transmission, t_min + 0.9 * span)

    created = not os.path.exists(output)
    os.makedirs(output, exist_ok=True)
    try:
        files = _write(output, config, material, cell, optics, curve, transient, t_values,
                       response, v_th, voltages, plots, plot, dense, t_dense)
    except BaseException:
        if created:
            shutil.rmtree(output, ignore_errors=True)
        raise

    summary = {
        "title": config.get("title", ""), "material": material.name,
        "threshold_V": v_th, "v10_V": v10, "v90_V": v90,
        "transmission_range": (t_min, t_max),
        "switch_voltage_V": float(sw["voltage"]),
        "on": response["on"], "off": response.get("off"),
        "curve_method": curve.method, "files": files, "output": output,
        "max_pass_count": int(transient.pass_counts.max()),
    }
    if echo:
        echo(report(summary, material, cell, optics))
    return summary


def _write(output, config, material, cell, optics, curve, transient, t_values, response,
           v_th, voltages, plots, plot, dense, t_dense):
    """Writes the CSV files, the saved run and the plots; returns their names."""
    with open(os.path.join(output, "vt_curve.csv"), "w", newline="") as handle:
        writer = csv.writer(handle)
        writer.writerow(["voltage_V", "transmission", "midplane_tilt_deg"])
        for v, tv, th in zip(curve.voltages, curve.transmission, curve.midplane_tilt):
            writer.writerow([f"{v:.6g}", f"{tv:.8g}", f"{math.degrees(th):.6g}"])
    with open(os.path.join(output, "switching.csv"), "w", newline="") as handle:
        writer = csv.writer(handle)
        writer.writerow(["time_s", "voltage_V", "transmission", "midplane_tilt_deg",
                         "pass_count"])
        for c in range(len(transient)):
            writer.writerow([f"{transient.t[c]:.6g}", f"{transient.voltages[c]:.6g}",
                             f"{t_values[c]:.8g}",
                             f"{math.degrees(transient.midplane('tilt')[c]):.6g}",
                             int(transient.pass_counts[c])])

    transient.save(os.path.join(output, "switching.npz"), optics=optics)
    files = ["vt_curve.csv", "switching.csv", "switching.npz"]
    if plots:
        title = config.get("title", material.name)
        picks = [v for v in (0.0, 0.5 * v_th, v_th, 1.5 * v_th, 2.0 * v_th, voltages[-1])
                 if math.isfinite(v)] if math.isfinite(v_th) else None
        chosen = plot._pick(curve, picks)
        plot.save(plot.vt_curve(curve, threshold=v_th), os.path.join(output, "vt_curve.png"))
        plot.save(plot.director_profile(chosen), os.path.join(output, "director.png"))
        plot.save(plot.field_profile(chosen), os.path.join(output, "field.png"))
        plot.save(plot.time_course(dense, t_dense, response=response),
                  os.path.join(output, "switching.png"))
        plot.save(plot.overview(curve, dense, t_dense, response=response, threshold=v_th,
                                picks=picks, title=title),
                  os.path.join(output, "overview.png"))
        files += ["vt_curve.png", "director.png", "field.png", "switching.png", "overview.png"]
    return files


def _chiral_in_plane_lines(material: Any, cell: Any) -> list:
    """Summary lines of a chiral material, azimuthal anchoring and in-plane
    electrodes (none for a cell without them)."""
    lines = []
    if material.pitch is not None:
        lines.append(f"  chiral: pitch {material.pitch * 1e6:.4g} µm, d/p = "
                     f"{cell.d_over_p(material):.4g}")
    if any(cell.azimuthal_anchoring):
        lines.append(f"  azimuthal anchoring {cell.azimuthal_anchoring[0]:.3g}, "
                     f"{cell.azimuthal_anchoring[1]:.3g} J/m^2 (easy azimuth: the wall twist)")
    if cell.in_plane:
        lines.append(f"  in-plane electrodes {cell.electrode_gap * 1e6:.4g} µm apart: the voltage "
                     f"gives the field V / gap along x; rubbing "
                     f"{math.degrees(cell.wall_twist[0]):.4g}° from it")
    return lines


def report(s: dict, material: Any, cell: Any, optics: Any) -> str:
    """The printed summary of a study run (see `run`)."""
    def ms(x):
        return f"{x * 1e3:.2f} ms" if math.isfinite(x) else "not reached"

    on, off = s["on"], s["off"]
    lines = [
        s["title"] or material.name,
        f"  {material.name}: K11 {material.k11 * 1e12:.2f} pN, K22 {material.k22 * 1e12:.2f} pN, "
        f"K33 {material.k33 * 1e12:.2f} pN, eps_perp {material.eps_perp:g}, "
        f"delta eps {material.eps_delta:g}, gamma1 {material.gamma1:.4g} Pa s, "
        f"delta n {material.delta_n:.3f}",
        f"  cell: d = {cell.thickness * 1e6:.2f} µm, N = {cell.nodes}, twist "
        f"{math.degrees(cell.twist_angle):.1f}°, easy tilt "
        f"{math.degrees(cell.easy_tilt[0]):.1f}°/{math.degrees(cell.easy_tilt[1]):.1f}° from "
        f"the normal, "
        f"lambda = {optics.wavelength * 1e9:.0f} nm, polariser "
        f"{math.degrees(optics.axes(cell)[0]):.0f}°, analyser "
        f"{math.degrees(optics.axes(cell)[1]):.0f}°",
        *_chiral_in_plane_lines(material, cell),
        ("  threshold voltage across the electrode gap (director across the field): "
         if cell.in_plane else "  threshold voltage (no pretilt): ")
        + (f"{s['threshold_V']:.3f} V" if math.isfinite(s["threshold_V"]) else "none"),
        f"  V-T curve ({s['curve_method']}): transmission {s['transmission_range'][0]:.4f} … "
        f"{s['transmission_range'][1]:.4f}",
        f"  10 % transmission at {s['v10_V']:.3f} V, 90 % at {s['v90_V']:.3f} V "
        "(of the curve's range, last crossing)",
        f"  switching at {s['switch_voltage_V']:.2f} V: on {ms(on.duration)} "
        f"(10 % of the change {ms(on.t10 - on.start)}, 90 % {ms(on.t90 - on.start)} after the step)",
    ]
    if off is not None:
        lines.append(f"                        off {ms(off.duration)} "
                     f"(10 % of the change {ms(off.t10 - off.start)}, 90 % "
                     f"{ms(off.t90 - off.start)} after the step)")
    lines.append(f"  files in {s['output']}: {', '.join(s['files'])}")
    return "\n".join(lines)


def default() -> dict:
    """A copy of the built-in demonstration study (DEFAULT)."""
    return copy.deepcopy(DEFAULT)
