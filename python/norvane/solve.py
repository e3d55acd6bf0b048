"""Names of earlier versions, kept for callers that import them from here.

The package is split by what a reader looks for: the model and its checks
(material, cell, drive, solver, checks), the library calls and results
(library, results), the ways to an equilibrium (paths), dynamics
(transient) and the thresholds and time scales (scales). Import from
`norvane` itself; this module is imported by nothing in the package.
"""

import warnings as _warnings

from . import checks as _checks
from .cell import Cell, Drive, Solver  # noqa: F401
from .material import EPS0, Material  # noqa: F401
from .paths import equilibrium  # noqa: F401
from .results import ConvergenceWarning, DynamicsResult, EquilibriumResult  # noqa: F401
from .scales import relaxation_time, threshold  # noqa: F401
from .transient import dynamics  # noqa: F401

INT32_MAX = _checks.INT32_MAX

_warnings.warn("norvane.solve is deprecated: import equilibrium, dynamics, threshold and the "
               "result classes from norvane", DeprecationWarning, stacklevel=2)


def check_material(material):
    """Checks a material again (its constructor already has)."""
    _checks.instance(material, Material, "material")
    _checks.apply(material, "material", "material")
    _checks.material_relations(material)


def check_cell(cell):
    """Checks a cell again (its constructor already has)."""
    _checks.instance(cell, Cell, "cell")
    Cell.__post_init__(cell)
