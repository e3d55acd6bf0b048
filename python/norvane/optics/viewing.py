"""Viewing-angle maps: contrast ratio, grey-level inversion and colour shift.

A viewer in air looks at the cell from the polar angle theta (from the
normal) and the azimuth psi (from x): the light reaching them left the stack
travelling along (sin theta cos psi, sin theta sin psi, cos theta), so its
in-plane wave vector is sin(theta) (cos psi, sin psi) in every layer and the
angle inside the glass is arcsin(sin(theta) / n_in). The backlight is D65;
the polarisers are ideal and sit in the glass (see polarisers); the glass-air
surfaces are left out (they dim every state alike at one direction).

Per grey level (one director profile each) the maps hold the luminance
Y / 100 of the transmitted D65 light and its CIELAB colour. The contrast ratio
is the luminance of the white state over that of the black one. A grey-level
inversion is a direction where two neighbouring levels change places
compared with normal incidence. The colour shift is Delta E*ab of a level
against the same level seen along the normal.
"""

from __future__ import annotations

import csv
import dataclasses
import math
import os
from typing import Any, Optional, Sequence

import numpy as np

from .berreman import stack_response as _berreman_response
from .extended_jones import stack_response as _extended_response
from .colour import delta_e, lab, visible_wavelengths, xyz
from .layers import sublayer_directors
from .polarisers import between_polarisers, polariser_vector


@dataclasses.dataclass(frozen=True)
class ViewingMaps:
    """Luminance and colour of grey levels over viewing directions.

    Attributes
    ----------
    polar, azimuth : numpy.ndarray
        Viewing directions in air, rad: P polar angles, A azimuths.
    voltages : numpy.ndarray
        Voltage of each of the G grey levels, V (NaN where unknown).
    luminance : numpy.ndarray
        (G, P, A): Y / 100 of the transmitted D65 light.
    xyz : numpy.ndarray
        (G, P, A, 3): CIE XYZ (Y = 100 for full transmission).
    white, black : int
        Levels of the white and the black state (the contrast ratio is
        theirs).
    """

    polar: np.ndarray
    azimuth: np.ndarray
    voltages: np.ndarray
    luminance: np.ndarray
    xyz: np.ndarray
    white: int
    black: int

    @property
    def contrast(self) -> np.ndarray:
        """(P, A) contrast ratio L(white) / L(black)."""
        black = self.luminance[self.black]
        return self.luminance[self.white] / np.where(black > 0.0, black, np.nan)

    @property
    def lab(self) -> np.ndarray:
        """(G, P, A, 3) CIELAB against the D65 white."""
        return lab(self.xyz)

    @property
    def colour_shift(self) -> np.ndarray:
        """(G, P, A) Delta E*ab of each level against itself along the normal."""
        values = self.lab
        return delta_e(values, values[:, :1, :1, :])

    @property
    def inversion(self) -> np.ndarray:
        """(G - 1, P, A) True where levels k and k + 1, ordered by voltage,
        change places compared with normal incidence."""
        step = np.diff(self.luminance, axis=0)
        along_normal = np.sign(step[:, :1, :1])
        return np.sign(step) * along_normal < 0.0

    def write_csv(self, folder: str) -> list:
        """Writes contrast.csv (polar rows, azimuth columns), levels.csv (one
        row per level and direction) and returns the paths."""
        os.makedirs(folder, exist_ok=True)
        deg_p, deg_a = np.degrees(self.polar), np.degrees(self.azimuth)
        contrast = os.path.join(folder, "contrast.csv")
        with open(contrast, "w", newline="") as handle:
            w = csv.writer(handle)
            w.writerow(["polar_deg \\ azimuth_deg"] + [f"{a:g}" for a in deg_a])
            for p, row in zip(deg_p, self.contrast):
                w.writerow([f"{p:g}"] + [f"{v:.6g}" for v in row])
        levels = os.path.join(folder, "levels.csv")
        lab_values, shift, inv = self.lab, self.colour_shift, self.inversion
        inverted = np.zeros(self.luminance.shape, dtype=bool)
        inverted[:-1] |= inv
        inverted[1:] |= inv
        with open(levels, "w", newline="") as handle:
            w = csv.writer(handle)
            w.writerow(["level", "voltage_V", "polar_deg", "azimuth_deg", "luminance", "x", "y",
                        "L", "a", "b", "delta_E_ab", "inverted"])
            total = self.xyz.sum(axis=-1)
            for g in range(self.luminance.shape[0]):
                for i, p in enumerate(deg_p):
                    for j, a in enumerate(deg_a):
                        x, y = (self.xyz[g, i, j, :2] / total[g, i, j]) if total[g, i, j] > 0 \
                            else (math.nan, math.nan)
                        w.writerow([g, f"{self.voltages[g]:.6g}", f"{p:g}", f"{a:g}",
                                    f"{self.luminance[g, i, j]:.6g}", f"{x:.6f}", f"{y:.6f}",
                                    *(f"{v:.4f}" for v in lab_values[g, i, j]),
                                    f"{shift[g, i, j]:.4f}", int(inverted[g, i, j])])
        return [contrast, levels]


