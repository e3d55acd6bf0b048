"""Norvane from Python: a one-dimensional nematic liquid-crystal cell.

    import norvane as nv
    cell = nv.Cell.twisted(thickness=5e-6)
    state = nv.equilibrium(nv.preset("5CB"), cell, voltage=2.0)
    run = nv.dynamics(nv.preset("5CB"), cell, nv.Drive.switching(5.0, 0.05, 0.1, 1e-3))
    T = nv.transmission(run, wavelength=550e-9)
    C = nv.cv_curve(nv.preset("5CB"), nv.Cell.planar(5e-6), [0.5, 1.0, 2.0, 5.0])

The library is loaded from NORVANE_LIBRARY, next to the package, from the
build tree of a checkout, or from the library path (see norvane._lib).
"""

from .capacitance import CVCurve, capacitance, cv_curve
from .cell import Cell, Drive, IonSpecies, Solver
from .material import EPS0, Material, preset, presets
from .optics import (Optics, response_times, transition_time, transmission,
                     voltage_transmission)
from .solve import (ConvergenceWarning, DynamicsResult, EquilibriumResult, dynamics,
                    equilibrium)
from .sweep import sweep

__version__ = "0.1.0"

__all__ = [
    "CVCurve", "Cell", "ConvergenceWarning", "Drive", "DynamicsResult", "EPS0", "EquilibriumResult",
    "IonSpecies", "Material", "Optics", "Solver", "capacitance", "cv_curve", "dynamics",
    "equilibrium", "preset",
    "presets", "response_times", "sweep", "transition_time", "transmission",
    "voltage_transmission",
]
