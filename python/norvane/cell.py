"""The cell (geometry, alignment, ions), the drive over time and the solver controls."""

import dataclasses
import math

import numpy as np

HALF_PI = 0.5 * math.pi


@dataclasses.dataclass(frozen=True)
class IonSpecies:
    """One mobile ion species.

    density    mean concentration as a charge density, C/m^3 (> 0 makes it move)
    mobility   m^2/(V s)
    diffusion  diffusion coefficient, m^2/s
    charge     signed charge number (+1, -1, ...)
    surface    amounts held at the electrodes z = 0 and z = d, as equivalent
               volume concentrations (areal amount / d), C/m^3
    """

    density: float
    mobility: float
    diffusion: float
    charge: float
    surface: tuple = (0.0, 0.0)

    def __post_init__(self):
        object.__setattr__(self, "surface", tuple(float(s) for s in self.surface))


@dataclasses.dataclass(frozen=True)
class Cell:
    """A cell of thickness `thickness` (m) on a grid of `nodes` nodes.

    anchoring   tilt anchoring strength at z = 0 and z = d, J/m^2 (0 = fixed at the
                easy tilt)
    easy_tilt   easy-axis tilt at z = 0 and z = d, rad, measured from the cell
                normal (pi/2 = in the plane of the plates)
    wall_twist  director azimuth at z = 0 and z = d, rad (fixed)
    ions        the mobile ion species
    """

    thickness: float
    nodes: int = 41
    anchoring: tuple = (0.0, 0.0)
    easy_tilt: tuple = (HALF_PI, HALF_PI)
    wall_twist: tuple = (0.0, 0.0)
    ions: tuple = ()

    def __post_init__(self):
        for name in ("anchoring", "easy_tilt", "wall_twist"):
            object.__setattr__(self, name, tuple(getattr(self, name)))
        object.__setattr__(self, "ions", tuple(self.ions))

    @classmethod
    def planar(cls, thickness, pretilt=math.radians(2.0), nodes=41, **more):
        """Planar (ECB) cell: easy axis `pretilt` rad out of the plane at both plates."""
        tilt = HALF_PI - pretilt
        return cls(thickness=thickness, nodes=nodes, easy_tilt=(tilt, tilt), **more)

    @classmethod
    def twisted(cls, thickness, twist=HALF_PI, pretilt=math.radians(2.0), nodes=41, **more):
        """Twisted nematic: planar with the azimuth turning by `twist` rad across the cell."""
        tilt = HALF_PI - pretilt
        return cls(thickness=thickness, nodes=nodes, easy_tilt=(tilt, tilt),
                   wall_twist=(0.0, twist), **more)

    @classmethod
    def homeotropic(cls, thickness, pretilt=math.radians(2.0), nodes=41, **more):
        """Vertically aligned cell: easy axis `pretilt` rad off the normal."""
        return cls(thickness=thickness, nodes=nodes, easy_tilt=(pretilt, pretilt), **more)

    def replace(self, **changes):
        return dataclasses.replace(self, **changes)

    @property
    def twisted_cell(self):
        """True when the plates prescribe different azimuths (twist and tilt are solved)."""
        return not (self.wall_twist[0] == self.wall_twist[1])

    @property
    def twist_angle(self):
        return self.wall_twist[1] - self.wall_twist[0]

    def z(self):
        """Node positions, m, laid out as the library lays them (a running sum of d/(N-1))."""
        n = int(self.nodes)
        h = self.thickness / (n - 1)
        z = np.zeros(n)
        for i in range(1, n):
            z[i] = z[i - 1] + h
        return z

    def dz(self):
        """Control-volume widths, m: h/2 at the plates, h inside."""
        n = int(self.nodes)
        h = self.thickness / (n - 1)
        dz = np.full(n, h)
        dz[0] = dz[-1] = 0.5 * h
        return dz

    def undeformed_tilt(self):
        """The tilt profile without field: a straight line between the easy tilts."""
        s = np.linspace(0.0, 1.0, int(self.nodes))
        return self.easy_tilt[0] * (1.0 - s) + self.easy_tilt[1] * s

    def undeformed_twist(self):
        """The twist profile without field: uniform rotation between the wall azimuths."""
        s = np.linspace(0.0, 1.0, int(self.nodes))
        return self.wall_twist[0] * (1.0 - s) + self.wall_twist[1] * s

    def bent_tilt(self, toward, amplitude=0.6):
        """A start that has already left the undeformed state: the easy-tilt line
        bent by `amplitude` rad at mid-plane, towards the tilt `toward`
        (0 for a positive anisotropy, pi/2 for a negative one)."""
        base = self.undeformed_tilt()
        s = np.linspace(0.0, 1.0, int(self.nodes))
        sign = -1.0 if toward < np.mean(base) else 1.0
        return base + sign * amplitude * np.sin(math.pi * s)