def directions(polar_max: float = math.radians(80.0), step: float = math.radians(2.5)) -> tuple:
    """Polar angles 0..polar_max and azimuths 0..2 pi (both ends) at `step`, rad."""
    n_p = int(round(polar_max / step)) + 1
    n_a = int(round(2.0 * math.pi / step)) + 1
    return np.linspace(0.0, polar_max, n_p), np.linspace(0.0, 2.0 * math.pi, n_a)


def viewing_maps(states: Sequence[Any], material: Any = None, optics: Any = None,
                 polar: Optional[np.ndarray] = None, azimuth: Optional[np.ndarray] = None,
                 wavelengths: Optional[np.ndarray] = None, voltages: Any = None,
                 thickness: Optional[float] = None, slices: int = 1,
                 white: Optional[int] = None, black: Optional[int] = None) -> ViewingMaps:
    """Viewing-angle maps of grey levels.

    Parameters
    ----------
    states : sequence of EquilibriumResult
        One director profile per grey level, ordered by voltage.
    material : Material, optional
        Default the first state's.
    optics : Optics, optional
        Polarisers (None: by the cell), method ("jones": extended Jones,
        "berreman": 4 x 4), n_in, n_out, dispersion, n_o/n_e (default
        Optics(dispersion=True)).
        Its wavelength, polar and azimuth are not used.
    polar, azimuth : array_like, optional
        Viewing directions in air, rad (default 0-80 degrees and 0-360
        degrees at 2.5 degree steps: 33 x 145).
    wavelengths : array_like, optional
        Vacuum wavelengths, m, covering 380-780 nm (default 31).
    voltages : array_like, optional
        Voltage of each state (default their `voltage` attribute).
    thickness : float, optional
        Layer thickness, m (default the first state's cell).
    slices : int
        Homogeneous sublayers per grid interval (1: the director at each
        interval's centre; optics.slices is not used here).
    white, black : int, optional
        Levels of the white and black states (default: the first and the
        last state, the brighter of them along the normal being white).

    Returns
    -------
    ViewingMaps
    """
    from .stack import Optics

    states = list(states)
    if not states:
        raise ValueError("viewing_maps needs at least one state")
    optics = Optics(dispersion=True) if optics is None else optics
    material = material if material is not None else states[0].material
    cell = getattr(states[0], "cell", None)
    thickness = cell.thickness if thickness is None else float(thickness)
    default_p, default_a = directions()
    polar = default_p if polar is None else np.asarray(polar, dtype=float).ravel()
    azimuth = default_a if azimuth is None else np.asarray(azimuth, dtype=float).ravel()
    if np.any(polar < 0.0) or np.any(polar >= 0.5 * math.pi):
        raise ValueError("polar must be in [0, pi/2) (rad, in air)")
    wl = visible_wavelengths(31) if wavelengths is None else \
        np.asarray(wavelengths, dtype=float).ravel()
    if voltages is None:
        voltages = [getattr(s, "voltage", math.nan) for s in states]
    voltages = np.asarray(voltages, dtype=float)
    polariser, analyser = optics.axes(cell)
    n_o, n_e = optics.indices(material, wl)
    # Broadcast shapes: wavelengths (W, 1, 1), directions (1, P, A).
    inside = np.arcsin(np.sin(polar) / optics.n_in)[None, :, None]
    psi = azimuth[None, None, :]
    wl3, no3, ne3 = (np.asarray(v, dtype=float)[:, None, None] for v in (wl, n_o, n_e))
    shape = (wl.size, polar.size, azimuth.size)
    j_in = np.broadcast_to(polariser_vector(polariser, np.cos(inside), psi), shape + (2,))
    lum, tri = [], []
    for state in states:
        dirs = sublayer_directors(state.tilt, state.twist, slices)
        if optics.method == "berreman":
            r = _berreman_response(dirs, thickness, wl3, inside, psi, n_o=no3, n_e=ne3,
                                         n_in=optics.n_in, n_out=optics.n_out)
            t = between_polarisers(r, polariser, analyser, optics.n_in, optics.n_out)
        else:
            r = _extended_response(dirs, thickness, wl3, inside, psi, n_o=no3, n_e=ne3,
                                         n_in=optics.n_in, n_out=optics.n_out, incident=j_in)
            cos_out = np.real(r.q_out) / optics.n_out
            j_out = polariser_vector(analyser, cos_out, r.azimuth)
            amplitude = np.einsum("...i,...i->...", j_out, r.t[..., 0])
            t = np.real(r.q_out) / r.q_in * np.abs(amplitude) ** 2
        values = xyz(wl, np.moveaxis(t, 0, -1))  # (P, A, 3)
        tri.append(values)
        lum.append(values[..., 1] / 100.0)
    lum = np.asarray(lum)
    last = len(states) - 1
    if white is None or black is None:
        first_brighter = lum[0, 0, 0] >= lum[last, 0, 0]
        white = (0 if first_brighter else last) if white is None else white
        black = (last if first_brighter else 0) if black is None else black
    return ViewingMaps(polar=polar, azimuth=azimuth, voltages=voltages, luminance=lum,
                       xyz=np.asarray(tri), white=int(white), black=int(black))


