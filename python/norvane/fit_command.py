"""The fit subcommand: python3 -m norvane fit CELL.toml DATA.csv [DATA.csv ...].

CELL.toml is a cell file as the run command reads it (docs/toml.md) with a
[fit] table naming the constants to fit; the CSV format is read by
norvane.fit.read_csv.
"""

import os
import sys
import warnings

from . import cellfile, fit, limits, study

# The keys of the [fit] table of CELL.toml.
KEYS = set(cellfile.SCHEMA["fit"])


def command(cell_path: str, data_paths: list, parameters: list = None, output: str = None,
            plot: str = None, area: float = None, echo=print) -> "fit.FitResult":
    """Fits the constants named in the [fit] table of CELL.toml, or in
    `parameters`, to the curves of the CSV files.

    Parameters
    ----------
    cell_path : str
        The CELL.toml file: the start, every constant held, the optics, and
        a [fit] table (parameters, area in m^2, noise_capacitance,
        noise_transmission).
    data_paths : list of str
        CSV files (norvane.fit.read_csv).
    parameters : list of str, optional
        Overrides the table's parameters.
    output : str, optional
        The fitted TOML (default: <CELL>_fitted.toml).
    plot : str, optional
        A PNG of the curves against the fit.
    area : float, optional
        Electrode area, m^2; overrides the table's.
    echo : callable or None
        Where the summary goes.

    Returns
    -------
    norvane.fit.FitResult
    """
    config = study.load(cell_path)  # [fit] keys and their types too
    settings = dict(config.pop("fit", {}))
    material, cell, optics = study.build(config)[:3]
    for path in data_paths:
        cellfile.regular_file(path, limits.MAX_CSV_FILE_BYTES, "a CSV file of measured curves")
    if output is not None:
        if os.path.isdir(output):
            raise ValueError(f"{output}: is a folder, not the fitted TOML file to write")
        cellfile.output_folder(os.path.dirname(os.path.abspath(output)))
    names = parameters if parameters is not None else settings.get("parameters")
    if not names:
        raise ValueError(f"no constants to fit: give parameters = [...] in the [fit] table of "
                         f"{cell_path} or --parameters (names among {', '.join(fit.PARAMETERS)})")
    area = area if area is not None else settings.get("area")
    noise = {}
    if "noise_capacitance" in settings:
        noise["capacitance"] = settings["noise_capacitance"]
    if "noise_transmission" in settings:
        noise["transmission"] = settings["noise_transmission"]
    data = [d for path in data_paths
            for d in fit.read_csv(path, area=area, optics=optics, noise=noise)]
    result = fit.fit(material, cell, data, list(names))
    output = output or os.path.splitext(cell_path)[0] + "_fitted.toml"
    with open(output, "w") as handle:
        handle.write(fit.material_toml(result))
    if plot:
        result.plot(plot)
    if echo:
        echo(result.summary())
        echo(f"fitted material written to {output}" + (f", plot to {plot}" if plot else ""))
    return result


def add_command(commands):
    """The fit subcommand of python3 -m norvane, on an argparse subparsers object."""
    p = commands.add_parser("fit", help="fit constants of a cell to measured curves (CSV)")
    p.add_argument("cell", help="the CELL.toml file: the start and every constant held")
    p.add_argument("data", nargs="+", help="CSV files of C-V, V-T or transient curves")
    p.add_argument("--parameters", type=lambda s: [n.strip() for n in s.split(",")],
                   help="comma-separated constants to fit (default: parameters of [fit])")
    p.add_argument("--area", type=float, help="electrode area, m^2 (capacitance_F columns)")
    p.add_argument("--output", help="the fitted TOML (default: <CELL>_fitted.toml)")
    p.add_argument("--plot", help="a PNG of the curves against the fit")


def run(args):
    """Runs the fit subcommand; returns the exit status (2 for a bad input)."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("default")
            command(args.cell, args.data, args.parameters, args.output, args.plot, args.area)
    except (ValueError, OSError) as error:
        # Every message names its file.
        print(cellfile.error_line(error, [args.cell] + list(args.data)), file=sys.stderr)
        return 2
    return 0