@dataclasses.dataclass
class Drive:
    """The drive of a dynamics run, one entry per instant.

    times     the instants, s; instant 0 (and any instant that does not advance)
              is a static solve, every later instant advances from the one before
    voltages  bottom-electrode voltage, V (rms for AC); the top electrode is at 0
    ac        AC (rms) drive when true, DC otherwise: one flag or one per instant
    drive_x   pressure gradient along x, Pa/m: one value or one per instant
    drive_y   pressure gradient along y, Pa/m: one value or one per instant
    flow      solve the backflow along x (and along y for twisted cells if flow_y)
    flow_y    also solve the flow along y
    """

    times: np.ndarray
    voltages: np.ndarray
    ac: object = True
    drive_x: object = 0.0
    drive_y: object = 0.0
    flow: bool = False
    flow_y: bool = False

    @classmethod
    def switching(cls, voltage, on_time, off_time, step, **more):
        """Off at t = 0, `voltage` from the first step to `on_time`, then off until
        `on_time + off_time`; an instant every `step` seconds."""
        count_on = int(round(on_time / step))
        count_off = int(round(off_time / step))
        times = step * np.arange(count_on + count_off + 1)
        voltages = np.zeros_like(times)
        voltages[1:count_on + 1] = voltage
        return cls(times=times, voltages=voltages, **more)

    @classmethod
    def staircase(cls, levels, settle, first=None, **more):
        """Voltage `levels` held for `settle` seconds each (see staircase_times).
        Instant 0 is a static solve at the first level."""
        times, voltages, _ = staircase_times(levels, settle, first)
        return cls(times=times, voltages=voltages, **more)

    def arrays(self):
        """(times, voltages, ac flags, drive_x, drive_y) as float64 arrays of M entries."""
        times = np.ascontiguousarray(self.times, dtype=float).ravel()
        m = times.size

        def per_instant(value, name):
            array = np.asarray(value, dtype=float).ravel()
            if array.size == 1:
                return np.full(m, float(array[0]))
            if array.size != m:
                raise ValueError(f"{name} must hold 1 or {m} values (one per instant), "
                                 f"got {array.size}")
            return np.ascontiguousarray(array)

        voltages = per_instant(self.voltages, "drive.voltages")
        ac = per_instant(np.asarray(self.ac, dtype=float), "drive.ac")
        return (times, voltages, np.where(ac != 0.0, 1.0, 0.0),
                per_instant(self.drive_x, "drive.drive_x"),
                per_instant(self.drive_y, "drive.drive_y"))


@dataclasses.dataclass(frozen=True)
class Solver:
    """Controls of the library's solver.

    max_passes        pass limit of one solve (passes over all equations)
    tolerance         bound on every equation's correction norm sqrt(sum x^2)/N
    min_dt            shortest step that step doubling may split, s
    change_tolerance  bound on the relative difference of a whole step and two
                      half steps
    weight            weight of the new time level in the tilt equations
                      (1 = fully implicit, 0.5 = trapezoidal)
    """

    max_passes: int = 100
    tolerance: float = 1e-9
    min_dt: float = 1e-9
    change_tolerance: float = 1e-4
    weight: float = 1.0

    def replace(self, **changes):
        return dataclasses.replace(self, **changes)


def staircase_times(levels, settle, first=None):
    """Instants of a voltage staircase: instant 0 at levels[0] (a static solve),
    then each further level held for `settle` seconds and reported at the
    offsets first, 2 first, 4 first, ... and settle after its start, so that
    steps stay short right after a change, where the director moves fastest,
    and grow as it settles (default first: settle / 1e5).

    Returns (times, voltages, ends), ends[k] being the index of the last
    instant of levels[k] (ends[0] = 0)."""
    levels = np.asarray(levels, dtype=float).ravel()
    first = settle * 1e-5 if first is None else first
    if not (settle > 0.0 and first > 0.0):
        raise ValueError(f"settle and first must be > 0 (s), got {settle!r} and {first!r}")
    offsets = []
    t = first
    while t < settle * (1.0 - 1e-9):
        offsets.append(t)
        t *= 2.0
    offsets.append(settle)
    times, voltages, ends = [0.0], [levels[0]], [0]
    start = 0.0
    for level in levels[1:]:
        times.extend(start + o for o in offsets)
        voltages.extend([level] * len(offsets))
        ends.append(len(times) - 1)
        start += settle
    return np.array(times), np.array(voltages), ends
