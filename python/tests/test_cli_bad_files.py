"""Bad cell files on the command line: each is refused before anything is
solved or written, with exit status 2 and one line naming the file, the
table and key, and the expected type or the bound; no traceback, and no
output folder."""

import concurrent.futures
import os
import subprocess
import sys
import tempfile
import unittest

from _support import subprocess_env
from norvane import cellfile, limits

BASE = '[material]\npreset = "5CB"\n[cell]\nthickness = 5e-6\n'
ION = "[[cell.ions]]\ndensity = 1e-2\nmobility = 1e-9\ndiffusion = 2.5e-11\ncharge = 1.0\n"


def run_cli(args, cwd):
    return subprocess.run([sys.executable, "-m", "norvane", *args], env=subprocess_env(),
                          capture_output=True, text=True, timeout=300, cwd=cwd)


# (description, command, file content (str, bytes, or None for a path given
# in `args`), extra arguments, words the message holds).
CASES = [
    ("a scalar where a pair belongs", "run", BASE + "easy_tilt_deg = 88.0\n", [],
     ["[cell] easy_tilt_deg must be an array of 2 numbers", "got 88.0 (a float)"]),
    ("ions a number", "run", BASE + "ions = 5\n", [],
     ["[cell] ions must be an array of tables", "got 5 (an integer)"]),
    ("a title that is a number", "run", "title = 5\n" + BASE, [],
     ["title must be a string, got 5 (an integer)"]),
    ("a step given as text", "run", BASE + '[switching]\nstep = "0.5"\n', [],
     ["[switching] step must be a finite number (s)", "got '0.5' (a string)"]),
    ("a switching step of a nanosecond", "run", BASE + "[switching]\nstep = 1e-9\n", [],
     ["[switching] step = 1e-09 s", "300000001 instants", f"more than {limits.MAX_INSTANTS}"]),
    ("nodes beyond the bound", "run", BASE + "nodes = 2147483647\n", [],
     ["[cell] nodes = 2147483647", f"more than {limits.MAX_NODES}"]),
    ("nodes as a float", "run", BASE + "nodes = 41.0\n", [],
     ["[cell] nodes must be an integer", "41.0 (a float)"]),
    ("a curve step of a nanovolt", "run", BASE + "[curve]\nstep = 1e-9\n", [],
     ["[curve] step = 1e-09 V", "5000000001 voltages", str(limits.MAX_CURVE_VOLTAGES)]),
    ("a curve step of 0", "run", BASE + "[curve]\nstep = 0.0\n", [],
     ["[curve] step must be > 0"]),
    ("a curve running down", "run", BASE + "[curve]\nstop = -1.0\n", [],
     ["[curve] stop = -1.0 V must be >= start"]),
    ("a thickness of nan", "run", BASE.replace("5e-6", "nan"), [],
     ["[cell] thickness must be a finite number (m)", "nan"]),
    ("more ion species than the bound", "run", BASE + ION * (limits.MAX_SPECIES + 1), [],
     [f"{limits.MAX_SPECIES + 1} ion species", f"more than {limits.MAX_SPECIES}"]),
    ("an ion density as text", "run", BASE + ION.replace("1e-2", '"x"'), [],
     ["[[cell.ions]] 0: density must be a finite number (C/m^3)", "'x'"]),
    ("profiles beyond the bound", "run", BASE + "nodes = 90000\n", [],
     ["[switching] run would hold", "x 90000 nodes", "more than 1e+08"]),
    ("five viscosities", "run",
     BASE.replace('preset = "5CB"', 'preset = "5CB"\nalpha = [1, 2, 3, 4, 5]'), [],
     ["[material] alpha must be an array of 6 numbers"]),
    ("an unknown curve method", "run", BASE + '[curve]\nmethod = "fast"\n', [],
     ["[curve] method must be one of 'auto'", "'fast'"]),
    ("max_steps fractional", "run", BASE + "[solver]\nmax_steps = 1.5\n", [],
     ["[solver] max_steps must be an integer", "1.5"]),
    ("a table given as a value", "run", "material = 5\n[cell]\nthickness = 5e-6\n", [],
     ["[material] must be a table", "5 (an integer)"]),
    ("a date for a title", "run", "title = 1979-05-27\n" + BASE, [],
     ["title must be a string", "a date or time"]),
    ("arrays nested too deeply", "run", "title = " + "[" * 5000 + "]" * 5000 + "\n" + BASE,
     [], ["nested too deeply"]),
    ("not UTF-8", "run", b"title = '\xff\xfe'\n", [], ["not UTF-8"]),
    ("not TOML", "run", "[cell\n", [], ["not valid TOML", "line 1"]),
    ("an unknown key", "run", BASE + "twist_deg = [0, 90]\n", [],
     ["[cell] has unknown key(s) twist_deg", "wall_twist_deg"]),
    ("a DC offset on a DC drive", "run", BASE + "[switching]\nac = false\ndc_offset = 0.5\n",
     [], ["dc_offset rides on an AC drive"]),
    ("a file larger than a cell file", "run",
     BASE + ("# " + "x" * 78 + "\n") * (limits.MAX_CELL_FILE_BYTES // 80 + 1), [],
     ["bytes, more than 1048576"]),
    ("vhr frames beyond the instants", "vhr", BASE + "[measurement]\nframes = 1000000000\n", [],
     ["[measurement] frames = 1000000000", "instants", f"more than {limits.MAX_INSTANTS}"]),
    ("vhr points as text", "vhr", BASE + '[measurement]\npoints = "100"\n', [],
     ["[measurement] points must be an integer", "'100' (a string)"]),
    ("current periods beyond the instants", "current", BASE + "[measurement]\nperiods = 1e12\n",
     [], ["[measurement] periods = 1000000000000.0", "instants"]),
    ("rdc points negative", "rdc", BASE + "[measurement]\npoints = -5\n", [],
     ["[measurement] points = -5 must be >= 2"]),
    ("viewing directions beyond the bound", "viewing", BASE, ["--step", "0.1"],
     ["--step 0.1 degrees", "801 x 3601 directions", str(limits.MAX_VIEW_DIRECTIONS)]),
    ("viewing levels beyond the bound", "viewing", BASE, ["--levels", "1000000"],
     ["--levels must be in [2, 64]"]),
    ("fit with bad parameters", "fit", BASE + "[fit]\nparameters = 5\n", ["data.csv"],
     ["[fit] parameters must be an array of strings"]),
]


class BadCellFiles(unittest.TestCase):
    def check(self, done, named, words, output):
        """Exit status 2, one line naming `named` and `words`, no output written."""
        self.assertEqual(done.returncode, 2, done.stderr)
        line = done.stderr.rstrip("\n")
        self.assertNotIn("\n", line, "more than one line")
        self.assertNotIn("Traceback", line)
        self.assertTrue(line.startswith(f"norvane: {named}"), line)
        for word in words:
            self.assertIn(word, line)
        self.assertFalse(os.path.exists(output), "the refused input left an output behind")

    def test_bad_files_are_refused_in_one_line_before_anything_is_written(self):
        with tempfile.TemporaryDirectory() as folder:
            jobs = []
            for k, (description, command, content, extra, words) in enumerate(CASES):
                case = os.path.join(folder, f"case{k}")
                os.makedirs(case)
                path = os.path.join(case, "cell.toml")
                with open(path, "wb") as handle:
                    handle.write(content.encode() if isinstance(content, str) else content)
                with open(os.path.join(case, "data.csv"), "w") as handle:
                    handle.write("voltage_V,transmission\n1.0,0.5\n2.0,0.1\n")
                # fit writes a fitted TOML file, the others a folder.
                target = os.path.join(case, "out" + (".toml" if command == "fit" else ""))
                args = [command, path, *extra, "--output", target]
                jobs.append((description, path, words, target, args, case))
            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                done = list(pool.map(lambda job: run_cli(job[4], job[5]), jobs))
            for (description, path, words, target, _, _), result in zip(jobs, done):
                with self.subTest(description):
                    self.check(result, path, words, target)

    def test_paths_that_are_not_cell_files(self):
        with tempfile.TemporaryDirectory() as folder:
            output = os.path.join(folder, "out")
            cell = os.path.join(folder, "cell.toml")
            with open(cell, "w") as handle:
                handle.write(BASE)
            nul = os.path.join(folder, "nul.csv")
            with open(nul, "wb") as handle:
                handle.write(b"voltage_V,transmission\n1.0,\x00\n")
            cases = [
                ("a device", ["run", os.devnull], os.devnull, ["not a regular file"]),
                ("a directory", ["run", folder], folder, ["is a directory"]),
                ("no such file", ["run", os.path.join(folder, "none.toml")],
                 os.path.join(folder, "none.toml"), ["cannot be read"]),
                ("a device for measured curves", ["fit", cell, os.devnull, "--parameters",
                                                  "k11"], os.devnull, ["not a regular file"]),
                ("measured curves with a NUL byte", ["fit", cell, nul, "--parameters", "k11"],
                 nul, ["line 2", "not a number"]),
            ]
            if hasattr(os, "mkfifo"):  # refused without waiting for a writer
                pipe = os.path.join(folder, "pipe.toml")
                os.mkfifo(pipe)
                cases.append(("a pipe", ["run", pipe], pipe, ["not a regular file"]))
            if os.path.exists("/dev/zero"):
                cases.append(("/dev/zero", ["viewing", "/dev/zero"], "/dev/zero",
                              ["not a regular file"]))
            for description, args, named, words in cases:
                with self.subTest(description):
                    self.check(run_cli(args + ["--output", output], folder), named, words,
                               output)

    def test_an_output_that_is_a_file_is_refused_before_the_solves(self):
        with tempfile.TemporaryDirectory() as folder:
            cell = os.path.join(folder, "cell.toml")
            with open(cell, "w") as handle:
                handle.write(BASE)
            taken = os.path.join(folder, "taken")
            with open(taken, "w") as handle:
                handle.write("mine\n")
            for command in ("run", "viewing", "vhr"):
                with self.subTest(command):
                    done = run_cli([command, cell, "--output", taken], folder)
                    self.assertEqual(done.returncode, 2, done.stderr)
                    self.assertIn("exists and is not a folder", done.stderr)
                    self.assertEqual(done.stderr.count("\n"), 1)
                    with open(taken) as handle:
                        self.assertEqual(handle.read(), "mine\n")

    def test_the_counts_bounded_are_the_counts_laid_out(self):
        # The bounds are checked on counts computed before any drive is
        # built: they must be the drives' own lengths.
        from norvane import Drive, ions

        for options in ({}, {"frames": 3, "points": 7}):
            drive, _ = ions.holding_drive(5.0, **options)
            self.assertEqual(cellfile.measurement_instants("vhr", options), len(drive))
        for options in ({}, {"points": 9}):
            drive, _ = ions.residual_dc_drive(3.0, 1.0, 1.0, **options)
            self.assertEqual(cellfile.measurement_instants("rdc", options), len(drive))
        for options in ({}, {"periods": 2.5, "points": 13}, {"periods": 0.01, "points": 8}):
            drive = ions.triangular_wave(5.0, 1.0, **options)
            self.assertEqual(cellfile.measurement_instants("current", options), len(drive))
        for on, off, step in ((0.1, 0.2, 5e-4), (0.01, 0.0, 3e-3), (1e-3, 2.5e-3, 1e-3)):
            sw = {"on_time": on, "off_time": off, "step": step}
            self.assertEqual(cellfile.switching_instants(sw),
                             len(Drive.switching(5.0, on, off, step)))

    def test_the_schema_is_the_documented_format(self):
        # The measurements' keys are the schema's, and the example files
        # pass it.
        self.assertEqual(set().union(*map(set, cellfile.MEASUREMENTS.values())),
                         set(cellfile.SCHEMA["measurement"]))
        examples = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "examples")
        for name in sorted(os.listdir(examples)):
            if name.endswith(".toml"):
                with self.subTest(name):
                    cellfile.read(os.path.join(examples, name))


if __name__ == "__main__":
    unittest.main()
