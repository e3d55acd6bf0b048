"""The command line: the demo and the TOML runner write their plots and CSV files."""

import csv
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest

import numpy as np

from _support import PACKAGE_ROOT, norvane as nv, subprocess_env

EXAMPLES = os.path.join(PACKAGE_ROOT, "examples")
REFERENCE = os.path.join(os.path.dirname(PACKAGE_ROOT), "docs", "toml.md")
PLOTS = ("vt_curve.png", "director.png", "field.png", "switching.png", "overview.png")


def run_cli(*args):
    return subprocess.run([sys.executable, "-m", "norvane", *args], env=subprocess_env(),
                          capture_output=True, text=True, timeout=300)


def read_curve(folder):
    with open(os.path.join(folder, "vt_curve.csv"), newline="") as handle:
        rows = list(csv.DictReader(handle))
    return {k: np.array([float(r[k]) for r in rows]) for k in rows[0]}


class CommandLine(unittest.TestCase):
    def check_outputs(self, folder, stdout):
        for name in PLOTS:
            path = os.path.join(folder, name)
            with open(path, "rb") as handle:
                self.assertEqual(handle.read(8), b"\x89PNG\r\n\x1a\n", name)
            image = __import__("matplotlib.image").image.imread(path)
            self.assertGreater(float(np.std(image[..., :3])), 0.05, f"{name} looks blank")
        curve = read_curve(folder)
        self.assertTrue(((curve["transmission"] >= -1e-12)
                         & (curve["transmission"] <= 1 + 1e-12)).all())
        for words in ("threshold voltage", "10 % transmission at", "switching at", "on ",
                      "off "):
            self.assertIn(words, stdout)
        # The saved run is the one in switching.csv.
        run = nv.load(os.path.join(folder, "switching.npz"))
        with open(os.path.join(folder, "switching.csv"), newline="") as handle:
            rows = list(csv.DictReader(handle))
        self.assertEqual(len(run), len(rows))
        np.testing.assert_allclose(run.t, [float(r["time_s"]) for r in rows], rtol=1e-5)
        self.assertIsNotNone(run.optics)
        return curve

    def test_demo_writes_plots_and_the_voltage_transmission_curve(self):
        with tempfile.TemporaryDirectory() as folder:
            done = run_cli("demo", "--output", folder)
            self.assertEqual(done.returncode, 0, done.stderr)
            curve = self.check_outputs(folder, done.stdout)
            # The built-in cell: 90-degree TN of 5CB, 5 µm, crossed polarisers. At
            # 0 V it guides light as Gooch and Tarry's formula says (the 2-degree
            # pretilt lowers the birefringence by well under 1 %), and it goes
            # dark far above its threshold.
            material = nv.preset("5CB")
            u = 2 * material.delta_n * 5e-6 / 550e-9
            crossed = 1 - math.sin(0.5 * math.pi * math.sqrt(1 + u * u)) ** 2 / (1 + u * u)
            self.assertAlmostEqual(curve["transmission"][0], crossed, delta=0.01)
            self.assertLess(curve["transmission"][-1], 0.01)
            self.assertIn(f"{material.twisted_threshold():.3f} V", done.stdout)
            self.assertTrue(os.path.exists(os.path.join(folder, "switching.csv")))

    def test_toml_examples_run(self):
        for name in sorted(os.listdir(EXAMPLES)):
            if not name.endswith(".toml"):
                continue
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                done = run_cli("run", os.path.join(EXAMPLES, name), "--output", folder)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.check_outputs(folder, done.stdout)

    def test_toml_with_an_unknown_key_is_refused_by_name(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "bad.toml")
            with open(path, "w") as handle:
                handle.write('[material]\npreset = "5CB"\n[cell]\nthickness = 5e-6\n'
                             'twist_deg = [0, 90]\n')
            done = run_cli("run", path, "--output", os.path.join(folder, "out"))
            self.assertEqual(done.returncode, 2)
            self.assertIn("twist_deg", done.stderr)
            self.assertIn("wall_twist_deg", done.stderr)


    def test_failures_name_the_file_and_leave_no_folder(self):
        cases = [
            ("not TOML", '[cell\nthickness = 5e-6\n', ["line 1"]),
            ("a negative thickness", '[material]\npreset = "5CB"\n[cell]\nthickness = -5e-6\n',
             ["cell.thickness", "> 0", "-5e-06"]),
            ("an unknown preset", '[material]\npreset = "7CB"\n[cell]\nthickness = 5e-6\n',
             ["5CB", "7CB"]),
        ]
        for description, text, words in cases:
            with self.subTest(description), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "cell.toml")
                with open(path, "w") as handle:
                    handle.write(text)
                output = os.path.join(folder, "out")
                done = run_cli("run", path, "--output", output)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(path, done.stderr)
                for word in words:
                    self.assertIn(word, done.stderr)
                self.assertFalse(os.path.exists(output), "a failed run left its folder")

    def test_toml_with_a_dc_offset_and_ions(self):
        # [switching] dc_offset reaches the run: the saved run carries the
        # offset, and its DC potential is driven while the AC drive is on.
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "offset.toml")
            with open(path, "w") as handle:
                handle.write('[material]\npreset = "5CB"\n'
                             '[cell]\nthickness = 5e-6\nnodes = 21\n'
                             'easy_tilt_deg = [88.0, 88.0]\n'
                             '[[cell.ions]]\ndensity = 1e-2\nmobility = 1e-9\n'
                             'diffusion = 2.5e-11\ncharge = 1.0\n'
                             '[curve]\nstop = 2.0\nstep = 0.5\n'
                             '[switching]\nvoltage = 3.0\non_time = 0.02\noff_time = 0.02\n'
                             'step = 1e-3\ndc_offset = 0.5\n')
            done = run_cli("run", path, "--output", os.path.join(folder, "out"), "--no-plots")
            self.assertEqual(done.returncode, 0, done.stderr)
            run = nv.load(os.path.join(folder, "out", "switching.npz"))
            on = run.voltages != 0.0
            np.testing.assert_array_equal(run.drive.dc_offsets(), np.where(on, 0.5, 0.0))
            self.assertEqual(run.integrator, "adaptive")
            self.assertAlmostEqual(float(run.volt_dc[np.flatnonzero(on)[-1], 0]), 0.5, places=9)
            # ac = false: a DC step of the same voltage, the AC potential left at 0.
            with open(path, "a") as handle:
                handle.write("ac = false\n")
            with open(path) as handle:
                text = handle.read().replace("dc_offset = 0.5\n", "")
            with open(path, "w") as handle:
                handle.write(text)
            done = run_cli("run", path, "--output", os.path.join(folder, "dc"), "--no-plots")
            self.assertEqual(done.returncode, 0, done.stderr)
            dc = nv.load(os.path.join(folder, "dc", "switching.npz"))
            self.assertFalse(dc.ac[1:].any())
            self.assertAlmostEqual(float(dc.volt_dc[np.flatnonzero(on)[-1], 0]), 3.0, places=9)

    def test_version(self):
        done = run_cli("--version")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.split(), ["norvane", nv.__version__])

    def test_reference_documents_every_table_and_key(self):
        # The tables and keys of docs/toml.md are exactly those the runner takes.
        from norvane import study

        with open(REFERENCE, encoding="utf-8") as handle:
            text = handle.read()
        sections = re.split(r"^#+ ", text, flags=re.M)
        documented = {}
        for section in sections:
            heading = re.match(r"`\[{1,2}([a-z_.]+)\]{1,2}`", section)
            if heading:
                rows = re.findall(r"^\| `([a-z_0-9]+)`(?:, `([a-z_0-9]+)`)?", section, flags=re.M)
                documented[heading.group(1)] = {k for row in rows for k in row if k}
        expected = {table: set(keys) - {"ions"} for table, keys in study._KEYS.items()}
        expected["cell.ions"] = set(study._ION_KEYS)
        from norvane import fit_command
        expected["fit"] = fit_command.KEYS  # read by the fit command, left alone by run
        from norvane import ions_command
        expected["measurement"] = ions_command.ALL_KEYS  # read by vhr, rdc and current
        # Keys of chiral, azimuthally anchored and in-plane cells, whose rows
        # for the reference are written but not yet in it.
        awaiting = {"material": {"pitch", "d_over_p"},
                    "cell": {"azimuthal_anchoring", "electrode_gap"},
                    "switching": {"field_x", "field_y"}}
        for table, keys in awaiting.items():
            self.assertTrue(keys <= expected[table], (table, keys))
            expected[table] = expected[table] - (keys - documented.get(table, set()))
        self.assertEqual(documented, expected)


if __name__ == "__main__":
    unittest.main()
