"""Plots of the cell: director profile, field across the cell, time courses, V-T curve;
of a 2D cell the director field over the potential and the transmission across x.

Without a display the non-interactive Agg backend is chosen (unless pyplot
was imported before, with a backend of the caller's choice). Every function
draws into `ax` when given, else into a new figure, and returns the figure.
Nothing in the package imports this module; `norvane.plot` loads it on
first use.
"""

from __future__ import annotations

import math
import os
import sys
from typing import Any, Optional, Sequence

import matplotlib

if ("matplotlib.pyplot" not in sys.modules and sys.platform.startswith("linux")
        and not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY")):
    matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

TILT, TRANSMISSION, DRIVE = "tab:blue", "tab:red", "0.88"


def _axes(ax, figsize=(6.0, 4.0)):
    if ax is not None:
        return ax.figure, ax
    fig, ax = plt.subplots(figsize=figsize, layout="constrained")
    return fig, ax


def _states(states):
    return list(states) if isinstance(states, (list, tuple)) else [states]


def _twisted(states) -> bool:
    return any(float(np.ptp(s.twist)) > 1e-9 for s in states)


def _legend(ax, title="V (rms)"):
    # Beside the axes, so that no curve is hidden behind it.
    ax.legend(fontsize="small", title=title, title_fontsize="small", loc="upper left",
              bbox_to_anchor=(1.01, 1.0), borderaxespad=0.0, frameon=False)


def _legend_below(ax, handles):
    # Under the axis label: the curves of these plots run through every
    # corner of the axes for one cell or another.
    ax.legend(handles=handles, loc="upper center", bbox_to_anchor=(0.5, -0.16),
              ncols=len(handles), fontsize="small", frameon=False, borderaxespad=0.0)


def _colours(count):
    return plt.cm.viridis(np.linspace(0.0, 0.9, count))


def director_profile(states: Any, ax: Any = None, twist_ax: Any = None) -> Any:
    """Tilt from the cell normal and twist across the cell, in degrees.

    Parameters
    ----------
    states : EquilibriumResult or list of them
        Each labelled with its voltage (V).
    ax, twist_ax : matplotlib Axes, optional
        Where to draw the tilt and the second panel. For an untwisted cell
        (twist uniform in every state) the second panel shows the AC
        potential across the cell (V) instead of a flat twist.

    Returns
    -------
    matplotlib.figure.Figure
    """
    states = _states(states)
    twisted = _twisted(states)
    if ax is None:
        if twisted:
            fig, (ax, twist_ax) = plt.subplots(1, 2, figsize=(10.0, 3.8), layout="constrained")
        else:
            fig, ax = plt.subplots(figsize=(6.0, 3.8), layout="constrained")
    else:
        fig = ax.figure
    for state, colour in zip(states, _colours(len(states))):
        z = state.z * 1e6
        label = f"{state.voltage:.2f}"
        ax.plot(z, np.degrees(state.tilt), color=colour, label=label)
        if twist_ax is not None:
            if twisted:
                twist_ax.plot(z, np.degrees(state.twist), color=colour, label=label)
            else:
                twist_ax.plot(z, state.volt_ac, color=colour, label=label)
    ax.set_xlabel("z (µm)")
    ax.set_ylabel("tilt from the normal (deg)")
    ax.set_title("Director tilt")
    _legend(ax)
    if twist_ax is not None:
        twist_ax.set_xlabel("z (µm)")
        if twisted:
            twist_ax.set_ylabel("twist (deg)")
            twist_ax.set_title("Director twist")
        else:
            twist_ax.set_ylabel("AC potential (V, rms)")
            twist_ax.set_title("Potential across the cell (no twist)")
    return fig


def field_profile(states: Any, ax: Any = None) -> Any:
    """The field E_z = -dV/dz of the AC potential across the cell, V/µm (rms).

    Parameters
    ----------
    states : EquilibriumResult or list of them
    ax : matplotlib Axes, optional

    Returns
    -------
    matplotlib.figure.Figure
    """
    states = _states(states)
    fig, ax = _axes(ax)
    for state, colour in zip(states, _colours(len(states))):
        ax.plot(state.z * 1e6, state.field() * 1e-6, color=colour, label=f"{state.voltage:.2f}")
    ax.set_xlabel("z (µm)")
    ax.set_ylabel("E_z (V/µm, rms)")
    ax.set_title("Field across the cell")
    _legend(ax)
    return fig


def _window(run, tr):
    """Times (s) around one transition: from just before the change to well
    past its 90 % crossing."""
    start = tr.start
    span = tr.t90 - start if math.isfinite(tr.t90) and tr.t90 > start else \
        0.05 * float(run.t[-1] - run.t[0])
    return start - 0.15 * span, start + 1.6 * span


def _course(ax, run, transmission, response, t0=None, t1=None, markers=False):
    t = run.t
    keep = slice(None) if t0 is None else (t >= t0) & (t <= t1)
    ts = t[keep] * 1e3
    # Marks show the sampling where it is coarse enough to matter.
    style = dict(marker=".", markersize=3) if markers and ts.size <= 150 else {}
    handles = ax.plot(ts, np.degrees(run.midplane("tilt")[keep]), color=TILT,
                      label="mid-plane tilt", **style)
    top = max(float(np.max(np.abs(run.voltages))), 1e-12)
    handles.append(ax.fill_between(ts, 0.0, np.abs(run.voltages[keep]) / top * 90.0, step="pre",
                                   color=DRIVE, label=f"drive (0 … {top:.2f} V)", zorder=0))
    ax.set_ylim(0.0, 92.0)
    ax.set_ylabel("mid-plane tilt (deg)", color=TILT)
    ax.set_xlabel("t (ms)")
    if t0 is not None:
        ax.set_xlim(t0 * 1e3, t1 * 1e3)
    if transmission is None:
        return handles
    right = ax.twinx()
    handles += right.plot(ts, np.asarray(transmission)[keep], color=TRANSMISSION,
                          label="transmission", **style)
    right.set_ylabel("transmission", color=TRANSMISSION)
    right.set_ylim(-0.02, 1.02)
    for tr in (response or {}).values():
        for x in (tr.t10, tr.t90):
            if math.isfinite(x) and (t0 is None or t0 <= x <= t1):
                right.axvline(x * 1e3, color=TRANSMISSION, lw=0.6, ls=":")
    return handles


def time_course(run: Any, transmission: Optional[np.ndarray] = None, ax: Any = None,
                response: Optional[dict] = None, zoom_axes: Optional[Sequence[Any]] = None
                ) -> Any:
    """Mid-plane tilt and transmission against time, with the drive.

    Parameters
    ----------
    run : DynamicsResult
    transmission : numpy.ndarray, optional
        One value per instant.
    ax : matplotlib Axes, optional
        Where the whole run is drawn.
    response : dict of Transition, optional
        From `response_times`: marks the 10/90 % times and adds a zoomed
        panel per transition, where a switch of a millisecond is visible
        beside a run of hundreds (its instants marked, so the sampling shows).
    zoom_axes : sequence of matplotlib Axes, optional
        Axes for the zoomed panels when `ax` is given (none are drawn
        without them).

    Returns
    -------
    matplotlib.figure.Figure
    """
    transitions = [(k, tr) for k, tr in (response or {}).items() if math.isfinite(tr.start)]
    if ax is None:
        if transitions:
            fig = plt.figure(figsize=(9.0, 6.5), layout="constrained")
            grid = fig.add_gridspec(2, len(transitions))
            ax = fig.add_subplot(grid[0, :])
            zoom_axes = [fig.add_subplot(grid[1, k]) for k in range(len(transitions))]
        else:
            fig, ax = plt.subplots(figsize=(8.0, 4.0), layout="constrained")
    fig = ax.figure
    handles = _course(ax, run, transmission, response)
    ax.set_title("Switching transient")
    _legend_below(ax, handles)
    for (kind, tr), zax in zip(transitions, zoom_axes or []):
        t0, t1 = _window(run, tr)
        _course(zax, run, transmission, {kind: tr}, t0, t1, markers=True)
        duration = (f"{tr.duration * 1e3:.3g} ms" if math.isfinite(tr.duration)
                    else "not reached")
        zax.set_title(f"Switch-{kind}: 10–90 % in {duration}", fontsize="medium")
    return fig


def vt_curve(curve: Any, ax: Any = None, threshold: Optional[float] = None) -> Any:
    """The voltage-transmission curve with the mid-plane tilt.

    Parameters
    ----------
    curve : VTCurve
    ax : matplotlib Axes, optional
    threshold : float, optional
        A threshold voltage to mark, V.

    Returns
    -------
    matplotlib.figure.Figure
    """
    fig, ax = _axes(ax)
    handles = ax.plot(curve.voltages, curve.transmission, color=TRANSMISSION,
                      label="transmission")
    ax.set_xlabel("V (rms)")
    ax.set_ylabel("transmission", color=TRANSMISSION)
    ax.set_ylim(-0.02, 1.02)
    right = ax.twinx()
    handles += right.plot(curve.voltages, np.degrees(curve.midplane_tilt), color=TILT, ls="--",
                          label="mid-plane tilt")
    right.set_ylabel("mid-plane tilt (deg)", color=TILT)
    right.set_ylim(0.0, 92.0)
    if threshold is not None and math.isfinite(threshold):
        ax.axvline(threshold, color="0.4", lw=0.8, ls=":")
        # Named on a tick above the axes, where no curve runs.
        top = ax.secondary_xaxis("top")
        top.set_xticks([threshold], [f"V_th = {threshold:.2f} V"], fontsize="small", color="0.3")
    _legend_below(ax, handles)
    ax.set_title("Voltage–transmission")
    return fig


def overview(curve: Any, run: Any, transmission: np.ndarray, response: Optional[dict] = None,
             threshold: Optional[float] = None, picks: Optional[Sequence[float]] = None,
             title: Optional[str] = None) -> Any:
    """One figure: V-T curve, director tilt and twist (or potential), field,
    switching transient and its zoomed transitions.

    Returns
    -------
    matplotlib.figure.Figure
    """
    fig, axes = plt.subplot_mosaic([["vt", "tilt", "twist", "field"],
                                    ["time", "time", "on", "off"]],
                                   figsize=(20.0, 8.5), layout="constrained")
    vt_curve(curve, ax=axes["vt"], threshold=threshold)
    chosen = _pick(curve, picks)
    director_profile(chosen, ax=axes["tilt"], twist_ax=axes["twist"])
    field_profile(chosen, ax=axes["field"])
    zooms = [axes[k] for k in ("on", "off") if response and k in response]
    time_course(run, transmission, ax=axes["time"], response=response, zoom_axes=zooms)
    for k in ("on", "off"):
        if not (response and k in response):
            axes[k].set_visible(False)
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


def save(fig: Any, path: str, dpi: int = 120) -> str:
    """Writes the figure to a file and closes it.

    Parameters
    ----------
    fig : matplotlib.figure.Figure
    path : str
        File name; the format follows its extension (.png, .pdf, .svg).
    dpi : int
        Dots per inch of raster formats.

    Returns
    -------
    str
        `path`.
    """
    fig.savefig(path, dpi=dpi)
    plt.close(fig)
    return path


# The two-dimensional cell's figures.
from .plot2d import director_field, transmission_across  # noqa: E402

__all__ = ["director_profile", "field_profile", "time_course", "vt_curve", "overview", "save",
           "director_field", "transmission_across"]
