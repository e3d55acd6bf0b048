"""voltage_branch(): the equilibrium branch of a cell in the AC (rms) voltage,
followed through its turning points (the library's norvane_trace_branch).

A supertwisted cell's mid-plane tilt against the voltage bends back into an
S: a lower and an upper stable branch joined by an unstable one between two
turning points. A ramp of static solves cannot pass a turning point; the
library follows the branch by pseudo-arclength continuation in (director
profile, voltage), marks the unstable part and reports the switch-up and
switch-down voltages of the hysteresis.

The cell is passed to the library through a model handle (options by name),
which carries the chiral pitch: `pitch=`, or the material's own (Material.pitch).
"""

from __future__ import annotations

import ctypes
from dataclasses import dataclass, field
from typing import Any, Callable, Optional

import numpy as np

from . import _lib, checks, library
from .cell import Cell
from .material import Material

_dp = ctypes.POINTER(ctypes.c_double)
_PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_double, ctypes.c_int64, ctypes.c_void_p)

# Status codes of the C interface.
_DONE, _UNCONVERGED = 0, 4


class _Report(ctypes.Structure):
    _fields_ = [("points", ctypes.c_int64), ("turns", ctypes.c_int64),
                ("states", ctypes.c_int64), ("switch_up", ctypes.c_double),
                ("switch_down", ctypes.c_double), ("v_reached", ctypes.c_double),
                ("reached_end", ctypes.c_int32), ("stopped", ctypes.c_int32),
                ("returned", ctypes.c_int32), ("jacobians", ctypes.c_int64)]


def _declare(lib) -> None:
    if getattr(lib, "_norvane_branch_declared", False):
        return
    vp = ctypes.c_void_p
    for name, res, args in (
            ("norvane_model_create", vp, []),
            ("norvane_model_free", None, [vp]),
            ("norvane_message", ctypes.c_char_p, [vp]),
            ("norvane_set_double", ctypes.c_int32, [vp, ctypes.c_char_p, ctypes.c_double]),
            ("norvane_set_int", ctypes.c_int32, [vp, ctypes.c_char_p, ctypes.c_int64]),
            ("norvane_set_array", ctypes.c_int32, [vp, ctypes.c_char_p, _dp, ctypes.c_int64]),
            ("norvane_set_progress", ctypes.c_int32, [vp, _PROGRESS, vp]),
            ("norvane_branch_create", vp, []),
            ("norvane_branch_free", None, [vp]),
            ("norvane_trace_branch", ctypes.c_int32,
             [vp, ctypes.c_double, ctypes.c_double, _dp, ctypes.c_int64, vp,
              ctypes.POINTER(_Report)]),
            ("norvane_branch_count", ctypes.c_int32,
             [vp, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int64)]),
            ("norvane_branch_get", ctypes.c_int32, [vp, ctypes.c_char_p, _dp, ctypes.c_int64])):
        f = getattr(lib, name)
        f.restype = res
        f.argtypes = args
    lib._norvane_branch_declared = True


