"""An FFS Cell2D solved by the Python layer, for test_model2d.m: one line per
array, "name value value ...", every double at full precision (%.17g). Run
with the package on PYTHONPATH and NORVANE_LIBRARY set: cell2d_reference.py OUT."""

import math
import sys

import numpy as np

import norvane as nv
from norvane.cell2d import Anchoring

m = nv.preset("5CB")
cell = nv.Cell2D.ffs(columns=12, rows=7, rubbing=math.radians(80.0),
                     top=Anchoring(tilt=1.5, azimuth=1.3, polar=1e-4, azimuthal=2e-5))
state = nv.equilibrium(m, cell, 4.0, solver=nv.Solver(tolerance=1e-10), ramp_steps=2)
drive = nv.Drive(times=np.array([0.0, 1e-3, 3e-3]), voltages=np.full(3, 4.0))
run = nv.dynamics(m, cell, drive, solver=nv.Solver(rtol=1e-3), progress=False)
out = {
    "material": [m.k11, m.k22, m.k33, m.alpha[1], m.alpha[2], m.eps_perp, m.eps_delta],
    "plates": [cell.bottom.tilt, cell.top.tilt, cell.bottom.azimuth, cell.top.azimuth],
    "strips": [v for e in cell.electrodes for v in (e.interface, e.x0, e.width)],
    "layer": [cell.below[0].thickness, cell.below[0].permittivity, cell.below[0].cells],
    "period": [cell.period],
    "equilibrium.director": state.director.ravel(),
    "equilibrium.potential": state.potential.ravel(),
    "equilibrium.energy": [state.energy],
    "run.director": run.director.ravel(),
    "run.energy": run.energies,
    "run.steps": [run.steps],
}
with open(sys.argv[1], "w", encoding="utf-8") as f:
    for name, values in out.items():
        f.write(name + " " + " ".join(f"{float(v):.17g}" for v in values) + "\n")
