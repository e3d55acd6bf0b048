"""Shared helpers of the Python tests: the package on the path, the library path."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_ROOT = os.path.dirname(HERE)
if PACKAGE_ROOT not in sys.path:
    sys.path.insert(0, PACKAGE_ROOT)

import norvane  # noqa: E402
from norvane import _lib  # noqa: E402


def library_path():
    """The library the tests call (NORVANE_LIBRARY when set)."""
    return os.path.abspath(_lib.path())


def subprocess_env():
    """Environment for child interpreters: the package importable, the same library."""
    env = dict(os.environ)
    env["PYTHONPATH"] = PACKAGE_ROOT + os.pathsep + env.get("PYTHONPATH", "")
    env["NORVANE_LIBRARY"] = library_path()
    env.pop("DISPLAY", None)
    return env


__all__ = ["PACKAGE_ROOT", "library_path", "norvane", "subprocess_env"]