@dataclass
class BranchState:
    """One equilibrium at a given voltage on the traced branch.

    Attributes
    ----------
    voltage : float
        V (rms).
    tilt, twist : numpy.ndarray
        Director tilt from the cell normal and azimuth, rad (N).
    volt_ac : numpy.ndarray
        AC (rms) potential, V (N).
    stable : bool
        False on the part between the turning points.
    segment : int
        Turning points passed from the field-free start: 0 the lower branch,
        1 the unstable one of an S, 2 the upper branch.
    correction : float
        Last Newton correction, rad (below 1e-10 for every state returned).
    """

    voltage: float
    tilt: np.ndarray
    twist: np.ndarray
    volt_ac: np.ndarray
    stable: bool
    segment: int
    correction: float

    @property
    def midplane_tilt(self) -> float:
        """Tilt at the middle node, rad from the cell normal."""
        return float(self.tilt[self.tilt.size // 2])


@dataclass
class VoltageBranch:
    """The equilibrium branch of a cell in the voltage, through its turning points.

    Attributes
    ----------
    voltages : numpy.ndarray
        Voltage of each point of the curve, V (P), in the order of the curve
        (not sorted: it falls where the curve bends back).
    arclength : numpy.ndarray
        Arclength of each point, sqrt(sum dx^2 / N + (dV / 1 V)^2) summed (P).
    tilt, twist : numpy.ndarray
        Profiles of each point, rad (P x N).
    stable : numpy.ndarray of bool
        Per point: False between the turning points of an S (P).
    segment : numpy.ndarray of int
        Per point, the turning points passed (P).
    turning_voltages : numpy.ndarray
        V at each turning point (T), with `turning_maximum` telling a
        maximum of the voltage (the lower branch ends) from a minimum.
    turning_tilt : numpy.ndarray
        Tilt profiles at the turning points, rad (T x N).
    switch_up, switch_down : float
        V: a rising sweep leaves the lower branch at switch_up, a falling one
        leaves the upper branch at switch_down; NaN without an S.
    states : list of list of BranchState
        Per asked voltage, every state of the curve there (1, or 3 inside
        the hysteresis), in the order of the curve.
    reached_end : bool
        The curve reached v_end.
    returned : bool
        The curve crossed 0 V away from v_end: a closed loop that never
        reaches v_end (an achiral cell twisted beyond 180°, whose branch falls back
        past its turning point to an unstable field-free state).
    jacobians : int
        Jacobians the library formed.
    """

    voltages: np.ndarray
    arclength: np.ndarray
    tilt: np.ndarray
    twist: np.ndarray
    stable: np.ndarray
    segment: np.ndarray
    turning_voltages: np.ndarray
    turning_maximum: np.ndarray
    turning_tilt: np.ndarray
    switch_up: float
    switch_down: float
    asked: np.ndarray
    states: list = field(default_factory=list)
    reached_end: bool = True
    returned: bool = False
    jacobians: int = 0

    @property
    def hysteresis(self) -> float:
        """switch_up - switch_down, V (NaN without an S)."""
        return self.switch_up - self.switch_down

    @property
    def midplane_tilt(self) -> np.ndarray:
        """Tilt at the middle node of every point, rad from the cell normal (P)."""
        return self.tilt[:, self.tilt.shape[1] // 2]

    def rising(self) -> list:
        """Per asked voltage, the state a slow rising sweep is in: the first
        stable state along the curve (the lower branch up to switch_up, the
        upper one beyond); None where the curve has no state."""
        return [next((x for x in s if x.stable), s[0] if s else None) for s in self.states]

    def falling(self) -> list:
        """Per asked voltage, the state a slow falling sweep is in: the last
        stable state along the curve (the upper branch down to switch_down,
        the lower one below); None where the curve has no state."""
        return [next((x for x in reversed(s) if x.stable), s[-1] if s else None)
                for s in self.states]

    def unstable(self) -> list:
        """Per asked voltage, the unstable state between the branches, or None."""
        return [next((x for x in s if not x.stable), None) for s in self.states]


def _model(lib, material: Material, cell: Cell, pitch: float):
    h = lib.norvane_model_create()
    if not h:
        raise MemoryError("norvane_model_create: out of memory")
    try:
        def ok(status, what):
            if status != _DONE:
                raise ValueError(f"{what}: {lib.norvane_message(h).decode()}")

        ok(lib.norvane_set_int(h, b"nodes", int(cell.nodes)), "nodes")
        for name, value in (("thickness", cell.thickness), ("k11", material.k11),
                            ("k22", material.k22), ("k33", material.k33),
                            ("eps_perp", material.eps_perp), ("eps_delta", material.eps_delta),
                            ("flexo", material.flexo), ("pitch", pitch)):
            ok(lib.norvane_set_double(h, name.encode(), float(value)), name)
        for k in range(5):
            name = f"alpha{k + 1}"
            ok(lib.norvane_set_double(h, name.encode(), float(material.alpha[k])), name)
        arrays = [("tilt_anchoring", cell.anchoring), ("easy_tilt", cell.easy_tilt),
                  ("wall_twist", cell.wall_twist)]
        # Weak azimuthal anchoring, once a Cell carries it (the easy azimuths
        # are then the wall twist's values).
        azimuthal = getattr(cell, "azimuthal_anchoring", None)
        if azimuthal is not None:
            arrays.append(("azimuthal_anchoring", azimuthal))
        for name, value in arrays:
            a = np.ascontiguousarray(value, dtype=float)
            ok(lib.norvane_set_array(h, name.encode(), a.ctypes.data_as(_dp), a.size), name)
        return h
    except BaseException:
        lib.norvane_model_free(h)
        raise


def _get(lib, branch, name: str) -> np.ndarray:
    count = ctypes.c_int64(0)
    if lib.norvane_branch_count(branch, name.encode(), ctypes.byref(count)) != _DONE:
        raise RuntimeError(f"norvane_branch_count: no array {name!r}")
    out = np.empty(count.value)
    if lib.norvane_branch_get(branch, name.encode(), out.ctypes.data_as(_dp),
                              count.value) != _DONE:
        raise RuntimeError(f"norvane_branch_get: {name!r}")
    return out


def voltage_branch(material: Material, cell: Cell, voltages: Any = (), *,
                   v_start: float = 0.0, v_end: Optional[float] = None,
                   pitch: Optional[float] = None,
                   progress: Optional[Callable[[float, int], Any]] = None) -> VoltageBranch:
    """The equilibrium branch of `cell` in the AC (rms) voltage, through its
    turning points.

    From the field-free profile at `v_start` (tilt and twist linear between
    the plates, brought to equilibrium there) the library follows the
    branch by pseudo-arclength continuation to where it reaches `v_end`:
    the full Jacobian of the director equations (splay-bend, twist-elastic,
    chiral and dielectric couplings, the AC potential solved for each
    director) by central differences, a dense LU, a chord corrector; every
    point converged to 1e-10. The part between two turning points is marked
    unstable (the sign of the Jacobian's determinant counts the unstable
    modes modulo 2), and the first maximum and the next minimum of the
    voltage along the curve are the switch-up and switch-down voltages.

    Parameters
    ----------
    material : Material
    cell : Cell
        No flexoelectric coefficient or mobile ions (they add a DC potential).
    voltages : array_like
        Voltages (V, rms) at which every state of the curve is returned.
    v_start : float
        V, where the branch starts (default 0).
    v_end : float, optional
        V, where the trace ends (default the largest of `voltages`, or 5 V).
    pitch : float, optional
        Signed chiral pitch p, m (q0 = 2 pi / p; None or 0: achiral, unless
        the material carries a pitch). A pitch of the wall twist's sense has
        the same sign as the twist.
    progress : callable, optional
        Called as progress(voltage, points) after every accepted point; a
        true return stops the trace (it keeps what it has).

    Returns
    -------
    VoltageBranch
    """
    checks.instance(material, Material, "material")
    checks.instance(cell, Cell, "cell")
    asked = np.asarray(voltages, dtype=float).ravel()
    for k, v in enumerate(asked):
        checks.voltage(float(v), f"voltages[{k}]")
    v_start = checks.voltage(v_start, "v_start")
    if v_end is None:
        v_end = float(asked.max()) if asked.size else 5.0
    v_end = checks.voltage(v_end, "v_end")
    if pitch is None:
        pitch = getattr(material, "pitch", None)
    pitch = 0.0 if pitch is None else checks.number(pitch, "pitch", "m")
    if library.needs_dc_potential(material, cell):
        raise ValueError("voltage_branch: the branch is traced for cells of the AC potential "
                         "and the director alone; a flexoelectric coefficient "
                         f"({material.flexo!r} C/m) or mobile ions add a DC potential")
    lib = _lib.load()
    _declare(lib)
    h = _model(lib, material, cell, pitch)
    branch = lib.norvane_branch_create()
    failure = []
    try:
        if not branch:
            raise MemoryError("norvane_branch_create: out of memory")
        callback = None
        if progress is not None:
            def call(v, points, user):
                try:
                    return 1 if progress(float(v), int(points)) else 0
                except BaseException as exc:  # carried out of the library's call
                    failure.append(exc)
                    return 1
            callback = _PROGRESS(call)
            lib.norvane_set_progress(h, callback, None)
        report = _Report()
        status = lib.norvane_trace_branch(
            h, v_start, v_end, asked.ctypes.data_as(_dp) if asked.size else None, asked.size,
            branch, ctypes.byref(report))
        if failure:
            raise failure[0]
        if status not in (_DONE, _UNCONVERGED):
            raise ValueError(f"voltage_branch: {lib.norvane_message(h).decode()}")
        if status == _UNCONVERGED:
            raise RuntimeError(f"voltage_branch: {lib.norvane_message(h).decode()}")
        n = int(cell.nodes)
        a = {name: _get(lib, branch, name) for name in (
            "voltage", "arclength", "stable", "segment", "tilt", "twist", "turn_voltage",
            "turn_maximum", "turn_tilt", "state_voltage", "state_index", "state_stable",
            "state_segment", "state_correction", "state_tilt", "state_twist", "state_volt_ac")}
    finally:
        lib.norvane_branch_free(branch)
        lib.norvane_model_free(h)
    states: list = [[] for _ in range(asked.size)]
    for k in range(a["state_voltage"].size):
        states[int(a["state_index"][k])].append(BranchState(
            voltage=float(a["state_voltage"][k]), tilt=a["state_tilt"][k * n:(k + 1) * n],
            twist=a["state_twist"][k * n:(k + 1) * n],
            volt_ac=a["state_volt_ac"][k * n:(k + 1) * n], stable=bool(a["state_stable"][k]),
            segment=int(a["state_segment"][k]), correction=float(a["state_correction"][k])))
    return VoltageBranch(
        voltages=a["voltage"], arclength=a["arclength"], tilt=a["tilt"].reshape(-1, n),
        twist=a["twist"].reshape(-1, n), stable=a["stable"] != 0.0,
        segment=a["segment"].astype(int), turning_voltages=a["turn_voltage"],
        turning_maximum=a["turn_maximum"] != 0.0, turning_tilt=a["turn_tilt"].reshape(-1, n),
        switch_up=float(report.switch_up), switch_down=float(report.switch_down), asked=asked,
        states=states, reached_end=bool(report.reached_end),
        returned=bool(report.returned), jacobians=int(report.jacobians))


def pitch_for(cell: Cell, d_over_p: float) -> float:
    """The signed pitch (m) that gives `cell` the ratio d/p of its grid's span
    (N - 1) d / N, the span its equations' node spacing d/N gives.

    Parameters
    ----------
    cell : Cell
    d_over_p : float
        Signed d/p (0 is refused: no finite pitch gives it).
    """
    d_over_p = checks.number(d_over_p, "d_over_p", "")
    if d_over_p == 0.0:
        raise ValueError("d_over_p must be non-zero (an achiral material has no pitch)")
    n = int(cell.nodes)
    return cell.thickness * (n - 1) / n / d_over_p
