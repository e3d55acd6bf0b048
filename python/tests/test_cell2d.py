"""Two-dimensional cells from Python: the constructor's checks, the x-invariant
cell against the 1D engine, the mirror symmetry of a symmetric FFS cell."""

import math
import unittest

import numpy as np

from _support import norvane as nv
from norvane.cell2d import Anchoring, Electrode, Layer

MATERIAL = nv.preset("5CB")


class ConstructorChecks(unittest.TestCase):
    def test_bad_values_name_parameter_unit_and_value(self):
        ffs = nv.Cell2D.ffs
        cases = [
            (lambda: nv.Cell2D(period=-1e-6, thickness=4e-6, electrodes=(Electrode(0, 0, 1),)),
             ["cell2d.period", "(m)", "-1e-06"]),
            (lambda: ffs(thickness=float("nan")), ["cell2d.thickness", "(m)", "nan"]),
            (lambda: ffs(width=0.0), ["width", "(m)", "0.0"]),
            (lambda: ffs(columns=1), ["cell2d.columns", "got 1"]),
            (lambda: ffs(rows=2.5), ["cell2d.rows", "2.5"]),
            (lambda: ffs(insulator_permittivity=-2), ["layer.permittivity", "relative", "-2"]),
            (lambda: ffs(rubbing=80.0), ["rubbing", "radians", "80.0"]),
            (lambda: Anchoring(polar=1e-4), ["anchoring.polar", "anchoring.azimuthal",
                                             "J/m^2"]),
            (lambda: Anchoring(azimuthal=-1.0, polar=1.0), ["anchoring.azimuthal", "J/m^2",
                                                            "-1.0"]),
            (lambda: Electrode(1, 0.0, 1e-6, role="gate"), ["electrode.role", "pixel",
                                                            "'gate'"]),
            (lambda: Layer(0.0, 3.0), ["layer.thickness", "(m)", "0.0"]),
            # an electrode on an interface the stack does not have
            (lambda: nv.Cell2D(period=5e-6, thickness=4e-6,
                               electrodes=(Electrode(3, 0.0, 5e-6),)),
             ["electrodes[0].interface", "[0, 1]", "got 3"]),
            # a strip between two columns covers no node
            (lambda: nv.Cell2D(period=10e-6, thickness=4e-6, columns=10,
                               electrodes=(Electrode(0, 0.2e-6, 0.1e-6),)),
             ["electrodes[0]", "covers no node", "1e-07"]),
            (lambda: nv.Cell2D(period=5e-6, thickness=4e-6, electrodes=()),
             ["cell2d.electrodes", "at least one"]),
            (lambda: nv.Cell2D(period=5e-6, thickness=4e-6, columns=2 ** 20, rows=2 ** 11,
                               electrodes=(Electrode(0, 0.0, 5e-6),)),
             ["3 Nx R", "2^31"]),
        ]
        for make, words in cases:
            with self.subTest(words=words):
                with self.assertRaises(ValueError) as caught:
                    make()
                for word in words:
                    self.assertIn(word, str(caught.exception))

    def test_constructors_lay_out_the_pattern(self):
        ffs = nv.Cell2D.ffs(width=3e-6, gap=4.5e-6, thickness=4e-6, columns=30, rows=11)
        self.assertAlmostEqual(ffs.period, 7.5e-6, delta=1e-20)
        self.assertEqual([e.role for e in ffs.electrodes], ["common", "pixel"])
        self.assertEqual([e.interface for e in ffs.electrodes], [0, 1])  # under, over insulator
        self.assertEqual(ffs.stack_rows, 11 + 2)
        z = ffs.z_stack()
        self.assertEqual(z.size, ffs.stack_rows)
        self.assertEqual(z[2], 0.0)  # the liquid crystal's bottom plate
        self.assertAlmostEqual(z[0], -0.3e-6, delta=1e-18)
        self.assertTrue(np.all(np.diff(z) > 0))
        ips = nv.Cell2D.ips(width=4e-6, gap=10e-6, columns=56)
        self.assertAlmostEqual(ips.period, 28e-6, delta=1e-19)
        self.assertEqual({e.interface for e in ips.electrodes}, {0})
        self.assertEqual(list(ips.potentials(5.0)), [5.0, 0.0])

    def test_equilibrium_refuses_options_of_the_1d_cell(self):
        cell = nv.Cell2D.ffs(columns=12, rows=5)
        with self.assertRaises(ValueError) as caught:
            nv.equilibrium(MATERIAL, cell, 2.0, method="relaxation")
        self.assertIn("method", str(caught.exception))
        with self.assertRaises(ValueError) as caught:
            nv.dynamics(MATERIAL, cell, nv.Drive(times=[0.0, 1e-3], voltages=[0.0, 3.0],
                                                 flow=True))
        self.assertIn("drive.flow", str(caught.exception))


HALF_PI, PRETILT = math.pi / 2, math.radians(2.0)


