"""CIE colour of the transmitted light: XYZ, chromaticity xy, CIELAB and Delta E*ab.

The light is CIE illuminant D65 seen through the stack, weighed with the
CIE 1931 2-degree colour-matching functions. Both tables come from
python3-colormath (10 nm steps); the colour is summed over 380-780 nm with
the transmission interpolated linearly onto the table's wavelengths, and
normalised so that a stack transmitting everything has Y = 100 and the D65
white point. CIELAB is taken against that same white, so a perfect
transmitter is L* = 100, a* = b* = 0.
"""

from __future__ import annotations

import functools

import numpy as np

# The tables run from 340 to 830 nm in 10 nm steps.
_TABLE_START, _TABLE_STEP = 340e-9, 10e-9
VISIBLE = (380e-9, 780e-9)


@functools.lru_cache(maxsize=1)
def tables() -> tuple:
    """(wavelengths (41,), weights (3, 41), white XYZ (3,)): the table
    wavelengths over 380-780 nm, the weights of T(lambda) there in X, Y, Z
    (D65 times the 2-degree colour-matching functions, Y = 100 for T = 1), and
    the XYZ of D65 itself."""
    from colormath import spectral_constants as cie

    lo = int(round((VISIBLE[0] - _TABLE_START) / _TABLE_STEP))
    hi = int(round((VISIBLE[1] - _TABLE_START) / _TABLE_STEP)) + 1
    wavelengths = _TABLE_START + _TABLE_STEP * np.arange(lo, hi)
    d65 = np.asarray(cie.REFERENCE_ILLUM_D65, dtype=float)[lo:hi]
    cmf = np.stack([np.asarray(t, dtype=float)[lo:hi] for t in
                    (cie.STDOBSERV_X2, cie.STDOBSERV_Y2, cie.STDOBSERV_Z2)])
    weights = cmf * d65 * (100.0 / np.sum(cmf[1] * d65))
    return wavelengths, weights, weights.sum(axis=1)


def visible_wavelengths(count: int = 41) -> np.ndarray:
    """`count` equally spaced wavelengths over 380-780 nm, m."""
    return np.linspace(VISIBLE[0], VISIBLE[1], int(count))


def xyz(wavelengths, transmission) -> np.ndarray:
    """Tristimulus values XYZ (last axis) of D65 light transmitted with
    `transmission` (..., W) at `wavelengths` (W, m, increasing, covering
    380-780 nm); Y = 100 for full transmission."""
    wl = np.asarray(wavelengths, dtype=float)
    t = np.asarray(transmission, dtype=float)
    if wl.ndim != 1 or t.shape[-1] != wl.size:
        raise ValueError(f"transmission must end in an axis of the {wl.size} wavelengths, "
                         f"got shape {t.shape}")
    tol = 1e-12
    if wl.size < 2 or np.any(np.diff(wl) <= 0.0) or wl[0] > VISIBLE[0] + tol or \
            wl[-1] < VISIBLE[1] - tol:
        raise ValueError("wavelengths must increase and cover 380-780 nm (in metres), got "
                         f"{wl[0]:.4g} to {wl[-1]:.4g} m")
    # Linear interpolation onto the table wavelengths as one matrix (W -> 41).
    eye = np.eye(wl.size)
    table_wl, weights, _ = tables()
    interp = np.stack([np.interp(table_wl, wl, row) for row in eye], axis=0)  # (W, 41)
    return t @ (interp @ weights.T)


def chromaticity(xyz_values) -> np.ndarray:
    """Chromaticity (x, y) (last axis) of XYZ values (last axis)."""
    v = np.asarray(xyz_values, dtype=float)
    total = v.sum(axis=-1, keepdims=True)
    return v[..., :2] / np.where(total > 0.0, total, np.nan)


def lab(xyz_values, white=None) -> np.ndarray:
    """CIELAB (L*, a*, b*) (last axis) of XYZ values against `white` (default
    the D65 white of these tables)."""
    v = np.asarray(xyz_values, dtype=float) / (tables()[2] if white is None else np.asarray(white))
    eps, kappa = 216.0 / 24389.0, 24389.0 / 27.0
    f = np.where(v > eps, np.cbrt(v), (kappa * v + 16.0) / 116.0)
    return np.stack([116.0 * f[..., 1] - 16.0, 500.0 * (f[..., 0] - f[..., 1]),
                     200.0 * (f[..., 1] - f[..., 2])], axis=-1)


def delta_e(lab_1, lab_2) -> np.ndarray:
    """Colour difference Delta E*ab (CIE 1976) between CIELAB values (last axis)."""
    return np.linalg.norm(np.asarray(lab_1, dtype=float) - np.asarray(lab_2, dtype=float),
                          axis=-1)
