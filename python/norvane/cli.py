"""Command line: python3 -m norvane (or the console script norvane)
[--version] demo [--output DIR] | run CELL.toml [--output DIR]
| fit CELL.toml DATA.csv [...] | viewing CELL.toml [--output DIR]
| vhr / rdc / current CELL.toml [--output DIR].

The TOML format of CELL.toml is described in docs/toml.md.
"""

from __future__ import annotations

import argparse
import os
import sys
import warnings


# What each command needs beyond numpy: matplotlib to draw (unless told
# --no-plots, or for fit unless given --plot), SciPy to fit.
PLOTTING = ("demo", "run", "run2d", "viewing", "vhr", "rdc", "current")


def _needs(args: argparse.Namespace) -> list:
    needs = ["numpy"]
    if args.command == "fit":
        needs.append("scipy")
        if getattr(args, "plot", None):
            needs.append("matplotlib")
    elif args.command in PLOTTING and not getattr(args, "no_plots", False):
        needs.append("matplotlib")
    return needs


def _missing_numpy(argv: list, prog: str) -> int:
    """Without numpy: --version (and nothing else) still answers; anything
    else says which interpreter has numpy and exits with 1."""
    from . import _requirements
    from ._version import __version__

    if argv and argv[0] == "--version":
        print(f"norvane {__version__}")
        return 0
    print("norvane: " + _requirements.advice(["numpy"], f"`{prog}`", rerun=argv,
                                             needs=["numpy", "matplotlib"]), file=sys.stderr)
    return 1


def default_prog() -> str:
    """The name the command line was called by: the console script's file
    name, or `<interpreter> -m norvane` (e.g. python3 -m norvane)."""
    script = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else ""
    if not script or script in ("__main__.py", "-m", "-c") or script.endswith(".py"):
        return f"{os.path.basename(sys.executable) or 'python3'} -m norvane"
    return script


def main(argv: list | None = None, prog: str | None = None) -> int:
    """Runs the command line; returns the exit status (0 done, 2 refused
    input, 1 a module the command needs is missing).

    Parameters
    ----------
    argv : list of str, optional
        The arguments (default sys.argv[1:]).
    prog : str, optional
        The name shown in the usage and the messages (default: how it was
        called, see default_prog).
    """
    from . import _requirements

    argv = list(sys.argv[1:] if argv is None else argv)
    prog = prog or default_prog()
    if _requirements.missing(["numpy"]):
        return _missing_numpy(argv, prog)
    parser = argparse.ArgumentParser(
        prog=prog,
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
    run2d = commands.add_parser("run2d", help="run a two-dimensional cell (FFS, IPS) described "
                                "in a TOML file (format: norvane.cellfile2d)")
    run2d.add_argument("cell", help="the CELL2D.toml file")
    run2d.add_argument("--output", default=None,
                       help="folder for plots and CSV (default: ./<file name without .toml>)")
    for p in (demo, run, run2d):
        p.add_argument("--no-plots", action="store_true", help="write only the CSV files")
    from . import fit_command
    fit_command.add_command(commands)
    from . import viewing_command
    viewing_command.add_command(commands)
    from . import ions_command
    ions_command.add_command(commands)
    args = parser.parse_args(argv)
    needs = _needs(args)
    absent = _requirements.missing(needs)
    if absent:
        text = _requirements.advice(absent, f"`{prog} {args.command}`", rerun=argv,
                                    needs=needs)
        if absent == ["matplotlib"] and hasattr(args, "no_plots"):
            text += "\nOr pass --no-plots to write only the CSV files."
        print("norvane: " + text, file=sys.stderr)
        return 1
    if args.command == "fit":
        return fit_command.run(args)
    if args.command == "viewing":
        return viewing_command.run(args)
    if args.command in ions_command.KEYS:
        return ions_command.run(args)

    from . import study

    try:
        if args.command == "run2d":
            from . import study2d

            output = args.output or os.path.splitext(os.path.basename(args.cell))[0]
            with warnings.catch_warnings():
                warnings.simplefilter("default")
                study2d.run(args.cell, output, plots=not args.no_plots)
            return 0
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
