"""Loading libNorvane.so and declaring its C entry points for ctypes.

The library is looked up, in this order:

1. the path in the environment variable ``NORVANE_LIBRARY``;
2. next to this package (a ``libNorvane.so`` copied into ``norvane/`` or its
   parent directory);
3. where ``cmake --install`` put it, when the package was installed with the
   library (``norvane/_installed.py`` records the path relative to the
   package);
4. the build trees of a source checkout (``build``, then ``build-*``, the most
   recently built first);
5. the library directory pkg-config reports for ``norvane`` (an install
   prefix on ``PKG_CONFIG_PATH``);
6. the system's library path (``ldconfig``, ``LD_LIBRARY_PATH``).

ctypes releases the interpreter lock for the duration of every call into a
CDLL, so calls on different threads run in parallel; the library keeps no
global state, so that is safe as long as the calls share no arrays.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import glob
import os
import shutil
import subprocess
import threading

_ENV = "NORVANE_LIBRARY"
_NAMES = ("libNorvane.so", "libNorvane.so.0")

_lock = threading.Lock()
_library = None
_library_path = None

_i32p = ctypes.POINTER(ctypes.c_int32)
_dp = ctypes.POINTER(ctypes.c_double)
_vp = ctypes.c_void_p

# Argument kinds of lcd_state (39) and lcd_dynamics (40), in order: "i" an
# int32 array, "d" a double array, "v" a position the library does not read.
_STATE_KINDS = "iddvdddvdddddddd" "iddddd" "vv" "dv" "ddddd" "v" "iddddd" "d"
_DYNAMICS_KINDS = "iiddddddii" "dddddddd" "iddddd" "dddddddddd" "iddddi"


def _ctype(kind):
    return {"i": _i32p, "d": _dp, "v": _vp}[kind]


def candidates() -> list:
    """The paths tried, in order, before falling back to the library path."""
    found = []
    env = os.environ.get(_ENV)
    if env:
        found.append(env)
    package = os.path.dirname(os.path.abspath(__file__))
    for folder in (package, os.path.dirname(package)):
        for name in _NAMES:
            found.append(os.path.join(folder, name))
    installed = _installed_library(package)
    if installed:
        found.append(installed)
    root = os.path.dirname(os.path.dirname(package))  # python/norvane -> checkout
    trees = [os.path.join(root, "build")]
    trees += sorted(glob.glob(os.path.join(root, "build-*")),
                    key=lambda p: -_mtime(os.path.join(p, _NAMES[0])))
    for tree in trees:
        found.append(os.path.join(tree, _NAMES[0]))
    libdir = _pkg_config_libdir()
    if libdir:
        found.append(os.path.join(libdir, _NAMES[0]))
    return found


def _installed_library(package):
    """The library that cmake --install placed beside this package, or None."""
    try:
        from . import _installed
    except ImportError:
        return None
    return os.path.normpath(os.path.join(package, _installed.LIBRARY))


def _pkg_config_libdir():
    if shutil.which("pkg-config") is None:
        return None
    try:
        done = subprocess.run(["pkg-config", "--variable=libdir", "norvane"],
                              capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.SubprocessError):
        return None
    return done.stdout.strip() or None if done.returncode == 0 else None


def _mtime(path):
    try:
        return os.path.getmtime(path)
    except OSError:
        return 0.0


# The progress callback of lcd_dynamics_adaptive and lcd_dynamics_progress:
# (time s, steps, user) -> non-zero cancels.
PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_double, ctypes.c_int64, ctypes.c_void_p)


class EquilibriumReport(ctypes.Structure):
    """norvane_equilibrium_report of norvane.h: what an equilibrium path did."""

    _fields_ = [("method", ctypes.c_int32), ("source", ctypes.c_int32),
                ("passes", ctypes.c_int32), ("converged", ctypes.c_int32),
                ("solves", ctypes.c_int64), ("stalled_at", ctypes.c_double),
                ("settle_time", ctypes.c_double), ("relaxed_until", ctypes.c_double),
                ("last_change", ctypes.c_double), ("last_corrections", ctypes.c_double * 2),
                ("undeformed_above_threshold", ctypes.c_int32), ("note_count", ctypes.c_int32),
                ("note_tilts", ctypes.c_double * 10)]


# Arguments of norvane_equilibrium (44): as above, then the report.
_EQUILIBRIUM_KINDS = "idiiddddd" "ddddddddd" "dd" "iddddd" "dd" "ddddddd" "iddddi" "dd"
# PASS_GROWTH of norvane.h: history rows this many times max_passes hold every solve's.
PASS_GROWTH = 16
# Methods and sources of norvane.h, by their codes.
METHODS = {0: "auto", 1: "continuation", 2: "relaxation", 3: "direct",
           4: "continuation+relaxation"}
SOURCES = {0: "state", 1: "dynamics", 2: "relaxed"}


def _declare(lib):
    lib.lcd_state.restype = None
    lib.lcd_state.argtypes = [_ctype(k) for k in _STATE_KINDS]
    lib.lcd_dynamics.restype = None
    lib.lcd_dynamics.argtypes = [_ctype(k) for k in _DYNAMICS_KINDS]
    if hasattr(lib, "lcd_dynamics_adaptive"):
        # Arguments 1-40 as lcd_dynamics; 41 max_steps (int64, in 1), 42 the
        # progress callback, 43 its user pointer, 44 dc_offsets (M doubles).
        lib.lcd_dynamics_adaptive.restype = ctypes.c_int32
        lib.lcd_dynamics_adaptive.argtypes = (
            [_ctype(k) for k in _DYNAMICS_KINDS]
            + [ctypes.POINTER(ctypes.c_int64), PROGRESS, ctypes.c_void_p, _dp])
    if hasattr(lib, "lcd_dynamics_progress"):
        # Arguments 1-40 as lcd_dynamics; 41 the progress callback, 42 its user pointer.
        lib.lcd_dynamics_progress.restype = ctypes.c_int32
        lib.lcd_dynamics_progress.argtypes = (
            [_ctype(k) for k in _DYNAMICS_KINDS] + [PROGRESS, ctypes.c_void_p])
    if hasattr(lib, "norvane_equilibrium"):
        lib.norvane_equilibrium.restype = ctypes.c_int32
        lib.norvane_equilibrium.argtypes = (
            [_ctype(k) for k in _EQUILIBRIUM_KINDS] + [ctypes.POINTER(EquilibriumReport)])
    if hasattr(lib, "norvane_cell_scales"):
        lib.norvane_cell_scales.restype = ctypes.c_int32
        lib.norvane_cell_scales.argtypes = [_i32p] + [_dp] * 7 + [_dp, _dp]
    if hasattr(lib, "norvane_auto_integrator"):
        lib.norvane_auto_integrator.restype = ctypes.c_int32
        lib.norvane_auto_integrator.argtypes = [_dp, _i32p, _i32p, _dp, _dp]
    if hasattr(lib, "norvane_model_create"):
        _declare_model(lib)
    if hasattr(lib, "norvane2d_equilibrium"):
        # norvane2d.h: grid, geometry, material, anchoring, layer counts, layers,
        # layer cells, electrodes, interfaces, strips, then the call's own.
        common = [_i32p, _dp, _dp, _dp, _i32p, _dp, _i32p, _i32p, _i32p, _dp]
        lib.norvane2d_equilibrium.restype = ctypes.c_int32
        lib.norvane2d_equilibrium.argtypes = common + [_dp, _i32p, _dp, _dp, _dp, _dp, _i32p]
        lib.norvane2d_run.restype = ctypes.c_int32
        lib.norvane2d_run.argtypes = common + [_i32p, _dp, _dp, _dp, _dp, _dp, _dp, _dp]
    return lib


def _declare_model(lib):
    """The model handle of norvane.h: options set by name, one equilibrium
    and one error-controlled run, the option list."""
    handle = ctypes.c_void_p
    text = ctypes.c_char_p
    lib.norvane_model_create.restype = handle
    lib.norvane_model_create.argtypes = []
    lib.norvane_model_free.restype = None
    lib.norvane_model_free.argtypes = [handle]
    lib.norvane_message.restype = text
    lib.norvane_message.argtypes = [handle]
    for name, value in (("double", ctypes.c_double), ("int", ctypes.c_int64)):
        setter = getattr(lib, f"norvane_set_{name}")
        setter.restype = ctypes.c_int32
        setter.argtypes = [handle, text, value]
    lib.norvane_set_array.restype = ctypes.c_int32
    lib.norvane_set_array.argtypes = [handle, text, _dp, ctypes.c_int64]
    lib.norvane_set_progress.restype = ctypes.c_int32
    lib.norvane_set_progress.argtypes = [handle, PROGRESS, ctypes.c_void_p]
    for call in ("norvane_solve_equilibrium", "norvane_run"):
        getattr(lib, call).restype = ctypes.c_int32
        getattr(lib, call).argtypes = [handle]
    lib.norvane_result_count.restype = ctypes.c_int32
    lib.norvane_result_count.argtypes = [handle, text, ctypes.POINTER(ctypes.c_int64)]
    lib.norvane_get_result.restype = ctypes.c_int32
    lib.norvane_get_result.argtypes = [handle, text, _dp, ctypes.c_int64]
    lib.norvane_get_result_int.restype = ctypes.c_int32
    lib.norvane_get_result_int.argtypes = [handle, text, ctypes.POINTER(ctypes.c_int64),
                                           ctypes.c_int64]
    lib.norvane_option_count.restype = ctypes.c_int32
    lib.norvane_option_count.argtypes = []
    lib.norvane_option_name.restype = text
    lib.norvane_option_name.argtypes = [ctypes.c_int32]
    lib.norvane_option_text.restype = text
    lib.norvane_option_text.argtypes = [text, text]
    lib.norvane_option_number.restype = ctypes.c_int32
    lib.norvane_option_number.argtypes = [text, text, _dp]


_options = {}


def option(name: str):
    """One option of the library's list as a dict (unit, count, lower, upper,
    lower_open, upper_open, default, description), or None when the loaded
    library has no such option (or no model handle at all)."""
    with _lock:
        if name in _options:
            return _options[name]
    lib = load()
    found = None
    if hasattr(lib, "norvane_option_text") and lib.norvane_option_text(
            name.encode(), b"unit") is not None:
        value = ctypes.c_double()
        numbers = {}
        for key in ("default", "lower", "upper", "lower_open", "upper_open"):
            lib.norvane_option_number(name.encode(), key.encode(), ctypes.byref(value))
            numbers[key] = float(value.value)
        found = {"unit": lib.norvane_option_text(name.encode(), b"unit").decode(),
                 "count": lib.norvane_option_text(name.encode(), b"count").decode(),
                 "description": lib.norvane_option_text(name.encode(),
                                                         b"description").decode(),
                 "lower": numbers["lower"], "upper": numbers["upper"],
                 "lower_open": numbers["lower_open"] != 0.0,
                 "upper_open": numbers["upper_open"] != 0.0, "default": numbers["default"]}
    with _lock:
        _options[name] = found
    return found


def has_model() -> bool:
    """Whether the loaded library has the model handle with options by name."""
    return hasattr(load(), "norvane_model_create")


def has_adaptive() -> bool:
    """Whether the loaded library has the error-controlled entry point."""
    return hasattr(load(), "lcd_dynamics_adaptive")


def load():
    """The loaded library (loaded once per process, on first use)."""
    global _library, _library_path
    with _lock:
        if _library is not None:
            return _library
        env = os.environ.get(_ENV)
        if env:
            # An explicit choice must not silently fall back to another copy.
            if not os.path.exists(env):
                raise OSError(f"{_ENV}={env!r} does not exist")
            paths = [env]
        else:
            paths = [p for p in candidates() if os.path.exists(p)]
        def attempts():
            yield from paths
            if not env:
                # The library path, searched only when nothing nearer loads.
                name = ctypes.util.find_library("Norvane")
                yield from ([name] if name else []) + list(_NAMES)

        errors = []
        for where in attempts():
            try:
                lib = ctypes.CDLL(where)
            except OSError as error:
                errors.append(f"{where}: {error}")
                continue
            _library, _library_path = _declare(lib), where
            return _library
        raise OSError(
            "libNorvane.so not found: build it (cmake --build build --target Norvane) "
            f"or set {_ENV} to its path. Tried: " + "; ".join(errors or paths or ["nothing"]))


def path():
    """Where the loaded library came from."""
    load()
    return _library_path


def int32_array(values):
    """A ctypes int32 array holding values (a sequence)."""
    values = list(values)
    return (ctypes.c_int32 * max(1, len(values)))(*values)


def pointer(array):
    """A double pointer into a C-contiguous float64 numpy array."""
    return array.ctypes.data_as(_dp)


def int_pointer(array):
    """An int32 pointer into a C-contiguous int32 numpy array."""
    return array.ctypes.data_as(_i32p)
