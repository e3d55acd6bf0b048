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


class AgainstTheOneDimensionalCell(unittest.TestCase):
    def test_x_invariant_cell_converges_to_the_1d_equilibrium_in_every_column(self):
        """Full-plane electrodes: every column is the 1D cell. Both engines are
        second order in the node spacing, so their difference must shrink about
        fourfold when the spacing halves; at 21 nodes it is a few mrad."""
        differences = []
        for nodes in (21, 41):
            one = nv.equilibrium(MATERIAL, nv.Cell.planar(4e-6, nodes=nodes), 2.0)
            two = nv.equilibrium(MATERIAL, nv.Cell2D.uniform(4e-6, rows=nodes), 2.0)
            self.assertTrue(two.converged)
            self.assertEqual(two.tilt.shape, (4, nodes))
            # x-invariant to rounding: the columns agree among themselves
            self.assertLess(np.ptp(two.tilt, axis=0).max(), 1e-12)
            self.assertLess(np.abs(two.twist).max(), 1e-12)
            differences.append(np.abs(two.tilt - one.tilt).max())
            # the mid-plane has left the plates' 88 degrees well above threshold
            self.assertLess(two.tilt[0, nodes // 2], math.radians(30))
        self.assertLess(differences[0], 0.01)
        self.assertLess(differences[1], differences[0] / 3.0)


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
