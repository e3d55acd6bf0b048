"""pip install of python/ into a fresh virtual environment, offline and
without build isolation (Debian's setuptools): it builds libNorvane.so with
CMake and ships it inside the package, so that the package imports and
solves from any folder with nothing set.

pip builds in the folder it is given: the test builds from a copy of the
source tree, so that the checkout stays clean."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from _support import PACKAGE_ROOT, library_path

SOURCE_ROOT = os.path.dirname(PACKAGE_ROOT)

# The line a new user types, from the front page.
FIRST_SOLVE = ("import norvane; print(norvane.equilibrium(norvane.preset('5CB'), "
               "norvane.Cell.planar(5e-6), 2.0).tilt[20])")
WHERE = ("import os, norvane; from norvane import _lib\n"
         "print(os.path.realpath(norvane.__file__)); print(os.path.realpath(_lib.path()))")


def run(args, **kw):
    done = subprocess.run(args, capture_output=True, text=True, timeout=600, **kw)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed ({done.returncode}):\n"
                             f"{done.stdout}\n{done.stderr}")
    return done


def outside_env(**more):
    """Nothing that points into the checkout or at a library."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("NORVANE_") and k not in ("PYTHONPATH", "PKG_CONFIG_PATH",
                                                         "LD_LIBRARY_PATH")}
    env.update(MPLBACKEND="Agg", **more)
    return env


class PipInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="norvane-pip-")
        cls.source = os.path.join(cls.work, "source")
        shutil.copytree(SOURCE_ROOT, cls.source, symlinks=True, ignore=shutil.ignore_patterns(
            ".git", "build", "build-*", "docs", "__pycache__", "*.egg-info", "_installed.py"))
        venv = os.path.join(cls.work, "venv")
        run([sys.executable, "-m", "venv", "--system-site-packages", venv])
        cls.python = os.path.join(venv, "bin", "python")
        cls.venv = os.path.realpath(venv)
        cls.elsewhere = os.path.join(cls.work, "elsewhere")
        os.makedirs(cls.elsewhere)
        run([cls.python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--quiet",
             os.path.join(cls.source, "python")], cwd=cls.work,
            env=outside_env(CMAKE_BUILD_PARALLEL_LEVEL="8"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def in_venv(self, args, **env):
        return run(args, cwd=self.elsewhere, env=outside_env(**env))

    def test_imports_and_solves_from_another_folder_with_nothing_set(self):
        done = self.in_venv([self.python, "-c", FIRST_SOLVE])
        tilt = float(done.stdout)
        package, library = self.in_venv([self.python, "-c", WHERE]).stdout.split()
        # The package and the library it loaded are the ones in the venv: the
        # shared object itself (not a link into the build tree).
        self.assertTrue(package.startswith(self.venv), package)
        self.assertEqual(os.path.basename(library), "libNorvane.so")
        self.assertEqual(os.path.dirname(library), os.path.dirname(package))
        self.assertFalse(os.path.islink(library))
        # The same cell through this build's library. A separate build of the
        # same sources with the same flags runs the same operations, so the two
        # agree to rounding at least (the tilt of a converged solve, ~0.2 rad).
        here = run([sys.executable, "-c", FIRST_SOLVE], cwd=self.elsewhere,
                   env=outside_env(PYTHONPATH=PACKAGE_ROOT, NORVANE_LIBRARY=library_path()))
        self.assertAlmostEqual(tilt, float(here.stdout), delta=1e-12)
        self.assertTrue(0.0 < tilt < 1.5, tilt)

    def test_loader_order_kept_an_explicit_library_comes_first(self):
        chosen = os.path.realpath(library_path())
        _, library = self.in_venv([self.python, "-c", WHERE],
                                  NORVANE_LIBRARY=chosen).stdout.split()
        self.assertEqual(library, chosen)

    def test_command_line_names_itself_as_called(self):
        with open(os.path.join(SOURCE_ROOT, "include", "norvane.h")) as handle:
            version = re.search(r'#define NORVANE_VERSION "([^"]+)"', handle.read()).group(1)
        script = os.path.join(os.path.dirname(self.python), "norvane")
        self.assertEqual(self.in_venv([script, "--version"]).stdout.split(), ["norvane", version])
        for args, prog in (([script], "norvane"), ([self.python, "-m", "norvane"],
                                                   "python -m norvane")):
            with self.subTest(prog=prog):
                usage = self.in_venv(args + ["--help"]).stdout
                self.assertTrue(usage.startswith(f"usage: {prog} "), usage)


if __name__ == "__main__":
    unittest.main()
