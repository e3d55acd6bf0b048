"""The installed packages: cmake --install into a prefix inside the build
tree, then the example host in examples/ built against it twice, through
find_package(Norvane) and through pkg-config, and run; the Python package
that cmake installs beside the library, imported from outside the checkout.
(pip install of python/, which builds and ships its own library, is
test_pip_install.)

Needs the build tree: NORVANE_BUILD_DIR (set by the CMake test entry)."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from _support import PACKAGE_ROOT

SOURCE_ROOT = os.path.dirname(PACKAGE_ROOT)
EXAMPLE = os.path.join(SOURCE_ROOT, "examples")


def run(args, **kw):
    done = subprocess.run(args, capture_output=True, text=True, timeout=600, **kw)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed ({done.returncode}):\n"
                             f"{done.stdout}\n{done.stderr}")
    return done


@unittest.skipUnless(os.environ.get("NORVANE_BUILD_DIR"), "NORVANE_BUILD_DIR is not set")
class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        build = os.environ["NORVANE_BUILD_DIR"]
        cls.work = tempfile.mkdtemp(prefix="installed-package-", dir=build)
        cls.prefix = os.path.join(cls.work, "prefix")
        run(["cmake", "--install", build, "--prefix", cls.prefix])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def installed(self, *parts):
        for libdir in ("lib", "lib64", os.path.join("lib", "x86_64-linux-gnu")):
            path = os.path.join(self.prefix, libdir, *parts)
            if os.path.exists(path):
                return path
        self.fail(f"{os.path.join(*parts)} was not installed under {self.prefix}")

    def test_installed_tree(self):
        self.assertTrue(os.path.exists(os.path.join(self.prefix, "include", "norvane.h")))
        self.installed("libNorvane.so")
        self.installed("cmake", "Norvane", "NorvaneConfig.cmake")
        self.installed("pkgconfig", "norvane.pc")

    def test_example_host_through_find_package(self):
        tree = os.path.join(self.work, "example-cmake")
        run(["cmake", "-S", EXAMPLE, "-B", tree, f"-DCMAKE_PREFIX_PATH={self.prefix}"])
        run(["cmake", "--build", tree])
        done = run([os.path.join(tree, "norvane_host")])
        self.assertIn("all checks passed", done.stdout)

    def test_example_host_through_pkg_config(self):
        if shutil.which("pkg-config") is None:
            self.skipTest("pkg-config is not installed")
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.dirname(self.installed("pkgconfig",
                                                                              "norvane.pc")))
        flags = run(["pkg-config", "--cflags", "--libs", "norvane"], env=env).stdout.split()
        libdir = next(f[2:] for f in flags if f.startswith("-L"))
        binary = os.path.join(self.work, "norvane_host_pc")
        compiler = os.environ.get("CC") or shutil.which("cc") or "gcc"
        run([compiler, "-std=c99", "-Wall", "-Wextra", "-Werror",
             os.path.join(EXAMPLE, "host.c"), *flags, "-lm", f"-Wl,-rpath,{libdir}",
             "-o", binary])
        done = run([binary])
        self.assertIn("all checks passed", done.stdout)

    def outside_env(self, **more):
        """An environment that finds nothing of the checkout: no NORVANE_LIBRARY,
        no PYTHONPATH into python/."""
        env = {k: v for k, v in os.environ.items()
               if k not in ("NORVANE_LIBRARY", "PYTHONPATH", "PKG_CONFIG_PATH")}
        env["MPLBACKEND"] = "Agg"
        env.update(more)
        return env

    def python_outside(self, python, code, env):
        # Run from a folder outside the checkout, so that nothing is imported
        # from the working directory.
        return run([python, "-c", code], cwd=self.work, env=env)

    PROBE = ("import os, norvane as nv\n"
             "from norvane import _lib\n"
             "s = nv.equilibrium(nv.preset('5CB'), nv.Cell.planar(5e-6, nodes=21), 2.0)\n"
             "print('package', os.path.realpath(nv.__file__))\n"
             "print('library', os.path.realpath(_lib.path()))\n"
             "print('version', nv.__version__)\n"
             "print('tilt', repr(float(s.tilt[10])), s.converged)\n")

    def probe(self, output):
        return dict(line.split(" ", 1) for line in output.strip().splitlines())

    def test_python_package_beside_the_installed_library(self):
        sites = glob.glob(os.path.join(self.prefix, "lib*", "**", "norvane", "__init__.py"),
                          recursive=True)
        self.assertEqual(len(sites), 1, f"the Python package under {self.prefix}: {sites}")
        site = os.path.dirname(os.path.dirname(sites[0]))
        self.assertTrue(os.path.exists(os.path.join(site, "norvane", "py.typed")))
        done = self.python_outside(sys.executable, self.PROBE,
                                   self.outside_env(PYTHONPATH=site))
        seen = self.probe(done.stdout)
        self.assertTrue(seen["package"].startswith(os.path.realpath(self.prefix)), seen)
        self.assertEqual(seen["library"], os.path.realpath(self.installed("libNorvane.so")))
        self.assertIn("True", seen["tilt"])


if __name__ == "__main__":
    unittest.main()
