"""The viewing subcommand: python3 -m norvane viewing CELL.toml [--output DIR].

Reads a cell file as the run command does (docs/toml.md), computes its
voltage-transmission curve, picks grey levels from it and writes the
viewing-angle maps: contrast.csv and levels.csv (see
norvane.optics.viewing.ViewingMaps.write_csv) and three polar plots,
iso_contrast.png, grey_inversion.png and colour_shift.png.
"""

import math
import os
import shutil
import sys
import warnings

import numpy as np

from . import cellfile, limits, study
from .optics import viewing, voltage_transmission


def command(cell_path: str, output: str = None, step_deg: float = 2.5, levels: int = 8,
            method: str = "jones", polar_max_deg: float = 80.0, plots: bool = True,
            echo=print) -> "viewing.ViewingMaps":
    """Viewing-angle maps of the cell of CELL.toml.

    Parameters
    ----------
    cell_path : str
        The CELL.toml file; its [curve] table gives the voltages searched for
        grey levels, its [optics] table the polarisers.
    output : str, optional
        Folder for the CSV files and plots (default ./<file name>_viewing);
        created only once the maps are computed.
    step_deg : float
        Step of the polar and azimuthal angles, degrees.
    levels : int
        Grey levels (>= 2): the brightest and darkest state of the curve and
        the states nearest to equal transmission steps between them.
    method : str
        "jones" (extended Jones) or "berreman" (4 x 4).
    polar_max_deg : float
        Largest polar angle of view in air, degrees (< 90).
    plots : bool
        Also draw the PNG plots.
    echo : callable or None
        Where the summary goes.

    Returns
    -------
    norvane.optics.viewing.ViewingMaps
    """
    if not 0.0 < step_deg <= 45.0:
        raise ValueError(f"--step must be in (0, 45] degrees, got {step_deg}")
    if not 0.0 < polar_max_deg < 90.0:
        raise ValueError(f"--polar-max must be in (0, 90) degrees, got {polar_max_deg}")
    if not 2 <= levels <= limits.MAX_GREY_LEVELS:
        raise ValueError(f"--levels must be in [2, {limits.MAX_GREY_LEVELS}], got {levels}")
    polar, azimuth = viewing.directions(math.radians(polar_max_deg), math.radians(step_deg))
    if polar.size * azimuth.size > limits.MAX_VIEW_DIRECTIONS:
        raise ValueError(f"--step {step_deg:g} degrees up to --polar-max {polar_max_deg:g} "
                         f"gives {polar.size} x {azimuth.size} directions, more than "
                         f"{limits.MAX_VIEW_DIRECTIONS}")
    config = study.load(cell_path)
    material, cell, optics, curve_cfg, _, solver = study.build(config)
    optics = optics.replace(method=method, dispersion=True)
    voltages = study.curve_voltages(curve_cfg, material, cell)
    output = output or os.path.splitext(os.path.basename(cell_path))[0] + "_viewing"
    cellfile.output_folder(output)
    curve = voltage_transmission(material, cell, voltages, optics=optics.replace(method="jones"),
                                 solver=solver, method=curve_cfg["method"],
                                 settle=curve_cfg["settle"])
    picks = viewing.grey_levels(curve, levels)
    maps = viewing.viewing_maps([curve.states[k] for k in picks], material, optics,
                                polar=polar, azimuth=azimuth, voltages=curve.voltages[picks])
    created = not os.path.isdir(output)
    try:
        files = maps.write_csv(output)
        if plots:
            name = config.get("title", os.path.basename(cell_path))
            files += [
                viewing.plot_contrast(maps, os.path.join(output, "iso_contrast.png"),
                                      f"Iso-contrast: {name}"),
                viewing.plot_inversion(maps, os.path.join(output, "grey_inversion.png")),
                viewing.plot_colour_shift(maps, os.path.join(output, "colour_shift.png"))]
    except BaseException:
        if created:
            shutil.rmtree(output, ignore_errors=True)
        raise
    if echo:
        echo(summary(maps))
        echo(f"written: {', '.join(files)}")
    return maps


def summary(maps: "viewing.ViewingMaps") -> str:
    """A few lines on the maps: contrast along the normal and over cones,
    inversion and colour shift."""
    cr = maps.contrast
    polar_deg = np.degrees(maps.polar)
    lines = [f"grey levels: {', '.join(f'{v:.3g}' for v in maps.voltages)} V "
             f"(white {maps.voltages[maps.white]:.3g} V, black {maps.voltages[maps.black]:.3g} V)",
             f"contrast ratio along the normal: {cr[0, 0]:.4g}"]
    for cone in (20.0, 40.0, 60.0):
        inside = polar_deg <= cone + 1e-9
        if inside.any():
            lines.append(f"lowest contrast ratio within {cone:g} deg: {np.nanmin(cr[inside]):.4g}")
    inverted = maps.inversion.any(axis=0)
    lines.append(f"directions with a grey-level inversion: {100.0 * inverted.mean():.1f} %")
    lines.append(f"largest colour shift of the white level: "
                 f"{np.nanmax(maps.colour_shift[maps.white]):.3g} (Delta E*ab)")
    return "\n".join(lines)


def add_command(commands):
    """The viewing subcommand of python3 -m norvane, on an argparse subparsers object."""
    p = commands.add_parser("viewing", help="viewing-angle maps (contrast, grey-level "
                            "inversion, colour shift) of a cell described in a TOML file")
    p.add_argument("cell", help="the CELL.toml file")
    p.add_argument("--output", default=None,
                   help="folder for plots and CSV (default: ./<file name>_viewing)")
    p.add_argument("--step", type=float, default=2.5, help="angle step, degrees (default 2.5)")
    p.add_argument("--levels", type=int, default=8, help="grey levels (default 8)")
    p.add_argument("--method", choices=("jones", "berreman"), default="jones",
                   help="extended Jones (default) or the 4x4 method")
    p.add_argument("--polar-max", type=float, default=80.0,
                   help="largest polar angle of view in air, degrees (default 80)")
    p.add_argument("--no-plots", action="store_true", help="write only the CSV files")


def run(args):
    """Runs the viewing subcommand; returns the exit status (2 for a bad input)."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("default")
            command(args.cell, args.output, args.step, args.levels, args.method,
                    args.polar_max, plots=not args.no_plots)
    except (ValueError, OSError) as error:
        print(cellfile.error_line(error, [args.cell]), file=sys.stderr)
        return 2
    return 0
