"""The liquid-crystal layer as a stack of homogeneous sublayers.

Between two grid nodes the tilt and twist are interpolated linearly, and each
sublayer takes the director at its centre. The angles of a director are not
unique: (t, p + 2 pi m) and (-t, p + pi + 2 pi m) are the same vector n. The
upper node of each interval is written in the form closest to the lower node
(twist difference folded into (-pi, pi], and the tilt sign turned where a node
has crossed the normal), so a raw 2 pi jump of the twist, or a node written as
(-t, p + pi), leaves the sublayers and the optics unchanged. Profiles without
such jumps are interpolated exactly as their raw angles are.
"""

from __future__ import annotations

import math

import numpy as np


def node_directors(tilt: np.ndarray, twist: np.ndarray) -> np.ndarray:
    """Unit directors (..., N, 3) of tilt and twist profiles (..., N), rad."""
    tilt = np.asarray(tilt, dtype=float)
    twist = np.broadcast_to(np.asarray(twist, dtype=float), tilt.shape)
    s = np.sin(tilt)
    return np.stack([s * np.cos(twist), s * np.sin(twist), np.cos(tilt)], axis=-1)


def _fold(angle):
    """Angle folded into (-pi, pi]."""
    return math.pi - np.mod(math.pi - angle, 2.0 * math.pi)


def sublayer_angles(tilt, twist, slices: int = 1):
    """Tilt and twist of the sublayers of profiles on N nodes: `slices` sublayers
    per grid interval, each at the interval's interpolated angles.

    Parameters
    ----------
    tilt, twist : array_like, shape (..., N)
        Tilt from the layer normal and twist from the x axis at the nodes, rad.
    slices : int
        Sublayers per interval (>= 1).

    Returns
    -------
    (numpy.ndarray, numpy.ndarray), each of shape (..., (N - 1) * slices)
        Tilt and twist of the sublayers, rad, bottom (z = 0) first.
    """
    tilt = np.asarray(tilt, dtype=float)
    if tilt.ndim < 1 or tilt.shape[-1] < 2:
        raise ValueError(f"tilt must hold at least 2 nodes, got shape {tilt.shape}")
    twist = np.broadcast_to(np.asarray(twist, dtype=float), tilt.shape)
    if isinstance(slices, bool) or int(slices) != slices or int(slices) < 1:
        raise ValueError(f"slices must be an integer >= 1, got {slices!r}")
    slices = int(slices)
    t0, t1 = tilt[..., :-1], tilt[..., 1:]
    p0 = twist[..., :-1]
    # Two ways of writing the upper node, both the same director.
    same = _fold(twist[..., 1:] - p0)
    turned = _fold(twist[..., 1:] + math.pi - p0)
    use_turned = np.abs(-t1 - t0) + np.abs(turned) < np.abs(t1 - t0) + np.abs(same)
    dt = np.where(use_turned, -t1 - t0, t1 - t0)
    dp = np.where(use_turned, turned, same)
    f = (np.arange(slices) + 0.5) / slices
    th = (t0[..., None] + dt[..., None] * f).reshape(*t0.shape[:-1], -1)
    ph = (p0[..., None] + dp[..., None] * f).reshape(*t0.shape[:-1], -1)
    return th, ph


def sublayer_directors(tilt, twist, slices: int = 1) -> np.ndarray:
    """Unit directors (..., (N - 1) * slices, 3) of the sublayers (see
    sublayer_angles)."""
    return node_directors(*sublayer_angles(tilt, twist, slices))
