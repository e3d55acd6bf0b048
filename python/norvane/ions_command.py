"""The ion measurement subcommands of python3 -m norvane:

    vhr CELL.toml [--output DIR] [--no-plots]      voltage holding ratio
    rdc CELL.toml [--output DIR] [--no-plots]      residual DC
    current CELL.toml [--output DIR] [--no-plots]  transient current of a triangular wave

Each reads the cell file as the run command does (docs/toml.md) and its
optional [measurement] table, whose keys are the arguments of
norvane.ions.voltage_holding_ratio (v0, frame, charge_time, frames, points,
definition), norvane.ions.residual_dc (ac_voltage, offset, stress, short,
record, points) or norvane.ions.triangular_wave (amplitude, frequency,
periods, points); keys of the other measurements are ignored. Without a
[solver] table the measurements' default solver (rtol 1e-6) is used. It
writes a CSV file and a PNG plot into the output folder and prints a summary.
"""

import os
import sys
import warnings

import numpy as np

from . import cellfile, ions, study

KEYS = {kind: set(keys) for kind, keys in cellfile.MEASUREMENTS.items()}
ALL_KEYS = set().union(*KEYS.values())


def _options(config, kind):
    table = config.get("measurement", {})
    if not isinstance(table, dict):
        raise ValueError("[measurement] must be a table")
    unknown = set(table) - ALL_KEYS
    if unknown:
        raise ValueError(f"[measurement] has unknown key(s) {', '.join(sorted(unknown))}; "
                         f"allowed: {', '.join(sorted(ALL_KEYS))}")
    return {k: v for k, v in table.items() if k in KEYS[kind]}


def command(kind: str, cell_path: str, output: str = None, plots: bool = True, echo=print):
    """One ion measurement of the cell of CELL.toml.

    Parameters
    ----------
    kind : {"vhr", "rdc", "current"}
    cell_path : str
        The CELL.toml file.
    output : str, optional
        Folder for the CSV and PNG files (default ./<file name>_<kind>).
    plots : bool
        Also draw the PNG plot.
    echo : callable or None
        Where the summary goes.

    Returns
    -------
    HoldingRatio, ResidualDC or TransientCurrent
    """
    config = study.load(cell_path)
    without = {k: v for k, v in config.items() if k != "measurement"}
    material, cell, _, _, _, solver = study.build(without)
    if "solver" not in config:
        solver = ions.MEASUREMENT_SOLVER  # the measurements' own default
    options = _options(config, kind)
    output = output or os.path.splitext(os.path.basename(cell_path))[0] + "_" + kind
    name = config.get("title", os.path.basename(cell_path))
    # Counts bounded before the drive is laid out; nothing is written
    # before the run is done.
    instants = cellfile.measurement_instants(kind, options)
    cellfile.profile_values(f"the {kind} run", instants, cell.nodes, len(cell.ions))
    cellfile.output_folder(output)
    if kind == "vhr":
        result = ions.voltage_holding_ratio(material, cell, solver=solver, **options)
        columns = np.column_stack([result.t, result.voltage, result.frame_of])
        header = "t_s,voltage_V,frame"
        lines = [f"voltage holding ratio ({result.definition}), V0 = {result.v0:g} V, frame "
                 f"{result.frame * 1e3:g} ms: " + ", ".join(f"{100 * r:.3f} %"
                                                          for r in result.ratio)]
    elif kind == "rdc":
        result = ions.residual_dc(material, cell, solver=solver, **options)
        columns = np.column_stack([result.t, result.voltage])
        header = "t_after_opening_s,rdc_V"
        lines = [f"residual DC: peak {result.peak * 1e3:.4g} mV at {result.peak_time:.4g} s "
                 "after opening"]
    else:
        run_options = {k: v for k, v in options.items()}
        amplitude = run_options.pop("amplitude", 5.0)
        frequency = run_options.pop("frequency", 1.0)
        drive = ions.triangular_wave(amplitude, frequency, **run_options)
        from .transient import dynamics
        result = ions.transient_current(dynamics(material, cell, drive, solver=solver))
        columns = np.column_stack([result.t, result.voltage, result.current, result.capacitive,
                                   result.rest])
        header = "t_s,voltage_V,current_A_per_m2,capacitive_A_per_m2,rest_A_per_m2"
        lines = [f"transient current: |J| up to {np.nanmax(np.abs(result.current)):.4g} A/m^2, "
                 f"ions' part up to {np.nanmax(np.abs(result.rest)):.4g} A/m^2"]
    if not result.converged:
        lines.append(f"solves stalled at {result.stalled.size} instants: the values there may "
                     "be unconverged")
    os.makedirs(output, exist_ok=True)
    files = [os.path.join(output, f"{kind}.csv")]
    np.savetxt(files[0], columns, delimiter=",", header=header, comments="")
    if plots:
        plt = ions._pyplot()
        # The figure's title carries the measured figure, as the summary does.
        if kind == "current":
            fig, (a, b) = plt.subplots(1, 2, figsize=(10.0, 4.0), constrained_layout=True)
            result.plot("time", ax=a)
            result.plot("voltage", ax=b)
            fig.suptitle(f"{name}\ntransient current of a {amplitude:g} V, {frequency:g} Hz "
                         "triangular wave")
        elif kind == "vhr":
            fig = result.plot(title=f"{name}\nVHR ({result.definition}) of the last frame: "
                                    f"{100 * result.last:.2f} %")
        else:
            fig = result.plot(title=f"{name}\nresidual DC: peak {result.peak * 1e3:.4g} mV "
                                    f"at {result.peak_time:.4g} s after opening")
        files.append(os.path.join(output, f"{kind}.png"))
        fig.savefig(files[-1], dpi=120)
        plt.close(fig)
    if echo:
        for line in lines:
            echo(line)
        echo(f"written: {', '.join(files)}")
    return result


def add_command(commands):
    """The vhr, rdc and current subcommands, on an argparse subparsers object."""
    helps = {"vhr": "voltage holding ratio of a cell described in a TOML file",
             "rdc": "residual DC voltage after an AC + DC-offset stress",
             "current": "transient current of a triangular voltage wave"}
    for kind, text in helps.items():
        p = commands.add_parser(kind, help=text + " ([measurement] table: see norvane.ions_command)")
        p.add_argument("cell", help="the CELL.toml file")
        p.add_argument("--output", default=None,
                       help=f"folder for the CSV and plot (default: ./<file name>_{kind})")
        p.add_argument("--no-plots", action="store_true", help="write only the CSV file")


def run(args):
    """Runs one of the subcommands; returns the exit status (2 for a bad input)."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("default")
            command(args.command, args.cell, args.output, plots=not args.no_plots)
    except (ValueError, OSError) as error:
        print(cellfile.error_line(error, [args.cell]), file=sys.stderr)
        return 2
    return 0