def grey_levels(curve: Any, count: int = 8) -> list:
    """Indices into a voltage-transmission curve (VTCurve, normal incidence) of
    `count` grey levels: its first and last voltage (white and black, or
    black and white) and, between them, the states nearest to equal steps of
    transmission between the two ends; ordered by voltage, without repeats.

    Where two steps fall nearest to the same state (the curve is steep
    there for its voltage step) the later one takes the nearest state not
    yet taken, so `count` levels come back whenever the curve holds as many
    states.

    Warns
    -----
    UserWarning
        When the curve holds fewer states than `count` (all of them are
        returned), naming the voltage step that would give them.
    """
    values = np.asarray(curve.transmission, dtype=float)
    if values.size < 2:
        raise ValueError("the curve must hold at least 2 voltages")
    count = max(2, int(count))
    last = values.size - 1
    if count > values.size:
        import warnings
        voltages = np.asarray(curve.voltages, dtype=float)
        span = float(voltages[-1] - voltages[0])
        warnings.warn(f"grey levels: {count} asked, but the V-T curve holds only "
                      f"{values.size} voltages; all {values.size} are used (a curve step of "
                      f"{span / (count - 1):.3g} V or finer gives {count})", stacklevel=2)
        return list(range(values.size))
    targets = np.linspace(values[0], values[last], count)
    picks = {0, last}
    for target in targets[1:-1]:
        nearest = np.argsort(np.abs(values - target), kind="stable")
        picks.add(next(int(k) for k in nearest if int(k) not in picks))
    return sorted(picks)


# --------------------------------------------------------------------------
# Plots, in the usual polar form: azimuth around, polar angle outwards. The
# radius is read on a linear scale under the disc, from its centre to the
# rim at azimuth 0, so that no label sits on the map.

SCALE_ROOM = 0.12  # fraction of the figure height kept under the disc for the scale


def _polar_axes(figure, position=111):
    ax = figure.add_subplot(position, projection="polar")
    ax.set_theta_zero_location("E")
    ax.set_theta_direction(1)
    ax.set_yticklabels([])
    return ax


def _radius_scale(fig, ax) -> None:
    """The polar-angle scale under a polar map: 0 at the disc's centre,
    the outer ring at its rim, ticks at the rings."""
    ax.apply_aspect()
    box = ax.get_position()
    rmax = float(ax.get_rmax())
    rings = [r for r in ax.get_yticks() if 0.0 <= r <= rmax + 1e-9]
    scale = fig.add_axes([box.x0 + 0.5 * box.width, box.y0 - 0.06, 0.5 * box.width, 1e-4])
    scale.set_xlim(0.0, rmax)
    # Every ring ticked, every other one named (from 0 at the centre).
    ticks = [0.0] + rings
    scale.set_xticks(ticks, [f"{r:g}°" if k % 2 == 0 else "" for k, r in enumerate(ticks)],
                     fontsize=8)
    scale.yaxis.set_visible(False)
    for side in ("top", "left", "right"):
        scale.spines[side].set_visible(False)
    scale.patch.set_alpha(0.0)
    scale.set_xlabel("polar angle of view in air (from the normal)", fontsize=9)


def _ink(values, cmap, norm) -> list:
    """Black or white for lines drawn at `values` on a fill of `cmap`:
    whichever stands out from the fill's colour there (its luminance)."""
    rgb = np.asarray(cmap(norm(np.asarray(values, dtype=float))))[:, :3]
    luminance = rgb @ np.array([0.2126, 0.7152, 0.0722])
    return ["black" if y > 0.5 else "white" for y in luminance]


def _label(ax, lines, fmt):
    """Contour labels in the colour of their line, with a halo of the other
    one, so that they read on any part of the fill."""
    from matplotlib import colors, patheffects

    for text in ax.clabel(lines, fmt=fmt, fontsize=8):
        ink = text.get_color()
        halo = "white" if colors.to_rgb(ink) == (0.0, 0.0, 0.0) else "black"
        text.set_path_effects([patheffects.withStroke(linewidth=1.6, foreground=halo)])


