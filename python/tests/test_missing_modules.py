"""The command line in an interpreter that lacks what it needs: --version
still answers, and everything else says what is missing and which
interpreter on this machine has it, with the command to run there, instead
of a traceback. `import norvane` itself works without numpy (for the
command line), and any use of the package says the same."""

import contextlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

from _support import PACKAGE_ROOT, norvane as nv
from norvane import _requirements, cli


class WithoutNumpy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A virtual environment of this interpreter without its site
        # packages: no numpy, matplotlib or SciPy.
        cls.work = tempfile.mkdtemp(prefix="norvane-bare-")
        venv = os.path.join(cls.work, "bare")
        subprocess.run([sys.executable, "-m", "venv", "--without-pip", venv], check=True,
                       capture_output=True, timeout=120)
        cls.python = os.path.join(venv, "bin", "python")
        probe = subprocess.run([cls.python, "-c", "import numpy"], capture_output=True)
        if probe.returncode == 0:  # pragma: no cover - a venv without site packages
            raise unittest.SkipTest("the bare venv imports numpy")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def bare(self, *args):
        # This interpreter's folder first on PATH, so that one interpreter
        # with numpy is there to be found whatever else the machine has.
        env = {k: v for k, v in os.environ.items() if k != "NORVANE_LIBRARY"}
        env.update(PYTHONPATH=PACKAGE_ROOT,
                   PATH=os.path.dirname(sys.executable) + os.pathsep + env.get("PATH", ""))
        return subprocess.run([self.python, *args], capture_output=True, text=True,
                              timeout=120, cwd=self.work, env=env)

    def test_version_answers(self):
        done = self.bare("-m", "norvane", "--version")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.split(), ["norvane", nv.__version__])

    def test_a_command_names_the_interpreter_that_has_numpy(self):
        done = self.bare("-m", "norvane", "run", "my cell.toml")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertNotIn("Traceback", done.stderr)
        self.assertIn("`python -m norvane` needs numpy", done.stderr)
        self.assertIn(self.python, done.stderr)
        # The command printed runs the same arguments with an interpreter
        # that really has numpy.
        command = next(line.strip() for line in done.stderr.splitlines()
                       if " -m norvane run " in line)
        self.assertTrue(command.endswith("-m norvane run 'my cell.toml'"), command)
        other = command.split()[0]
        self.assertEqual(subprocess.run([other, "-c", "import numpy"]).returncode, 0, other)

    def test_the_package_says_what_is_missing_when_used(self):
        done = self.bare("-c", "import norvane; print(norvane.__version__); norvane.Cell")
        self.assertEqual(done.stdout.strip(), nv.__version__)
        self.assertIn("ImportError: norvane.Cell needs numpy", done.stderr)
        self.assertIn("python3-numpy", done.stderr)


class WithoutMatplotlib(unittest.TestCase):
    def run_cli(self, argv):
        real = _requirements.missing
        err = io.StringIO()
        with mock.patch.object(_requirements, "missing",
                               lambda names: [n for n in real(names) + ["matplotlib"]
                                              if n in names]), \
                contextlib.redirect_stderr(err):
            status = cli.main(argv, prog="norvane")
        return status, err.getvalue()

    def test_only_commands_that_draw_need_it(self):
        with tempfile.TemporaryDirectory() as folder:
            output = os.path.join(folder, "out")
            status, err = self.run_cli(["demo", "--output", output])
            self.assertEqual(status, 1)
            self.assertIn("`norvane demo` needs matplotlib", err)
            self.assertIn("--no-plots", err)
            self.assertFalse(os.path.exists(output), "the run went ahead")
            status, err = self.run_cli(["fit", "cell.toml", "data.csv", "--plot", "f.png"])
            self.assertEqual(status, 1)
            self.assertIn("matplotlib", err)
            # Without plots the demo runs.
            with contextlib.redirect_stdout(io.StringIO()):
                status, err = self.run_cli(["demo", "--output", output, "--no-plots"])
            self.assertEqual(status, 0, err)
            self.assertTrue(os.listdir(output))


if __name__ == "__main__":
    unittest.main()
