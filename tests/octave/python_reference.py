"""Results of the Python layer for the cells of test_python.m, one line each:
"name value value ..." with every double at full precision (%.17g), strings
as they are. Run by the Octave test with the package on PYTHONPATH and
NORVANE_LIBRARY set: python_reference.py OUT."""

import inspect
import math
import sys
import warnings

import numpy as np

import norvane as nv


def cases():
    out = {}
    for name in nv.presets():
        m = nv.preset(name)
        out[f"preset.{name}"] = [m.k11, m.k22, m.k33, *m.alpha, m.eps_perp, m.eps_delta,
                                 m.flexo, m.n_o, m.n_e]
    out["preset_names"] = nv.presets()

    m = nv.preset("5CB")
    planar = nv.Cell.planar(5e-6, nodes=41)
    r = nv.equilibrium(m, planar, 2.0)
    out["planar.tilt"] = r.tilt
    out["planar.volt_ac"] = r.volt_ac
    out["planar.z"] = r.z
    out["planar.passes_solves"] = [r.passes, r.solves]
    out["planar.method"] = [r.method]
    # Far past the threshold the ramp's steps grow where the profile hardly moves.
    r = nv.equilibrium(m, planar, 20.0)
    out["high.tilt"] = r.tilt
    out["high.solves"] = [r.solves]
    r = nv.equilibrium(m, planar, 2.0)
    # A timed step of 2 ms at 0 V from that state (lcd_state with dt > 0).
    step = nv.equilibrium(m, planar, 0.0, start=r, dt=2e-3)
    out["planar_step.tilt"] = step.tilt

    twisted = nv.Cell.twisted(5e-6, nodes=21)
    r = nv.equilibrium(m, twisted, 2.5)
    out["twisted.tilt"] = r.tilt
    out["twisted.twist"] = r.twist
    out["twisted.method"] = [r.method]

    # Within 10 % of its threshold a twisted cell relaxes in time.
    near = 1.05 * nv.threshold(m, twisted)
    r = nv.equilibrium(m, twisted, near)
    out["near.voltage"] = [near]
    out["near.tilt"] = r.tilt
    out["near.twist"] = r.twist
    out["near.method"] = [r.method]
    out["near.settle_time_solves"] = [r.settle_time, r.solves]

    # Weak anchoring: the ramp stalls at the switch of the surface row and is
    # finished by relaxation, which hovers there at 1.15 V and settles at 1.3 V.
    band = nv.Cell.planar(4e-6, nodes=21, anchoring=(1e-5, 1e-5))
    for label, v in (("band_in", 1.15), ("band_past", 1.3)):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            r = nv.equilibrium(m, band, v)
        out[f"{label}.method"] = [r.method]
        out[f"{label}.numbers"] = [float(r.converged), r.stalled_at, r.settle_time, r.solves]
        out[f"{label}.tilt"] = r.tilt

    weak = nv.Cell.planar(4e-6, nodes=21, anchoring=(1e-5, 2e-5))
    e7 = nv.preset("E7")
    out["weak.threshold_relaxation"] = [nv.threshold(e7, weak),
                                        nv.relaxation_time(e7, weak)]
    negative = nv.preset("negative")
    va = nv.Cell.homeotropic(5e-6, nodes=21)
    out["va.threshold_relaxation"] = [nv.threshold(negative, va),
                                      nv.relaxation_time(negative, va)]
    r = nv.equilibrium(negative, va, 4.0)
    out["va.tilt"] = r.tilt

    # Every equation: twist, flow along x and y, two ion species, flexoelectric
    # polarisation, AC and DC instants and a pressure gradient.
    full_material = m.replace(flexo=1.5e-11)
    ions = (nv.IonSpecies(density=2.0, mobility=1e-9, diffusion=2.5e-11, charge=1.0),
            nv.IonSpecies(density=2.0, mobility=5e-10, diffusion=1.25e-11, charge=-1.0,
                          surface=(0.1, 0.2)))
    full = nv.Cell.twisted(5e-6, nodes=21, ions=ions, anchoring=(1e-4, 0.0))
    times = np.array([0.0, 1e-4, 3e-4, 1e-3, 3e-3, 3e-3, 5e-3, 1e-2])
    voltages = np.array([0.0, 3.0, 3.0, 3.0, 1.0, 1.0, 0.0, 0.0])
    ac = np.array([1, 1, 1, 0, 0, 1, 1, 0], dtype=float)
    drive = nv.Drive(times=times, voltages=voltages, ac=ac, drive_x=[0.0, 10.0, 20.0, 30.0, 40.0, 50.0, 50.0, 50.0],
                     drive_y=10.0, flow=True, flow_y=True)
    run = dynamics(full_material, full, drive, "step-doubling", solver=nv.Solver(min_dt=1e-8))
    record(out, "full", run)

    # The same cell through the adaptive integrator, with a DC offset under
    # the AC drive, where the package has both.
    try:
        drive = nv.Drive(times=times, voltages=voltages, ac=ac, drive_x=drive.drive_x,
                         drive_y=10.0, flow=True, flow_y=True, dc_offset=0.25)
    except TypeError:
        drive = None
    run = dynamics(full_material, full, drive, "adaptive", solver=nv.Solver(min_dt=1e-10))
    if run is not None:
        record(out, "adaptive", run)
        out["adaptive.steps"] = [run.steps]
    handle_cases(out)
    return out


