"""Figures a person reads: the polar maps keep their labels off the data and
say what the radius is, contour labels stand out from the fill under them,
the grey levels asked for are the grey levels drawn (or a warning says why
not), and the command line's measurement figures carry the measured figure
in their title."""

import contextlib
import io
import math
import os
import tempfile
import types
import unittest
import warnings
from unittest import mock

import numpy as np
from matplotlib import colors
from matplotlib.figure import Figure

from _support import norvane as nv
from norvane.optics import viewing


def small_maps():
    """Maps of three levels of a planar cell at 0, 1.5 and 4 V, 15 degree steps."""
    material = nv.preset("5CB")
    cell = nv.Cell.planar(3e-6, nodes=11)
    states = [nv.equilibrium(material, cell, v) for v in (0.0, 1.5, 4.0)]
    polar, azimuth = viewing.directions(math.radians(75.0), math.radians(15.0))
    optics = nv.Optics(polariser=math.radians(45.0), analyser=math.radians(135.0))
    return viewing.viewing_maps(states, material, optics, polar=polar, azimuth=azimuth,
                                voltages=np.array([0.0, 1.5, 4.0]))


class PolarMaps(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.maps = small_maps()

    def test_radius_reads_on_a_scale_under_the_disc(self):
        for plot in (viewing.plot_contrast, viewing.plot_inversion, viewing.plot_colour_shift):
            with self.subTest(plot.__name__):
                fig = plot(self.maps)
                fig.canvas.draw()
                disc = next(a for a in fig.axes if a.name == "polar")
                # No radial label on the map itself.
                self.assertEqual([t.get_text() for t in disc.get_yticklabels()
                                  if t.get_visible() and t.get_text()], [])
                scale = next(a for a in fig.axes if "polar angle" in a.get_xlabel())
                self.assertIn("air", scale.get_xlabel())
                box, bar = disc.get_position(), scale.get_position()
                # From the disc's centre to its rim at azimuth 0, below it.
                self.assertAlmostEqual(bar.x0, box.x0 + 0.5 * box.width, places=6)
                self.assertAlmostEqual(bar.x1, box.x1, places=6)
                self.assertLess(bar.y0, box.y0)
                self.assertEqual(scale.get_xlim(), (0.0, disc.get_rmax()))
                named = [t.get_text() for t in scale.get_xticklabels() if t.get_text()]
                self.assertEqual(named[0], "0°")
                self.assertGreaterEqual(len(named), 3)
                # Every tick label of the figure lies inside the figure.
                renderer = fig.canvas.get_renderer()
                whole = fig.bbox
                for text in scale.get_xticklabels() + [scale.xaxis.label, fig._suptitle]:
                    extent = text.get_window_extent(renderer)
                    self.assertTrue(whole.x0 <= extent.x0 and extent.x1 <= whole.x1 + 1
                                    and whole.y0 <= extent.y0 and extent.y1 <= whole.y1 + 1,
                                    text.get_text())

    def test_contour_labels_stand_out_from_the_fill(self):
        # Dark fill gets white ink, light fill black, on both colour maps
        # the plots use; every label carries a halo of the other colour.
        import matplotlib.pyplot as plt
        for name in ("magma", "viridis"):
            cmap = plt.get_cmap(name)
            norm = colors.Normalize(0.0, 1.0)
            self.assertEqual(viewing._ink([0.02, 0.98], cmap, norm), ["white", "black"])
        fig = viewing.plot_colour_shift(self.maps, level=2)
        disc = next(a for a in fig.axes if a.name == "polar")
        labels = [t for t in disc.texts if t.get_text()]
        self.assertTrue(labels)
        for text in labels:
            ink = colors.to_rgb(text.get_color())
            halo = colors.to_rgb(text.get_path_effects()[0]._gc["foreground"])
            self.assertIn(ink, ((0.0, 0.0, 0.0), (1.0, 1.0, 1.0)))
            self.assertNotEqual(ink, halo)
        plt.close("all")

    def test_titles_name_the_level(self):
        fig = viewing.plot_colour_shift(self.maps)
        self.assertIn(f"white level ({self.maps.voltages[self.maps.white]:.2f} V)",
                      fig._suptitle.get_text())
        fig = viewing.plot_inversion(self.maps)
        self.assertIn("of 3 levels", fig._suptitle.get_text())


class GreyLevels(unittest.TestCase):
    @staticmethod
    def curve(transmission):
        t = np.asarray(transmission, dtype=float)
        return types.SimpleNamespace(transmission=t, voltages=np.linspace(0.0, 5.0, t.size))

    def test_the_levels_asked_for_are_given(self):
        # A normally white curve that drops within a few of its states: equal
        # transmission steps fall nearest to the same state several times.
        steep = [1.0, 1.0, 0.98, 0.9, 0.6, 0.15, 0.05, 0.02, 0.01, 0.0, 0.0, 0.0]
        cases = ((steep, 8), (steep, 12), (np.linspace(1, 0, 51), 8), (steep[::-1], 5))
        for transmission, count in cases:
            with self.subTest(count=count, size=len(transmission)):
                with warnings.catch_warnings():
                    warnings.simplefilter("error")
                    picks = viewing.grey_levels(self.curve(transmission), count)
                self.assertEqual(len(picks), count)
                self.assertEqual(picks, sorted(set(picks)))
                self.assertEqual((picks[0], picks[-1]), (0, len(transmission) - 1))

    def test_equal_steps_where_the_curve_resolves_them(self):
        values = np.linspace(1.0, 0.0, 51)
        picks = viewing.grey_levels(self.curve(values), 6)
        np.testing.assert_allclose(values[picks], np.linspace(1.0, 0.0, 6), atol=1e-12)

    def test_fewer_states_than_levels_warns_and_says_how_to_get_them(self):
        with self.assertWarns(UserWarning) as caught:
            picks = viewing.grey_levels(self.curve([1.0, 0.5, 0.2, 0.0]), 8)
        self.assertEqual(picks, [0, 1, 2, 3])
        text = str(caught.warning)
        self.assertIn("8 asked", text)
        self.assertIn("4 voltages", text)
        self.assertIn("0.714 V", text)  # 5 V over 7 steps


class MeasurementFigures(unittest.TestCase):
    CELL = """
title = "test cell"
[material]
preset = "5CB"
[cell]
thickness = 5e-6
nodes = 11
easy_tilt_deg = [2.0, 2.0]
[[cell.ions]]
density = 3.0
mobility = 1e-10
diffusion = 2.585e-12
charge = 1
[[cell.ions]]
density = 3.0
mobility = 1e-10
diffusion = 2.585e-12
charge = -1
[measurement]
frames = 2
stress = 0.05
record = 0.2
"""

    def test_titles_carry_the_measured_figure(self):
        from norvane import ions_command
        titles = {}

        def keep(fig, *args, **kwargs):
            titles[os.path.basename(str(args[0]))] = " ".join(
                [fig._suptitle.get_text() if fig._suptitle else ""]
                + [a.get_title() for a in fig.axes])

        with tempfile.TemporaryDirectory() as folder, \
                mock.patch.object(Figure, "savefig", autospec=True, side_effect=keep), \
                warnings.catch_warnings():
            warnings.simplefilter("ignore", nv.ConvergenceWarning)
            path = os.path.join(folder, "cell.toml")
            with open(path, "w") as handle:
                handle.write(self.CELL)
            results = {}
            for kind in ("vhr", "rdc"):
                with contextlib.redirect_stdout(io.StringIO()):
                    results[kind] = ions_command.command(kind, path,
                                                         os.path.join(folder, kind))
        vhr, rdc = results["vhr"], results["rdc"]
        self.assertIn("test cell", titles["vhr.png"])
        self.assertIn(f"VHR ({vhr.definition}) of the last frame: {100 * vhr.last:.2f} %",
                      titles["vhr.png"])
        self.assertIn(f"peak {rdc.peak * 1e3:.4g} mV", titles["rdc.png"])


if __name__ == "__main__":
    unittest.main()
