"""The ion figures of the manual (docs/ions.md): the transient current of a
triangular wave, the voltage holding ratio against the ion density, and the
residual DC after stresses of growing length.

    PYTHONPATH=python python3 python/examples/ions_figures.py docs
"""

import sys

import numpy as np

import norvane as nv
from norvane import ions

KT_E = 0.025852  # V at 300 K
D = 5e-6


def pair(density, mobility):
    return tuple(nv.IonSpecies(density=density, mobility=mobility,
                               diffusion=mobility * KT_E, charge=z) for z in (1.0, -1.0))


def main(folder):
    plt = ions._pyplot()
    material = nv.preset("5CB")

    # Transient current: a homeotropic cell (the field holds the director
    # still), so the current beyond the capacitive part is the ions'.
    cell = nv.Cell.homeotropic(D, pretilt=0.0, nodes=51, ions=pair(5.0, 1e-10))
    run = nv.dynamics(material, cell, ions.triangular_wave(5.0, 2.0, periods=2, points=800))
    current = ions.transient_current(run)
    half = current.t >= 0.5  # the second period: the ions' steady alternation
    fig, (a, b) = plt.subplots(1, 2, figsize=(10.0, 4.0), constrained_layout=True)
    for ax, x, label in ((a, current.t[half] * 1e3, "t (ms)"), (b, current.voltage[half], "V (V)")):
        ax.plot(x, current.current[half] * 1e3, color="k", label="total J")
        ax.plot(x, current.capacitive[half] * 1e3, color="C0", ls="--", label="capacitive")
        ax.plot(x, current.rest[half] * 1e3, color="C3", label="ions (rest)")
        ax.set_xlabel(label)
        ax.set_ylabel("J (mA/m²)")
        ax.axhline(0.0, color="0.7", lw=0.5)
    a.legend(frameon=False)
    fig.suptitle("homeotropic 5CB, 5 µm, ± ion pair 5 C/m³, μ = 1e-10 m²/(V s)")
    a.set_title("5 V triangular wave, 2 Hz (second period)", fontsize="medium")
    b.set_title("the same against the voltage", fontsize="medium")
    fig.savefig(f"{folder}/ions_current.png", dpi=110)
    plt.close(fig)

    # VHR against density, two mobilities, with the ohmic estimate.
    densities = np.geomspace(0.03, 30.0, 9)
    fig, ax = plt.subplots(figsize=(6.0, 4.0), constrained_layout=True)
    hold = ions.FRAME - 64e-6
    for mu, colour in ((3e-11, "C0"), (1e-10, "C3")):
        cell = nv.Cell.homeotropic(D, pretilt=0.0, nodes=51, ions=pair(1.0, mu))
        vhr = ions.holding_sweep(material, cell, densities, frames=4)
        ohmic = [ions.ohmic_holding_ratio(
            ions.ohmic_time_constant(material, nv.Cell.homeotropic(
                D, pretilt=0.0, nodes=51, ions=pair(c, mu))), hold) for c in densities]
        ax.semilogx(densities, 100 * vhr, "o-", color=colour, label=f"μ = {mu:g} m²/(V s)")
        ax.semilogx(densities, 100 * np.array(ohmic), "x--", color="k", lw=0.8, ms=5,
                    label="ohmic estimate, exp(-t/τ)" if mu == 3e-11 else None, zorder=3)
    ax.set_xlabel("density per species (C/m³)")
    ax.set_ylabel("VHR, area, 4th frame (%)")
    ax.set_title("5 V, 16.7 ms frames, homeotropic 5CB, 5 µm")
    ax.legend(frameon=False)
    fig.savefig(f"{folder}/ions_vhr.png", dpi=110)
    plt.close(fig)

    # Residual DC after 3 V AC + 1 V offset for growing stress times.
    cell = nv.Cell.planar(D, nodes=51, ions=pair(1.0, 1e-10))
    fig, ax = plt.subplots(figsize=(6.0, 4.0), constrained_layout=True)
    for stress in (0.01, 0.03, 0.1, 0.3, 1.0, 3.0):
        r = ions.residual_dc(material, cell, offset=1.0, stress=stress, record=10.0)
        r.plot(ax=ax, label=f"stress {stress:g} s (peak {1e3 * r.peak:.0f} mV)")
    ax.set_title("planar 5CB, 5 µm, ± pair 1 C/m³: 3 V AC + 1 V DC, 1 ms short")
    ax.legend(frameon=False, fontsize=8)
    fig.savefig(f"{folder}/ions_rdc.png", dpi=110)
    plt.close(fig)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
