"""The figures: no legend or label drawn over a curve, the untwisted cell's
second panel shows something that varies, the transmission is in the legend,
each switch gets a zoomed panel in which it is resolved, and titles carry no
solver words."""

import math
import os
import unittest
import warnings

import numpy as np

from _support import norvane as nv

os.environ.setdefault("MPLBACKEND", "Agg")

MATERIAL = nv.preset("5CB")


def fixture(cell, optics):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", nv.ConvergenceWarning)
        curve = nv.voltage_transmission(MATERIAL, cell, np.linspace(0.0, 4.0, 9), optics=optics,
                                        method="continuation")
        run = nv.dynamics(MATERIAL, cell, nv.Drive.switching(5.0, 0.1, 0.2, 1e-3))
    t = nv.transmission(run, optics)
    return curve, run, t, nv.response_times(run.t, t, run.voltages)


class Figures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cases = {
            "planar": (nv.Cell.planar(5e-6, nodes=21),
                       nv.Optics(polariser=0.25 * math.pi, analyser=0.75 * math.pi)),
            "twisted": (nv.Cell.twisted(5e-6, nodes=21), nv.Optics()),
        }
        cls.data = {k: fixture(*v) for k, v in cls.cases.items()}

    def overview(self, name):
        curve, run, t, response = self.data[name]
        cell = self.cases[name][0]
        fig = nv.plot.overview(curve, run, t, response=response,
                               threshold=nv.threshold(MATERIAL, cell), title=name)
        self.addCleanup(__import__("matplotlib.pyplot").pyplot.close, fig)
        fig.canvas.draw()
        return fig

    def curve_points(self, fig):
        """Display coordinates of every point of every drawn curve."""
        out = []
        for ax in fig.axes:
            if not ax.get_visible():
                continue
            for line in ax.get_lines():
                xy = np.column_stack(line.get_data()).astype(float)
                if xy.size == 0 or line.get_linestyle() in (":",):
                    continue  # the dotted markers of the 10/90 % times and V_th
                shown = ax.transData.transform(xy)
                box = ax.bbox
                inside = ((shown[:, 0] >= box.x0) & (shown[:, 0] <= box.x1)
                          & (shown[:, 1] >= box.y0) & (shown[:, 1] <= box.y1))
                out.append(shown[inside])
        return np.concatenate(out)

    def test_no_legend_or_threshold_label_covers_a_curve(self):
        for name in self.cases:
            with self.subTest(name):
                fig = self.overview(name)
                renderer = fig.canvas.get_renderer()
                points = self.curve_points(fig)
                boxes = [ax.get_legend().get_window_extent(renderer) for ax in fig.axes
                         if ax.get_legend() is not None]
                for ax in fig.axes:
                    boxes += [t.get_window_extent(renderer) for t in ax.texts]
                    for child in ax.child_axes + [c for c in ax.get_children()
                                                  if type(c).__name__ == "SecondaryAxis"]:
                        boxes += [label.get_window_extent(renderer)
                                  for label in child.get_xticklabels() if label.get_text()]
                self.assertTrue(any(b.width > 0 for b in boxes))
                for box in boxes:
                    covered = ((points[:, 0] > box.x0) & (points[:, 0] < box.x1)
                               & (points[:, 1] > box.y0) & (points[:, 1] < box.y1))
                    self.assertEqual(int(covered.sum()), 0, f"{box} covers curve points")

    def test_panels_say_something_for_every_cell(self):
        for name in self.cases:
            with self.subTest(name):
                fig = self.overview(name)
                titles = [ax.get_title() for ax in fig.axes]
                for word in ("continuation", "relaxation", "direct", "auto"):
                    self.assertFalse(any(word in t for t in titles), titles)
                # The second profile panel varies across the cell: the twist of a
                # twisted cell, the potential of an untwisted one.
                second = next(ax for ax in fig.axes if "twist" in ax.get_title().lower())
                spans = [np.ptp(line.get_ydata()) for line in second.get_lines()]
                self.assertGreater(max(spans), 1.0)
                time = next(ax for ax in fig.axes if ax.get_title() == "Switching transient")
                labels = [t.get_text() for t in time.get_legend().get_texts()]
                self.assertIn("transmission", labels)

    def test_each_switch_is_resolved_in_its_own_panel(self):
        curve, run, t, response = self.data["twisted"]
        fig = self.overview("twisted")
        for kind, tr in response.items():
            zoom = next(ax for ax in fig.axes if ax.get_title().startswith(f"Switch-{kind}"))
            lo, hi = (x * 1e-3 for x in zoom.get_xlim())
            self.assertLess(lo, tr.t10)
            self.assertGreater(hi, tr.t90)
            # Narrow enough that the transition fills a good part of it.
            self.assertGreater(tr.t90 - tr.t10, 0.2 * (hi - lo))
        self.assertLess(response["on"].duration, 0.02 * float(run.t[-1]))


if __name__ == "__main__":
    unittest.main()
