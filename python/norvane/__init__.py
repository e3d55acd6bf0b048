"""Norvane from Python: a one-dimensional nematic liquid-crystal cell.

    import norvane as nv
    material, cell = nv.preset("5CB"), nv.Cell.twisted(thickness=5e-6)
    state = nv.equilibrium(material, cell, voltage=2.0)
    run = nv.dynamics(material, cell, nv.Drive.switching(5.0, 0.05, 0.1, 1e-3))
    T = nv.transmission(run, nv.Optics(wavelength=550e-9))
    C = nv.cv_curve(material, nv.Cell.planar(5e-6), [0.5, 1.0, 2.0, 5.0])
    nv.plot.time_course(run, T)

The package, from the ground up (each module imports only those above it):

- checks: the one table of checks every model class runs when constructed;
- material, cell, drive, solver: the model the user describes;
- scales: thresholds and time scales from the constants alone;
- cell2d: Cell2D, a cross-section of a cell with patterned electrodes;
- results: EquilibriumResult, DynamicsResult, ConvergenceWarning, DirectorWarning, load()
  and FileFormatError;
- results2d: Equilibrium2DResult, Dynamics2DResult (and their files);
- library: the calls into libNorvane.so (loaded by _lib); solve2d: the 2D engine's;
- paths: equilibrium() and its continuation and relaxation;
- transient: dynamics();
- sweep: many independent calls at once;
- optics, capacitance: what is measured from results;
- fit: material and cell constants fitted to measured curves (loaded on
  first use, `norvane.fit`);
- study, plot, cli: a cell study from a TOML file, figures and the command
  line (imported by nothing; `norvane.plot` is loaded on first use).

The library is loaded from NORVANE_LIBRARY, next to the package (where
`pip install ./python` puts it), from the build tree of a checkout, or from
the library path (see norvane._lib).
"""

from ._version import __version__
from . import _requirements

# Every module below needs numpy. Without it only the version is here, so
# that `python3 -m norvane` can still answer --version and say which
# interpreter has numpy; any other name raises an ImportError that says so.
_WITHOUT_NUMPY = bool(_requirements.missing(("numpy",)))
if not _WITHOUT_NUMPY:
    from .branch import VoltageBranch, voltage_branch
    from .capacitance import CVCurve, capacitance, cv_curve
    from .cell import Cell, IonSpecies
    from .cell2d import Cell2D
    from .drive import Drive
    from .material import EPS0, Material, pitch_for, preset, presets
    from .optics import (HysteresisCurve, Optics, column_transmission, pixel_response_times,
                         pixel_transmission, response_times, transition_time, transmission,
                         voltage_transmission, voltage_transmission_2d)
    from .paths import equilibrium
    from .results import (ConvergenceWarning, DirectorWarning, DynamicsResult,
                          EquilibriumResult, FileFormatError, load, unresolved_director)
    from .results2d import Dynamics2DResult, Equilibrium2DResult
    from .scales import relaxation_time, threshold
    from .solver import Solver
    from .sweep import sweep
    from .switching import dense_over_switches, switching_times
    from .transient import dynamics

__all__ = [
    "CVCurve", "Cell", "Cell2D", "Dynamics2DResult", "Equilibrium2DResult", "ConvergenceWarning",
    "DirectorWarning", "Drive", "DynamicsResult", "EPS0", "EquilibriumResult", "FileFormatError",
    "HysteresisCurve", "IonSpecies", "Material", "Optics", "Solver", "VoltageBranch",
    "capacitance", "column_transmission", "cv_curve", "dense_over_switches", "dynamics",
    "equilibrium", "fit", "load", "pitch_for", "pixel_response_times", "pixel_transmission",
    "plot", "preset", "presets", "relaxation_time", "response_times", "sweep", "switching_times",
    "threshold", "transition_time", "transmission", "unresolved_director", "voltage_branch",
    "voltage_transmission", "voltage_transmission_2d",
]


def __getattr__(name):
    if _WITHOUT_NUMPY and not name.startswith("__"):
        raise ImportError(_requirements.advice(["numpy"], f"norvane.{name}"))
    # The plots need matplotlib and the fits SciPy: loaded when first asked
    # for, not on import.
    if name in ("plot", "fit"):
        import importlib
        return importlib.import_module("." + name, __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
