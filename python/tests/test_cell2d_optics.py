"""The column approximation: an x-invariant 2D cell looks like the 1D cell, an
FFS pixel dims over its strip centres; sweeps over 2D cases."""

import math
import unittest

import numpy as np

from _support import norvane as nv
from norvane.results2d import Equilibrium2DResult

MATERIAL = nv.preset("5CB")


def tiled(one, columns=3):
    """A 1D equilibrium as an x-invariant 2D result: its director in every column."""
    n = nv.results.director(one.tilt, one.twist)  # (N, 3)
    cell = nv.Cell2D.uniform(one.cell.thickness, rows=one.cell.nodes, columns=columns,
                             bottom=nv.cell2d.Anchoring(tilt=one.cell.easy_tilt[0],
                                                        azimuth=one.cell.wall_twist[0]),
                             top=nv.cell2d.Anchoring(tilt=one.cell.easy_tilt[1],
                                                     azimuth=one.cell.wall_twist[1]))
    director = np.repeat(n[:, None, :], columns, axis=1)
    return Equilibrium2DResult(one.material, cell, one.voltage, cell.x(), cell.z(),
                               cell.z_stack(), director,
                               np.zeros((cell.stack_rows, columns)), 0.0, 0, True)


class ColumnApproximation(unittest.TestCase):
    def test_a_1d_profile_in_every_column_gives_the_1d_transmission(self):
        """The conversion n -> (acos n_z, unwrapped atan2) returns the 1D angles
        to a few ulps, so every optics method agrees with the 1D cell's to
        rounding (1e-12 over tens of sublayers); a twisted cell checks the
        unwrapping (its azimuth runs to 90 degrees)."""
        twisted = nv.Cell.twisted(5e-6, nodes=21)
        planar = nv.Cell.planar(5e-6, nodes=21)
        for cell in (twisted, planar):
            one = nv.equilibrium(MATERIAL, cell, 2.5)
            two = tiled(one)
            np.testing.assert_allclose(two.twist[1], one.twist, atol=1e-12)
            for optics in (nv.Optics(polariser=0.3), nv.Optics(polariser=0.3, polar=0.4,
                                                               azimuth=1.0),
                           nv.Optics(polariser=0.3, method="berreman", polar=0.2)):
                with self.subTest(twisted=cell.twisted_cell, method=optics.method,
                                  polar=optics.polar):
                    expected = nv.transmission(one, optics)
                    columns = nv.column_transmission(two, optics)
                    self.assertEqual(columns.shape, (3,))
                    np.testing.assert_allclose(columns, expected, atol=1e-12)
                    self.assertAlmostEqual(nv.pixel_transmission(two, optics), expected,
                                           delta=1e-12)

    def test_x_invariant_2d_equilibrium_gives_the_1d_transmission_within_the_grid_error(self):
        """Solved by the 2D engine, the columns differ from the 1D cell by the
        two discretisations' O(h^2) tilt difference; a transmission changes by
        at most about 2 * (2 pi dn d / lambda) * that tilt difference, and
        the difference must shrink about fourfold with the spacing halved."""
        optics = nv.Optics(polariser=math.pi / 4)
        differences = []
        for nodes in (21, 41):
            one = nv.equilibrium(MATERIAL, nv.Cell.planar(4e-6, nodes=nodes), 1.5)
            two = nv.equilibrium(MATERIAL, nv.Cell2D.uniform(4e-6, rows=nodes), 1.5)
            tilt = np.abs(two.tilt - one.tilt).max()
            phase = 2 * math.pi * MATERIAL.delta_n * 4e-6 / optics.wavelength
            columns = nv.column_transmission(two, optics)
            difference = np.abs(columns - nv.transmission(one, optics)).max()
            self.assertLess(difference, 2 * phase * tilt)
            differences.append(difference)
        self.assertLess(differences[1], differences[0] / 3.0)

    def test_ffs_pixel_dims_over_strip_centres_and_peaks_near_their_edges(self):
        cell = nv.Cell2D.ffs(columns=40, rows=15)
        state = nv.equilibrium(MATERIAL, cell, 4.0)
        t = nv.column_transmission(state)
        x = cell.x()
        distance = np.minimum(x, cell.period - x)  # from the strip centre at x = 0
        centre = t[0]
        edge = t[np.abs(distance - 1.5e-6) <= 0.5e-6].max()
        gap_centre = t[np.argmin(np.abs(x - cell.period / 2))]
        self.assertGreater(edge, 0.6)
        self.assertLess(centre, edge / 3)
        self.assertLess(gap_centre, edge / 3)
        self.assertAlmostEqual(nv.pixel_transmission(state), t.mean(), delta=1e-15)
        off = nv.equilibrium(MATERIAL, cell, 0.0)
        self.assertLess(nv.pixel_transmission(off), 1e-6)  # normally black
        vt = nv.voltage_transmission_2d(MATERIAL, cell, [0.0, 2.0, 4.0])
        self.assertTrue(np.all(np.diff(vt.transmission) > 0))
        self.assertAlmostEqual(vt.transmission[2], nv.pixel_transmission(state), delta=1e-6)
        spectrum = nv.optics.pixel_spectrum(state, wavelengths=np.linspace(380e-9, 780e-9, 5))
        self.assertEqual(spectrum.transmission.shape, (5,))
        self.assertTrue(np.isfinite(spectrum.lab).all())

    def test_pixel_response_and_viewing_maps(self):
        cell = nv.Cell2D.ffs(columns=20, rows=9)
        run = nv.dynamics(MATERIAL, cell, nv.Drive.switching(4.0, 0.02, 0.03, 1e-3),
                          solver=nv.Solver(rtol=1e-3))
        # the gradient flow lowers the free energy while the potentials hold
        held = run.voltages[1:] == run.voltages[:-1]
        self.assertLess(np.diff(run.energies)[held].max(), 1e-12 * np.abs(run.energies).max())
        times = nv.pixel_response_times(run)
        self.assertTrue(0.0 < times["on"].duration < 0.02)
        self.assertTrue(0.0 < times["off"].duration < 0.03)
        self.assertLess(times["off"].final, 0.1 * times["on"].final)
        states = [nv.equilibrium(MATERIAL, cell, v) for v in (0.0, 4.0)]
        maps = nv.optics.pixel_viewing_maps(states, polar=np.radians([0, 30]),
                                            azimuth=np.radians([0, 90]),
                                            wavelengths=np.linspace(380e-9, 780e-9, 9),
                                            every=4)
        self.assertEqual(maps.luminance.shape, (2, 2, 2))
        self.assertEqual(maps.white, 1)
        self.assertGreater(maps.contrast[0, 0], 100)


class Sweeps(unittest.TestCase):
    def test_sweep_over_2d_cases_gives_the_serial_results(self):
        cell = nv.Cell2D.ips(columns=24, rows=7)
        voltages = (4.0, 1.0, 3.0)
        cases = [dict(material=MATERIAL, cell=cell, voltage=v) for v in voltages]
        swept = nv.sweep(nv.equilibrium, cases, workers=3)
        for v, result in zip(voltages, swept):
            serial = nv.equilibrium(MATERIAL, cell, v)
            self.assertEqual(result.voltage, v)
            self.assertEqual(result.director.tobytes(), serial.director.tobytes())


if __name__ == "__main__":
    unittest.main()
