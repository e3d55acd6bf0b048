"""The 2D study from its cell file: the command line runs the FFS and IPS
examples, and a bad file is refused with the table, key and value."""

import csv
import os
import subprocess
import sys
import tempfile
import unittest

from _support import PACKAGE_ROOT, subprocess_env

EXAMPLES = os.path.join(PACKAGE_ROOT, "examples", "cells2d")


def cli(*args):
    return subprocess.run([sys.executable, "-m", "norvane", *args], capture_output=True,
                          text=True, env=subprocess_env(), timeout=300)


class Run2D(unittest.TestCase):
    def test_examples_run_and_write_a_rising_curve(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, plots in (("ffs_positive", True), ("ips_positive", False)):
                with self.subTest(example=name):
                    out = os.path.join(folder, name)
                    done = cli("run2d", os.path.join(EXAMPLES, name + ".toml"), "--output", out,
                               *([] if plots else ["--no-plots"]))
                    self.assertEqual(done.returncode, 0, done.stderr)
                    with open(os.path.join(out, "vt.csv")) as handle:
                        rows = list(csv.reader(handle))[1:]
                    t = [float(r[1]) for r in rows]
                    self.assertLess(t[0], 1e-6)      # normally black
                    self.assertGreater(t[-1], 0.5)   # and bright at the top of the curve
                    self.assertEqual(os.path.exists(os.path.join(out, "director_field.png")),
                                     plots)

    def test_bad_file_is_refused_naming_table_key_and_value(self):
        with tempfile.TemporaryDirectory() as folder:
            cases = [('[cell2d]\nkind = "ffs"\nwidth = "3um"\n', ["[cell2d] width", "(m)",
                                                                  "'3um'"]),
                     ('[cell2d]\nkind = "ffs"\ncolumns = 100000\nrows = 100000\n',
                      ["columns x rows", "10000000000"]),
                     ('[cell2d]\nkind = "ffs"\nwidth = -3e-6\n', ["width", "-3e-06"]),
                     ('[cell2d]\nkind = "tn"\n', ["[cell2d] kind", "'ffs'"]),
                     ('[pixel]\n', ["unknown table", "pixel"])]
            for text, words in cases:
                with self.subTest(words=words):
                    path = os.path.join(folder, "bad.toml")
                    with open(path, "w") as handle:
                        handle.write(text)
                    done = cli("run2d", path, "--output", os.path.join(folder, "out"),
                               "--no-plots")
                    self.assertEqual(done.returncode, 2, done.stderr)
                    for word in words:
                        self.assertIn(word, done.stderr)
                    self.assertIn("bad.toml", done.stderr)


if __name__ == "__main__":
    unittest.main()
