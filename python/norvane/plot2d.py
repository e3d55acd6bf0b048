"""Figures of a two-dimensional cell: the director field over the potential,
and the transmission across the repeat (matplotlib; loaded on first use)."""

from __future__ import annotations

from typing import Any, Optional

import numpy as np


def _figure(ax: Any, size: tuple) -> tuple:
    import matplotlib.pyplot as plt

    if ax is not None:
        return ax.figure, ax
    return plt.subplots(figsize=size, constrained_layout=True)


# Electrode bars: pixel strips dark, common strips light.
_INK = {"pixel": "0.25", "common": "0.65"}


def _strips(ax: Any, cell: Any, y: Any, height: float) -> None:
    """The strip electrodes (narrower than the repeat) as bars of `height`
    from `y` (µm, a number, or a function of the electrode's interface)."""
    for e in cell.electrodes:
        if e.width >= cell.period:
            continue
        base = y(e.interface) if callable(y) else y
        for shift in (-cell.period, 0.0, cell.period):
            left, right = max(e.x0 + shift, 0.0), min(e.x0 + e.width + shift, cell.period)
            if right > left:
                ax.fill_between([left * 1e6, right * 1e6], base, base + height,
                                color=_INK[e.role], lw=0)


def director_field(result: Any, instant: int = -1, every: int = 1, ax: Any = None,
                   path: Optional[str] = None, levels: int = 15) -> Any:
    """The director of a 2D result as lines of its x–z projection over the
    potential's filled contours, coloured by the in-plane azimuth.

    A line's length is the projection's (a director along y is a dot), its
    colour the azimuth atan2(n_y, n_x) in degrees; the strip electrodes are
    drawn as bars on their interfaces (pixel dark, common light).

    Parameters
    ----------
    result : Equilibrium2DResult or Dynamics2DResult
    instant : int
        Instant of a run (default the last).
    every : int
        Draw every `every`-th column and row.
    ax : matplotlib Axes, optional
    path : str, optional
        Write the figure there (PNG, PDF, ... by the suffix).
    levels : int
        Contour levels of the potential.

    Returns
    -------
    matplotlib.figure.Figure
    """
    director = np.asarray(result.director)
    potential = np.asarray(result.potential)
    if director.ndim == 4:
        director, potential = director[instant], potential[instant]
    cell = result.cell
    fig, ax = _figure(ax, (7.0, 3.6))
    x = np.append(result.x, cell.period) * 1e6
    zs = np.asarray(result.z_stack) * 1e6
    pot = np.concatenate([potential, potential[:, :1]], axis=1)  # periodic closure
    filled = ax.contourf(x, zs, pot, levels=levels, cmap="Blues", alpha=0.8)
    fig.colorbar(filled, ax=ax, label="potential (V rms)", pad=0.01)
    n = director[::every, ::every]
    xs, zz = np.meshgrid(result.x[::every] * 1e6, result.z[::every] * 1e6)
    spacing = min(cell.dx * every, cell.thickness / (cell.rows - 1) * every) * 1e6
    azimuth = np.degrees(np.arctan2(n[..., 1], n[..., 0]))
    lines = ax.quiver(xs, zz, n[..., 0], n[..., 2], azimuth, cmap="viridis", pivot="middle",
                      headwidth=0, headlength=0, headaxislength=0, angles="xy",
                      scale_units="xy", scale=1.0 / (0.9 * spacing), width=0.004)
    fig.colorbar(lines, ax=ax, label="azimuth (°)", pad=0.01)
    # The interfaces' heights: the stack's rows at each layer's boundary.
    bounds = np.cumsum([0] + [layer.cells for layer in cell.below] + [cell.rows - 1]
                       + [layer.cells for layer in cell.above])
    bar = 0.03 * (zs[-1] - zs[0])
    _strips(ax, cell, lambda k: zs[bounds[k]] - bar, bar)
    ax.set_xlim(0.0, cell.period * 1e6)
    ax.set_ylim(zs[0] - bar, zs[-1] + 0.2 * bar)
    ax.set_xlabel("x (µm)")
    ax.set_ylabel("z (µm)")
    voltage = getattr(result, "voltage", None)
    if voltage is None and hasattr(result, "voltages"):
        voltage = result.voltages[instant]
    ax.set_title(f"director (x–z projection) and potential at {voltage:g} V")
    if path:
        fig.savefig(path, dpi=120)
    return fig


def transmission_across(result: Any, transmission: Any, ax: Any = None,
                        path: Optional[str] = None, label: Optional[str] = None) -> Any:
    """The column transmission across the repeat, with its mean and the strip
    electrodes (pixel dark, common light).

    Parameters
    ----------
    result : Equilibrium2DResult
        For x and the strips.
    transmission : array_like
        (Nx,) column transmissions (norvane.column_transmission), or
        (K, Nx) for K curves (e.g. voltages).
    ax, path
        As director_field.
    label : str or sequence of str, optional
        Legend entries.

    Returns
    -------
    matplotlib.figure.Figure
    """
    cell = result.cell
    values = np.atleast_2d(np.asarray(transmission, dtype=float))
    fig, ax = _figure(ax, (6.0, 3.2))
    x = np.append(result.x, cell.period) * 1e6
    labels = [label] if isinstance(label, str) or label is None else list(label)
    labels += [None] * (values.shape[0] - len(labels))
    for row, name in zip(values, labels):
        mean = row.mean()
        text = f"{name}: " if name else ""
        line, = ax.plot(x, np.append(row, row[0]), label=f"{text}mean {mean:.3f}")
        ax.axhline(mean, color=line.get_color(), ls="--", lw=0.8)
    top = max(1.0, float(values.max()) * 1.05)
    _strips(ax, cell, -0.06 * top, 0.04 * top)
    ax.set_xlim(0.0, cell.period * 1e6)
    ax.set_ylim(-0.07 * top, top)
    ax.set_xlabel("x (µm)")
    ax.set_ylabel("transmission (column approximation)")
    ax.legend(fontsize="small", loc="upper right")
    if path:
        fig.savefig(path, dpi=120)
    return fig
