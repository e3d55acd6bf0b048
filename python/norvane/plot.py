"""Plots of the cell: director profile, field across the cell, time courses, V-T curve.

Without a display the non-interactive Agg backend is chosen (unless pyplot
was imported before, with a backend of the caller's choice). Every function
draws into `ax` when given, else into a new figure, and returns the figure.
"""

import math
import os
import sys

import matplotlib

if ("matplotlib.pyplot" not in sys.modules and sys.platform.startswith("linux")
        and not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY")):
    matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402



def _axes(ax, figsize=(6.0, 4.0)):
    if ax is not None:
        return ax.figure, ax
    fig, ax = plt.subplots(figsize=figsize, layout="constrained")
    return fig, ax


def _states(states):
    return list(states) if isinstance(states, (list, tuple)) else [states]


def director_profile(states, ax=None, twist_ax=None):
    """Tilt (from the cell normal) and twist across the cell, in degrees, for one
    result or a list of them (each labelled with its voltage)."""
    states = _states(states)
    if ax is None:
        fig, (ax, twist_ax) = plt.subplots(1, 2, figsize=(9.0, 3.8), layout="constrained")
    else:
        fig = ax.figure
    colours = plt.cm.viridis(np.linspace(0.0, 0.9, len(states)))
    for state, colour in zip(states, colours):
        z = state.z * 1e6
        label = f"{state.voltage:.2f} V"
        ax.plot(z, np.degrees(state.tilt), color=colour, label=label)
        if twist_ax is not None:
            twist_ax.plot(z, np.degrees(state.twist), color=colour, label=label)
    ax.set_xlabel("z (µm)")
    ax.set_ylabel("tilt from the normal (deg)")
    ax.set_title("Director tilt")
    ax.legend(fontsize="small")
    if twist_ax is not None:
        twist_ax.set_xlabel("z (µm)")
        twist_ax.set_ylabel("twist (deg)")
        twist_ax.set_title("Director twist")
    return fig


def field_profile(states, ax=None):
    """The field E_z = -dV/dz of the AC potential across the cell, V/µm."""
    states = _states(states)
    fig, ax = _axes(ax)
    colours = plt.cm.viridis(np.linspace(0.0, 0.9, len(states)))
    for state, colour in zip(states, colours):
        ax.plot(state.z * 1e6, state.field() * 1e-6, color=colour, label=f"{state.voltage:.2f} V")
    ax.set_xlabel("z (µm)")
    ax.set_ylabel("E_z (V/µm, rms)")
    ax.set_title("Field across the cell")
    ax.legend(fontsize="small")
    return fig


def time_course(run, transmission=None, ax=None, response=None):
    """Mid-plane tilt and (when given) transmission against time, with the drive
    voltage; `response` (from optics.response_times) marks the 10/90 % times."""
    fig, ax = _axes(ax, figsize=(7.0, 4.0))
    t = run.t * 1e3
    ax.plot(t, np.degrees(run.midplane("tilt")), color="tab:blue", label="mid-plane tilt")
    ax.set_xlabel("t (ms)")
    ax.set_ylabel("mid-plane tilt (deg)", color="tab:blue")
    top = max(float(np.max(np.abs(run.voltages))), 1e-12)
    ax.fill_between(t, 0.0, np.abs(run.voltages) / top * 90.0, step="pre", color="0.9",
                    label=f"drive (0 … {top:.2f} V)", zorder=0)
    ax.set_ylim(0.0, 92.0)
    if transmission is not None:
        right = ax.twinx()
        right.plot(t, transmission, color="tab:red", label="transmission")
        right.set_ylabel("transmission", color="tab:red")
        right.set_ylim(-0.02, 1.02)
        if response:
            for kind, tr in response.items():
                for x in (tr.t10, tr.t90):
                    if math.isfinite(x):
                        right.axvline(x * 1e3, color="tab:red", lw=0.6, ls=":")
    ax.set_title("Switching transient")
    ax.legend(loc="center right", fontsize="small")
    return fig


def vt_curve(curve, ax=None, threshold=None):
    """The voltage-transmission curve (an optics.VTCurve), with the mid-plane tilt
    and, when given, a threshold voltage."""
    fig, ax = _axes(ax)
    ax.plot(curve.voltages, curve.transmission, color="tab:red", label="transmission")
    ax.set_xlabel("V (rms)")
    ax.set_ylabel("transmission", color="tab:red")
    ax.set_ylim(-0.02, 1.02)
    right = ax.twinx()
    right.plot(curve.voltages, np.degrees(curve.midplane_tilt), color="tab:blue", ls="--",
               label="mid-plane tilt")
    right.set_ylabel("mid-plane tilt (deg)", color="tab:blue")
    right.set_ylim(0.0, 92.0)
    if threshold is not None and math.isfinite(threshold):
        ax.axvline(threshold, color="0.4", lw=0.8, ls=":")
        ax.annotate(f"V_th = {threshold:.2f} V", (threshold, 0.03), xytext=(4, 0),
                    textcoords="offset points", fontsize="small", color="0.3")
    ax.set_title(f"Voltage–transmission ({curve.method})")
    return fig


def overview(curve, run, transmission, response=None, threshold=None, picks=None,
             title=None):
    """One figure: V-T curve, director tilt and twist, field, switching transient."""
    fig, axes = plt.subplot_mosaic([["vt", "tilt", "twist"], ["field", "time", "time"]],
                                   figsize=(15.0, 8.0), layout="constrained")
    vt_curve(curve, ax=axes["vt"], threshold=threshold)
    chosen = _pick(curve, picks)
    director_profile(chosen, ax=axes["tilt"], twist_ax=axes["twist"])
    field_profile(chosen, ax=axes["field"])
    time_course(run, transmission, ax=axes["time"], response=response)
    if title:
        fig.suptitle(title)
    return fig


def _pick(curve, picks):
    """A handful of states of the curve, at the voltages `picks` (nearest)."""
    if picks is None:
        count = min(6, len(curve.states))
        index = np.unique(np.linspace(0, len(curve.states) - 1, count).round().astype(int))
    else:
        index = [int(np.argmin(np.abs(curve.voltages - v))) for v in picks]
    return [curve.states[i] for i in index]


def save(fig, path, dpi=120):
    """Writes the figure to path and closes it."""
    fig.savefig(path, dpi=dpi)
    plt.close(fig)
    return path


__all__ = ["director_profile", "field_profile", "time_course", "vt_curve", "overview", "save"]