def plot_contrast(maps: ViewingMaps, path: Optional[str] = None, title: str = "",
                  levels: Sequence[float] = (10, 20, 50, 100, 200, 500, 1000)):
    """Iso-contrast plot: filled contours of the contrast ratio (log scale)
    over the viewing directions, with the contour lines labelled."""
    import matplotlib.pyplot as plt
    from matplotlib import colors

    cr = np.nan_to_num(maps.contrast, nan=np.inf)  # a black state that passes nothing
    bounds = [1.0] + list(levels)
    fig = plt.figure(figsize=(6.2, 5.8))
    ax = _polar_axes(fig)
    az, po = np.meshgrid(maps.azimuth, np.degrees(maps.polar))
    cmap = plt.get_cmap("viridis", len(bounds) + 1)
    norm = colors.BoundaryNorm([0.0] + bounds + [np.inf], cmap.N)
    filled = ax.contourf(az, po, np.clip(cr, 0.0, 10.0 * bounds[-1]), levels=bounds,
                         cmap=cmap, norm=norm, extend="both")
    finite = cr[np.isfinite(cr)]
    marks = [m for m in levels if finite.size and finite.min() < m < finite.max()]
    if marks:
        lines = ax.contour(az, po, cr, levels=marks, colors=_ink(marks, cmap, norm),
                           linewidths=0.8)
        _label(ax, lines, "%g")
    fig.colorbar(filled, ax=ax, pad=0.1, label="contrast ratio", spacing="uniform")
    fig.suptitle(title or "Iso-contrast", fontsize=10)
    return _finish(fig, path, ax)


def plot_inversion(maps: ViewingMaps, path: Optional[str] = None, title: str = ""):
    """Grey-level inversion: for each direction the number of neighbouring
    level pairs that change places; the luminance of the middle level as
    contour lines."""
    import matplotlib.pyplot as plt

    count = maps.inversion.sum(axis=0)
    fig = plt.figure(figsize=(6.2, 5.8))
    ax = _polar_axes(fig)
    az, po = np.meshgrid(maps.azimuth, np.degrees(maps.polar))
    top = max(int(count.max()), 1)
    filled = ax.contourf(az, po, count, levels=np.arange(-0.5, top + 1.0, 1.0), cmap="Reds")
    middle = maps.luminance.shape[0] // 2
    lines = ax.contour(az, po, maps.luminance[middle], levels=6, colors="k", linewidths=0.6)
    _label(ax, lines, "%.2f")
    bar = fig.colorbar(filled, ax=ax, pad=0.1, ticks=range(top + 1))
    bar.set_label("inverted level pairs")
    v = maps.voltages[middle]
    fig.suptitle(title or f"Grey-level inversion of {maps.luminance.shape[0]} levels\n"
                 f"(lines: luminance of the level at {v:.2f} V)", fontsize=10)
    return _finish(fig, path, ax)


def plot_colour_shift(maps: ViewingMaps, path: Optional[str] = None, title: str = "",
                      level: Optional[int] = None):
    """Colour shift Delta E*ab of one level (default the white one) against
    its colour along the normal, over the viewing directions."""
    import matplotlib.pyplot as plt

    level = maps.white if level is None else int(level)
    shift = maps.colour_shift[level]
    fig = plt.figure(figsize=(6.2, 5.8))
    ax = _polar_axes(fig)
    az, po = np.meshgrid(maps.azimuth, np.degrees(maps.polar))
    filled = ax.contourf(az, po, shift, levels=12, cmap="magma")
    marks = [m for m in (1, 2, 5, 10, 20, 40) if m < np.nanmax(shift)]
    if marks:
        lines = ax.contour(az, po, shift, levels=marks,
                           colors=_ink(marks, filled.cmap, filled.norm), linewidths=0.7)
        _label(ax, lines, "%g")
    fig.colorbar(filled, ax=ax, pad=0.1, label="ΔE*ab against the normal")
    v = maps.voltages[level]
    name = {maps.white: "white ", maps.black: "black "}.get(level, "grey ")
    fig.suptitle(title or f"Colour shift of the {name}level ({v:.2f} V)", fontsize=10)
    return _finish(fig, path, ax)


def _finish(fig, path, ax=None):
    fig.tight_layout(rect=(0.0, SCALE_ROOM if ax is not None else 0.0, 1.0, 1.0))
    if ax is not None:
        _radius_scale(fig, ax)
    if path is not None:
        fig.savefig(path, dpi=110)
        import matplotlib.pyplot as plt
        plt.close(fig)
        return path
    return fig
