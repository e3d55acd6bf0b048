"""Viewing-angle maps: the symmetry a cell's geometry imposes, agreement with the
spectrum along the normal, inversion and colour shift, and the viewing command."""

import math
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

from _support import norvane as nv, subprocess_env
from norvane.optics import viewing

RUBBING = math.radians(30.0)
STEP = math.radians(10.0)


def planar_state(twisted=False):
    """A 3 um planar cell rubbed at 30 degrees with 5 degrees pretilt, at 0 V
    (twisted: a 90-degree twist from the same rubbing)."""
    cell = nv.Cell(thickness=3e-6, nodes=11, easy_tilt=(math.radians(85.0),) * 2,
                   wall_twist=(RUBBING, RUBBING + (0.5 * math.pi if twisted else 0.0)))
    return nv.equilibrium(nv.preset("5CB"), cell, 0.0)


def mirrored(values, azimuth):
    """values(theta, 2 psi_r - psi) on the azimuth grid, psi_r the rubbing azimuth."""
    source = np.mod(2.0 * RUBBING - azimuth, 2.0 * math.pi)
    index = np.rint(source / STEP).astype(int) % (azimuth.size - 1)
    return values[..., index]


class MapSymmetry(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.polar, cls.azimuth = viewing.directions(math.radians(70.0), STEP)
        cls.states = {False: planar_state(False), True: planar_state(True)}

    def maps(self, state, polariser, analyser, method):
        optics = nv.Optics(polariser=polariser, analyser=analyser, method=method)
        return viewing.viewing_maps([state], optics=optics, polar=self.polar,
                                    azimuth=self.azimuth)

    def test_an_untwisted_cell_is_symmetric_about_its_rubbing_plane(self):
        # The director stays in the rubbing plane: mirroring the view about it
        # maps the cell onto itself, and polarisers along and across the plane
        # onto themselves. Polarisers at +-45 degrees are swapped by the mirror.
        across = RUBBING + 0.5 * math.pi
        for method in ("jones", "berreman"):
            with self.subTest(method):
                m = self.maps(self.states[False], RUBBING, across, method)
                lum = m.luminance[0]
                self.assertGreater(lum.max(), 1e-3)
                np.testing.assert_allclose(lum, mirrored(lum, self.azimuth), rtol=1e-9,
                                           atol=1e-14)
                plus = self.maps(self.states[False], RUBBING + 0.25 * math.pi,
                                 RUBBING + 0.75 * math.pi, method).luminance[0]
                minus = self.maps(self.states[False], RUBBING + 0.75 * math.pi,
                                  RUBBING + 0.25 * math.pi, method).luminance[0]
                np.testing.assert_allclose(plus, mirrored(minus, self.azimuth), rtol=1e-9,
                                           atol=1e-14)
                # The pretilt breaks the symmetry psi -> psi + pi.
                turned = np.roll(plus, (self.azimuth.size - 1) // 2, axis=-1)
                self.assertGreater(np.abs(plus - turned).max(), 1e-3)

    def test_a_twisted_cell_is_not(self):
        m = self.maps(self.states[True], RUBBING, RUBBING + 0.5 * math.pi, "jones")
        lum = m.luminance[0]
        self.assertGreater(np.abs(lum - mirrored(lum, self.azimuth)).max(), 1e-2)


class MapValues(unittest.TestCase):
    def test_along_the_normal_the_map_is_the_spectrum_of_the_state(self):
        state = planar_state(False)
        optics = nv.Optics(dispersion=True)
        maps = viewing.viewing_maps([state], optics=optics, polar=np.array([0.0, 0.3]),
                                    azimuth=np.array([0.0, 1.0]))
        spectrum = nv.optics.spectrum(state, optics, wavelengths=nv.optics.visible_wavelengths(31))
        np.testing.assert_allclose(maps.xyz[0, 0, 0], spectrum.xyz, rtol=1e-10)
        np.testing.assert_allclose(maps.xyz[0, 0, 1], spectrum.xyz, rtol=1e-10)
        self.assertGreater(np.abs(maps.xyz[0, 1] - maps.xyz[0, 0]).max(), 0.1)

    def test_inversion_and_colour_shift_are_measured_against_the_normal(self):
        # Three levels and three directions; the normal first.
        lum = np.array([[[0.9, 0.9, 0.9]], [[0.5, 0.6, 0.3]], [[0.1, 0.7, 0.35]]])
        for order in (1, -1):  # normally white, and the same levels normally black
            with self.subTest(order=order):
                l = lum[::order]
                xyz = np.stack([l * 95.047, l * 100.0, l * 108.883], axis=-1)
                xyz[..., 2] *= np.array([1.0, 1.0, 0.8])  # the last direction turns yellow
                m = viewing.ViewingMaps(polar=np.zeros(1), azimuth=np.zeros(3),
                                        voltages=np.arange(3.0), luminance=l, xyz=xyz,
                                        white=0 if order == 1 else 2,
                                        black=2 if order == 1 else 0)
                inv = m.inversion[:, 0, :]
                want = np.array([[False, False, False], [False, True, True]])
                np.testing.assert_array_equal(inv, want[::order])
                np.testing.assert_allclose(m.contrast[0], [9.0, 9.0 / 7.0, 9.0 / 3.5])
                shift = m.colour_shift[:, 0, :]
                self.assertTrue(np.all(shift[:, 0] == 0.0))
                self.assertTrue(np.all(shift[:, 2] > 1.0))


class ViewingCommand(unittest.TestCase):
    TOML = """title = "small TN"
[material]
preset = "5CB"
[cell]
thickness = 5e-6
nodes = 11
easy_tilt_deg = [88.0, 88.0]
wall_twist_deg = [0.0, 90.0]
[curve]
start = 0.0
stop = 4.0
step = 0.5
"""

    def run_cli(self, *args):
        return subprocess.run([sys.executable, "-m", "norvane", "viewing", *args],
                              capture_output=True, text=True, env=subprocess_env(), timeout=300)

    def test_maps_written_as_csv_and_png(self):
        with tempfile.TemporaryDirectory() as folder:
            cell = os.path.join(folder, "tn.toml")
            with open(cell, "w") as handle:
                handle.write(self.TOML)
            out = os.path.join(folder, "maps")
            done = self.run_cli(cell, "--output", out, "--step", "15", "--levels", "3")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn("contrast ratio along the normal", done.stdout)
            for name in ("contrast.csv", "levels.csv", "iso_contrast.png", "grey_inversion.png",
                         "colour_shift.png"):
                self.assertGreater(os.path.getsize(os.path.join(out, name)), 100, name)
            rows = np.genfromtxt(os.path.join(out, "contrast.csv"), delimiter=",",
                                 skip_header=1)
            self.assertEqual(rows.shape, (6, 1 + 25))  # 0..75 deg x 0..360 deg
            np.testing.assert_allclose(rows[0, 1:], rows[0, 1])  # the normal has no azimuth
            self.assertGreater(rows[0, 1], 100.0)
            self.assertLess(rows[-1, 1:].min(), rows[0, 1])
            levels = np.genfromtxt(os.path.join(out, "levels.csv"), delimiter=",", names=True)
            self.assertEqual(levels.size, 3 * 6 * 25)
            bright = levels[(levels["polar_deg"] == 0) & (levels["level"] == 0)]["luminance"]
            self.assertGreater(bright.min(), 0.5)

    def test_a_refused_setting_leaves_no_folder_and_names_the_file(self):
        with tempfile.TemporaryDirectory() as folder:
            cell = os.path.join(folder, "tn.toml")
            with open(cell, "w") as handle:
                handle.write(self.TOML)
            out = os.path.join(folder, "maps")
            done = self.run_cli(cell, "--output", out, "--step", "0")
            self.assertEqual(done.returncode, 2)
            self.assertIn(cell, done.stderr)
            self.assertIn("--step", done.stderr)
            self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