def handle_cases(out):
    """Cells solved through the model handle: a chiral twisted cell (relaxation),
    a chiral planar cell with weak azimuthal anchoring (continuation), an
    in-plane cell (continuation of the field across its gap), a planar cell
    under an in-plane field at an angle to its rubbing, a ramp made to stall
    at its first step (finished by relaxation), and the branch
    of a 240 degree supertwisted cell through its turning points."""
    m = nv.preset("5CB")
    if "pitch" not in inspect.signature(nv.Material).parameters:
        return
    chiral = m.replace(pitch=20e-6)
    cases = (("chiral_tn", chiral, nv.Cell.twisted(5e-6, nodes=21), 2.5),
             ("chiral_weak", chiral.replace(pitch=-12e-6),
              nv.Cell.planar(5e-6, nodes=21, azimuthal_anchoring=(2e-6, 5e-6)), 2.0),
             ("ips", m, nv.Cell.ips(4e-6, nodes=21), 5.0),
             ("field", m, nv.Cell.planar(4e-6, nodes=21), 1.0),
             ("chiral_stall", chiral, nv.Cell.twisted(5e-6, nodes=21), 2.5))
    options = {"field": dict(field=(2e5, 4e5)),
               "chiral_stall": dict(method="continuation", step=2.5, min_step=1.5)}
    for label, material, cell, v in cases:
        r = nv.equilibrium(material, cell, v, **options.get(label, {}))
        out[f"{label}.method"] = [r.method]
        out[f"{label}.stall"] = [math.nan if r.stalled_at is None else r.stalled_at,
                                 math.nan if r.settle_time is None else r.settle_time]
        out[f"{label}.numbers"] = [r.passes, r.solves, float(r.converged)]
        for field in ("tilt", "twist", "volt_ac", "flowx", "flowy"):
            out[f"{label}.{field}"] = getattr(r, field)
    from norvane.branch import pitch_for, voltage_branch
    material = nv.preset("5CB", k11=6.4e-12, k22=3.2e-12, k33=12.8e-12)
    pretilt = math.radians(5.0)
    cell = nv.Cell(thickness=5e-6, nodes=61, easy_tilt=(math.pi / 2 - pretilt,) * 2,
                   wall_twist=(0.0, math.radians(240.0)))
    pitch = pitch_for(cell, 0.5)
    voltages = np.linspace(1.0, 1.8, 17)
    b = voltage_branch(material, cell, voltages, pitch=pitch)
    out["stn.cell"] = [*cell.easy_tilt, *cell.wall_twist, pitch]
    out["stn.asked"] = voltages
    out["stn.voltages"] = b.voltages
    out["stn.arclength"] = b.arclength
    out["stn.tilt"] = b.tilt.ravel()
    out["stn.twist"] = b.twist.ravel()
    out["stn.stable"] = b.stable.astype(float)
    out["stn.turning_voltages"] = b.turning_voltages
    out["stn.switch"] = [b.switch_up, b.switch_down, b.jacobians]
    out["stn.state_counts"] = [len(s) for s in b.states]
    for which in ("rising", "falling"):
        states = getattr(b, which)()
        out[f"stn.{which}.tilt"] = np.concatenate([s.tilt for s in states])
        out[f"stn.{which}.twist"] = np.concatenate([s.twist for s in states])
    out["stn.unstable.tilt"] = np.concatenate([s.tilt for s in b.unstable() if s is not None])


def dynamics(material, cell, drive, integrator, **options):
    """nv.dynamics with the integrator named, or None where the package or
    its library has no such integrator."""
    if drive is None:
        return None
    if "integrator" in inspect.signature(nv.dynamics).parameters:
        options["integrator"] = integrator
    elif integrator != "step-doubling":
        return None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return nv.dynamics(material, cell, drive, **options)
        except ValueError as error:
            if "lcd_dynamics_adaptive" in str(error):
                return None
            raise


def record(out, label, run):
    for field in ("tilt", "twist", "volt_ac", "volt_dc", "flowx", "flowy"):
        out[f"{label}.{field}"] = getattr(run, field).ravel()  # instant-major
    out[f"{label}.ions"] = run.ions.ravel()          # species, instant, node
    out[f"{label}.surface"] = run.surface.ravel()    # species, instant, electrode
    out[f"{label}.pass_counts"] = run.pass_counts
    out[f"{label}.z_dz"] = np.concatenate([run.z, run.dz])


def text(value):
    if isinstance(value, str):
        return value
    if isinstance(value, (int, np.integer)):
        return str(int(value))
    v = float(value)
    return repr(v) if math.isfinite(v) else str(v)


def main(path):
    with open(path, "w", encoding="utf-8") as f:
        for name, values in cases().items():
            f.write(name + " " + " ".join(text(v) for v in np.asarray(values, dtype=object).ravel())
                    + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