class AgainstTheOneDimensionalCell(unittest.TestCase):
    def test_x_invariant_cells_converge_to_the_1d_equilibrium_in_every_column(self):
        """Full-plane electrodes: every column is the 1D cell (planar, weakly
        anchored planar, twisted, vertically aligned). Both engines are second
        order in the node spacing inside the cell (the weak-anchoring surface
        row of the 1D cell is a half control volume, so less there), so their
        difference must shrink at least 2.5-fold when the spacing halves; at 21
        nodes it is a few hundredths of a radian at most."""
        W = 1e-4  # J/m^2: the surface tilt moves 6 degrees at 1.5 V, off the 1D row's switch
        planar = Anchoring(HALF_PI - PRETILT, 0.0)
        cases = [
            ("planar", MATERIAL, lambda n: nv.Cell.planar(4e-6, nodes=n), planar, planar, 2.0),
            ("weak planar", MATERIAL,
             lambda n: nv.Cell.planar(4e-6, nodes=n, anchoring=(W, W)),
             Anchoring(HALF_PI - PRETILT, 0.0, W, W), Anchoring(HALF_PI - PRETILT, 0.0, W, W),
             1.5),
            ("twisted", MATERIAL, lambda n: nv.Cell.twisted(4e-6, nodes=n), planar,
             Anchoring(HALF_PI - PRETILT, HALF_PI), 2.5),
            ("vertical", nv.preset("negative"), lambda n: nv.Cell.homeotropic(4e-6, nodes=n),
             Anchoring(PRETILT, 0.0), Anchoring(PRETILT, 0.0), 4.0),
        ]
        for name, material, cell, bottom, top, voltage in cases:
            with self.subTest(name):
                differences = []
                for nodes in (21, 41):
                    one = nv.equilibrium(material, cell(nodes), voltage)
                    two = nv.equilibrium(material, nv.Cell2D.uniform(
                        4e-6, rows=nodes, bottom=bottom, top=top), voltage)
                    self.assertTrue(one.converged and two.converged)
                    self.assertEqual(two.tilt.shape, (4, nodes))
                    # x-invariant to rounding: the columns agree among themselves
                    self.assertLess(np.ptp(two.tilt, axis=0).max(), 1e-12)
                    self.assertLess(np.ptp(two.twist, axis=0).max(), 1e-12)
                    differences.append(max(np.abs(two.tilt - one.tilt).max(),
                                           np.abs(two.twist - one.twist).max()))
                    # the field has deformed the cell: the mid-plane is far from the plates'
                    self.assertGreater(abs(one.tilt[nodes // 2] - one.tilt[0]), 0.5)
                self.assertLess(differences[0], 0.03)
                self.assertLess(differences[1], differences[0] / 2.5)


    def test_x_invariant_switching_follows_the_1d_cell(self):
        """3 V on for 30 ms, then off for 120 ms (six splay times): the 10-90 %
        times of the mid-plane tilt. The 1D field equations space their N
        nodes by r = d/N and scale their time term by r^2, so the 1D cell on
        the 2D cell's rows (spacing d/(N - 1)) has the thickness d N/(N - 1);
        against a 1D cell of thickness d every 1D time is shorter by
        ((N - 1)/N)^2 (10 % at 21 nodes). Matched so, both engines are
        second order in the spacing: the gaps (6e-3 on and 3e-3 off at 21
        nodes, measured) fall fourfold to 41 nodes, asserted threefold, and
        stay below the relative truncation (h/xi)^2/12 at the coherence
        length xi = d/(pi V/V_th) (0.03 at 21 nodes). The 2D steps (1e-5 rad)
        and the 1D ones (rtol 1e-7) move the times by under 1e-4."""
        times = np.linspace(0.0, 0.15, 601)
        volts = np.where((times > 0.0) & (times <= 0.03 + 1e-12), 3.0, 0.0)
        drive = nv.Drive(times=times, voltages=volts)
        v_th = math.pi * math.sqrt(MATERIAL.k11 / (8.854187817e-12 * MATERIAL.eps_delta))
        gaps = []
        for nodes in (21, 41):
            one = nv.dynamics(MATERIAL, nv.Cell.planar(4e-6 * nodes / (nodes - 1), nodes=nodes),
                              drive, solver=nv.Solver(rtol=1e-7), integrator="adaptive")
            two = nv.dynamics(MATERIAL, nv.Cell2D.uniform(4e-6, rows=nodes), drive,
                              solver=nv.Solver(rtol=1e-5))
            self.assertEqual(two.status, "done")
            self.assertLess(np.ptp(two.tilt, axis=1).max(), 1e-12)  # columns alike
            r1 = nv.response_times(times, one.tilt[:, nodes // 2], volts)
            r2 = nv.response_times(times, two.tilt[:, 0, nodes // 2], volts)
            gap = [abs(r2[k].duration / r1[k].duration - 1.0) for k in ("on", "off")]
            self.assertLess(max(gap), (math.pi * 3.0 / v_th / (nodes - 1)) ** 2 / 12)
            gaps.append(gap)
        self.assertGreater(gaps[0][0] / gaps[1][0], 3.0)
        self.assertGreater(gaps[0][1] / gaps[1][1], 3.0)


class MirrorSymmetry(unittest.TestCase):
    def test_symmetric_ffs_cell_gives_a_mirror_symmetric_director(self):
        """Rubbing along the strips (y) and a strip centred at x = 0 on a grid
        symmetric about it: x -> -x maps the cell onto itself, so
        n(-x) = (-nx, ny, nz)(x). Newton's tolerance (1e-10 rad) bounds the
        asymmetry."""
        cell = nv.Cell2D.ffs(rubbing=math.pi / 2, columns=30, rows=11)
        state = nv.equilibrium(MATERIAL, cell, 4.0, solver=nv.Solver(tolerance=1e-10))
        n = state.director
        mirror = n[:, (-np.arange(cell.columns)) % cell.columns]
        self.assertLess(np.abs(mirror[..., 0] + n[..., 0]).max(), 1e-8)
        self.assertLess(np.abs(mirror[..., 1:] - n[..., 1:]).max(), 1e-8)
        # and the field did turn it: the in-plane turn at the strip edges is large
        self.assertGreater(np.abs(n[cell.rows // 2, :, 0]).max(), 0.3)
        self.assertLess(np.abs(np.linalg.norm(n, axis=-1) - 1.0).max(), 1e-14)


if __name__ == "__main__":
    unittest.main()
