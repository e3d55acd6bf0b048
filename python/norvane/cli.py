"""Command line: python3 -m norvane [--version] demo [--output DIR] | run CELL.toml [--output DIR]
| fit CELL.toml DATA.csv [...] | viewing CELL.toml [--output DIR]
| vhr / rdc / current CELL.toml [--output DIR].

The TOML format of CELL.toml is described in docs/toml.md.
"""

from __future__ import annotations

import argparse
import os
import sys
import warnings


def main(argv: list | None = None) -> int:
    """Runs the command line; returns the exit status (0 done, 2 refused input)."""
    parser = argparse.ArgumentParser(
        prog="python3 -m norvane",
        description="Simulate a nematic liquid-crystal cell: V-T curve, switching transient, plots.")
    from ._version import __version__

    parser.add_argument("--version", action="version", version=f"norvane {__version__}")
    commands = parser.add_subparsers(dest="command", required=True)
    demo = commands.add_parser("demo", help="run the built-in 90° twisted nematic cell")
    demo.add_argument("--output", default="norvane-demo", help="folder for plots and CSV "
                      "(default: ./norvane-demo)")
    run = commands.add_parser("run", help="run a cell described in a TOML file "
                              "(format: docs/toml.md in the source tree)")
    run.add_argument("cell", help="the CELL.toml file")
    run.add_argument("--output", default=None,
                     help="folder for plots and CSV (default: ./<file name without .toml>)")
    for p in (demo, run):
        p.add_argument("--no-plots", action="store_true", help="write only the CSV files")
    from . import fit_command
    fit_command.add_command(commands)
    from . import viewing_command
    viewing_command.add_command(commands)
    from . import ions_command
    ions_command.add_command(commands)
    args = parser.parse_args(argv)
    if args.command == "fit":
        return fit_command.run(args)
    if args.command == "viewing":
        return viewing_command.run(args)
    if args.command in ions_command.KEYS:
        return ions_command.run(args)

    from . import study

    try:
        if args.command == "demo":
            config, output = study.default(), args.output
        else:
            config = study.load(args.cell)
            output = args.output or os.path.splitext(os.path.basename(args.cell))[0]
        with warnings.catch_warnings():
            warnings.simplefilter("default")
            study.run(config, output, plots=not args.no_plots)
    except (ValueError, OSError) as error:
        from .cellfile import error_line

        # One line; every message of a run names its file.
        print(error_line(error, [getattr(args, "cell", None)]), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
