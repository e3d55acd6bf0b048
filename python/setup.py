"""Builds libNorvane.so with CMake and ships it inside the package.

`pip install --no-build-isolation ./python` (or `pip wheel`) runs setuptools
here: before the Python files are copied, the library is configured and built
from the source tree this folder belongs to (its parent, with CMakeLists.txt),
and the shared object is copied into the built package as
``norvane/libNorvane.so``, where the loader looks first after
``NORVANE_LIBRARY`` (see norvane/_lib.py). Nothing is downloaded: CMake, a
C++17 compiler and setuptools come from the system.

Environment:

NORVANE_SOURCE_DIR
    The source tree to build, when this folder is not inside one.
CMAKE_BUILD_PARALLEL_LEVEL
    Parallel compile jobs (default: the processors, at most 8).
"""

import os
import shutil

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))


def source_tree() -> str:
    """The checkout whose CMakeLists.txt builds the library."""
    root = os.environ.get("NORVANE_SOURCE_DIR") or os.path.dirname(HERE)
    if not os.path.exists(os.path.join(root, "CMakeLists.txt")):
        raise SystemExit(
            f"norvane: no CMakeLists.txt in {root}: the package builds libNorvane.so from the "
            "source tree it belongs to; install from a checkout (pip install ./python) or set "
            "NORVANE_SOURCE_DIR to one")
    return root


class BuildWithLibrary(build_py):
    """build_py that also builds libNorvane.so and puts it into the package."""

    def run(self):
        super().run()
        if shutil.which("cmake") is None:
            raise SystemExit("norvane: building libNorvane.so needs cmake (Debian package cmake)")
        root = source_tree()
        tree = os.path.join(os.path.abspath(self.get_finalized_command("build").build_temp),
                            "libnorvane")
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(8, os.cpu_count() or 1))
        self.spawn(["cmake", "-S", root, "-B", tree, "-DCMAKE_BUILD_TYPE=Release",
                    "-DNORVANE_TESTS=OFF", "-DNORVANE_BENCH=OFF", "-DNORVANE_FUZZ=OFF",
                    "-DNORVANE_OCTAVE=OFF", "-DNORVANE_INSTALL_PYTHON=OFF"])
        self.spawn(["cmake", "--build", tree, "--target", "Norvane", "--parallel", jobs])
        library = os.path.join(tree, "libNorvane.so")
        if not os.path.exists(library):
            raise SystemExit(f"norvane: cmake built no {library}")
        target = os.path.join(self.build_lib, "norvane", "libNorvane.so")
        # The file itself, not the versioned symlink chain of the build tree.
        shutil.copyfile(os.path.realpath(library), target)
        os.chmod(target, 0o755)


class WithLibrary(Distribution):
    """A distribution that carries a compiled library: the wheel is tagged
    for this platform and interpreter, not as pure Python."""

    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildWithLibrary}, distclass=WithLibrary)
