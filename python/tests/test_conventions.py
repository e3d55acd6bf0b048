"""The pretilt's reference differs between cell kinds: a planar or twisted
cell's pretilt is measured from the plates, a homeotropic cell's from the
cell normal. Each constructor takes its own half of the quarter turn (up to
45 degrees): past it the easy axis is nearer the other reference, and the
value is refused with what it means and how to write what was meant (never
reinterpreted). The same holds for a fitted pretilt."""

import math
import re
import unittest

import numpy as np

from _support import norvane as nv
from norvane import fit as nf

D = 5e-6
KINDS = {"planar": nv.Cell.planar, "twisted": nv.Cell.twisted,
         "homeotropic": nv.Cell.homeotropic}


def from_normal(kind, pretilt):
    """The easy tilt from the normal that a kind's pretilt stands for."""
    return pretilt if kind == "homeotropic" else 0.5 * math.pi - pretilt


class Pretilt(unittest.TestCase):
    def test_each_kind_keeps_its_reference_up_to_45_degrees(self):
        for kind, make in KINDS.items():
            for degrees in (0.0, 2.0, 30.0, 45.0):
                with self.subTest(kind=kind, degrees=degrees):
                    cell = make(D, pretilt=math.radians(degrees))
                    self.assertAlmostEqual(cell.easy_tilt[0],
                                           from_normal(kind, math.radians(degrees)), delta=1e-15)
                    self.assertEqual(cell.easy_tilt[0], cell.easy_tilt[1])
        # A VA cell 2 degrees off the normal is homeotropic to the rest of the package.
        self.assertFalse(nv.Cell.homeotropic(D, pretilt=math.radians(2.0)).planar_alignment)
        self.assertTrue(nv.Cell.planar(D, pretilt=math.radians(2.0)).planar_alignment)

    def test_past_45_degrees_the_message_says_what_it_means_and_what_to_write(self):
        # (kind, degrees, words the message must hold, the constructor it offers)
        cases = [
            ("homeotropic", 88.0, ["from the cell normal", "2° from the plates",
                                   "88° from the plates", "pretilt=math.radians(2)"],
             "homeotropic"),
            ("homeotropic", 60.0, ["from the cell normal", "30° from the plates",
                                   "Cell.planar"], None),
            ("planar", 60.0, ["out of the plates", "30° from the normal",
                              "Cell.homeotropic(pretilt=math.radians(30))"], "homeotropic"),
            ("twisted", 80.0, ["a twisted cell's pretilt is measured from the plates",
                               "Cell.homeotropic(pretilt=math.radians(10))"], "homeotropic"),
        ]
        for kind, degrees, words, offered in cases:
            with self.subTest(kind=kind, degrees=degrees):
                with self.assertRaises(ValueError) as raised:
                    KINDS[kind](D, pretilt=math.radians(degrees))
                text = str(raised.exception)
                for word in ["pretilt", f"({degrees:g}°)", *words]:
                    self.assertIn(word, text)
                if offered is None:
                    continue
                # What the message offers builds the cell the refused value
                # describes, for a planar value; for the homeotropic 88, the VA
                # cell an engineer quoting "88 degrees" means (2 from the normal).
                offer = re.findall(r"pretilt=math\.radians\(([0-9.]+)\)", text)[-1]
                cell = KINDS[offered](D, pretilt=math.radians(float(offer)))
                meant = (math.radians(2.0) if kind == "homeotropic"
                         else from_normal(kind, math.radians(degrees)))
                self.assertAlmostEqual(cell.easy_tilt[0], meant, delta=1e-12)

    def test_degrees_are_refused_and_a_homeotropic_88_is_explained(self):
        with self.assertRaises(ValueError) as raised:
            nv.Cell.homeotropic(D, pretilt=88.0)
        self.assertIn("radians; use math.radians()", str(raised.exception))
        self.assertIn("pretilt=math.radians(2)", str(raised.exception))
        with self.assertRaises(ValueError) as raised:
            nv.Cell.planar(D, pretilt=88.0)
        self.assertNotIn("homeotropic", str(raised.exception))

    def test_any_tilt_from_the_normal_remains_possible_through_the_cell(self):
        cell = nv.Cell(D, easy_tilt=(math.radians(60.0),) * 2)
        self.assertAlmostEqual(math.degrees(cell.easy_tilt[0]), 60.0, delta=1e-12)


class CellFile(unittest.TestCase):
    def test_a_pretilt_key_learns_the_file_has_one_reference(self):
        from norvane import study
        for key in ("pretilt_deg", "pretilt"):
            with self.subTest(key=key):
                with self.assertRaises(ValueError) as raised:
                    study.build({"material": {"preset": "negative"},
                                 "cell": {"thickness": D, key: 88.0}})
                text = str(raised.exception)
                for words in (key, "easy_tilt_deg, measured from the cell normal",
                              "easy_tilt_deg = [88, 88]", "easy_tilt_deg = [2, 2]"):
                    self.assertIn(words, text)
        # As the message says: [2, 2] is the VA cell, [88, 88] the planar one.
        for tilt, planar in ((2.0, False), (88.0, True)):
            cell = study.build({"material": {"preset": "5CB"},
                                "cell": {"thickness": D, "easy_tilt_deg": [tilt, tilt]}})[1]
            self.assertEqual(cell.planar_alignment, planar)
            self.assertAlmostEqual(math.degrees(cell.easy_tilt[0]), tilt, delta=1e-12)


class FittedPretilt(unittest.TestCase):
    def test_bounds_stay_within_45_degrees_of_the_kind_reference(self):
        measured = nf.CVData(np.linspace(0.5, 2.0, 5), np.full(5, 1e-5))
        for kind in ("planar", "homeotropic"):
            with self.subTest(kind=kind):
                cell = KINDS[kind](D, pretilt=math.radians(2.0), nodes=11)
                material = nv.preset("5CB" if kind == "planar" else "negative")
                with self.assertRaises(ValueError) as raised:
                    nf.fit(material, cell, [measured], ["pretilt"],
                           bounds={"pretilt": (0.01, math.radians(60.0))})
                reference = "plates" if kind == "planar" else "cell normal"
                self.assertIn(f"45° (pi/4) of the {reference}", str(raised.exception))

    def test_a_fit_recovers_the_pretilt_on_the_kind_reference(self):
        # Capacitances of a 3-degree pretilt, fitted from 2 degrees: the fit
        # reads and writes the pretilt as the constructor does, in both kinds.
        voltages = np.linspace(0.5, 4.0, 8)
        for kind, preset in (("planar", "5CB"), ("homeotropic", "negative")):
            with self.subTest(kind=kind):
                material = nv.preset(preset)
                true = KINDS[kind](D, pretilt=math.radians(3.0), nodes=11)
                c = nv.cv_curve(material, true, voltages).capacitance
                result = nf.fit(material, KINDS[kind](D, pretilt=math.radians(2.0), nodes=11),
                                [nf.CVData(voltages, c, noise=1e-3 * c.max())], ["pretilt"],
                                warn=False)
                self.assertAlmostEqual(math.degrees(result.values["pretilt"]), 3.0, delta=1e-4)
                np.testing.assert_allclose(result.cell.easy_tilt, true.easy_tilt, atol=1e-6)
                reference = "plates" if kind == "planar" else "cell normal"
                self.assertIn(f"deg from the {reference}", result.summary())


if __name__ == "__main__":
    unittest.main()
