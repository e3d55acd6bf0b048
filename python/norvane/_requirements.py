"""What the package needs of the interpreter, and where to find it when this
one lacks it: the Python modules numpy (everything), matplotlib (plots) and
SciPy (fits), looked for without importing them, and an interpreter on this
machine that has them (Debian's own /usr/bin/python3 first, then every
python3 on PATH).

Only the standard library is used here, so that the command line can say
what is missing in an interpreter that has none of them.
"""

from __future__ import annotations

import importlib.util
import os
import shlex
import shutil
import subprocess
import sys
from typing import Optional, Sequence

#: The interpreter the Debian packages python3-numpy etc. serve.
SYSTEM_PYTHON = "/usr/bin/python3"

#: Module -> Debian package that installs it for SYSTEM_PYTHON.
DEBIAN_PACKAGES = {"numpy": "python3-numpy", "matplotlib": "python3-matplotlib",
                   "scipy": "python3-scipy"}


def missing(modules: Sequence[str]) -> list:
    """The modules of `modules` this interpreter cannot import (not imported)."""
    return [m for m in modules if importlib.util.find_spec(m) is None]


def _package_parent() -> str:
    """The folder that holds this package (what PYTHONPATH needs to find it)."""
    return os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def candidates() -> list:
    """Other interpreters to try, in order: SYSTEM_PYTHON, then python3 on PATH."""
    found = []
    if os.access(SYSTEM_PYTHON, os.X_OK):
        found.append(SYSTEM_PYTHON)
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        path = shutil.which("python3", path=folder) if folder else None
        if path and os.path.abspath(path) not in found:
            found.append(os.path.abspath(path))
    here = os.path.abspath(sys.executable)
    return [p for p in found if p != here]


def _probe(python: str, modules: Sequence[str]) -> Optional[dict]:
    """Whether `python` has `modules`, and where it finds norvane; None if it
    does not run or lacks one of them."""
    code = ("import importlib.util as u, sys\n"
            f"names = {list(modules)!r}\n"
            "sys.exit(3) if any(u.find_spec(n) is None for n in names) else None\n"
            "s = u.find_spec('norvane')\n"
            "print(s.origin if s else '')\n")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONHOME"}
    try:
        done = subprocess.run([python, "-c", code], capture_output=True, text=True,
                              timeout=30, env=env)
    except (OSError, subprocess.SubprocessError):
        return None
    if done.returncode != 0:
        return None
    return {"norvane": done.stdout.strip()}


def interpreter_with(modules: Sequence[str]) -> Optional[tuple]:
    """(path, whether it finds this very package) of the first other
    interpreter that has `modules`, or None."""
    mine = os.path.join(_package_parent(), "norvane", "__init__.py")
    for python in candidates():
        seen = _probe(python, modules)
        if seen is not None:
            same = bool(seen["norvane"]) and os.path.realpath(seen["norvane"]) == \
                os.path.realpath(mine)
            return python, same
    return None


def advice(absent: Sequence[str], needed_by: str, rerun: Optional[Sequence[str]] = None,
           needs: Sequence[str] = ("numpy",)) -> str:
    """The message for a run that cannot go on without the modules `absent`.

    Parameters
    ----------
    absent : sequence of str
        The modules this interpreter lacks.
    needed_by : str
        What needs them (a command line, a function).
    rerun : sequence of str, optional
        The command's arguments after ``-m norvane``, to print the command
        that runs them with the interpreter found.
    needs : sequence of str
        Everything the run needs (what the other interpreter must have).
    """
    names = " and ".join(absent)
    lines = [f"{needed_by} needs {names}, which this Python ({sys.executable}, "
             f"{sys.version.split()[0]}) does not have."]
    wanted = list(dict.fromkeys(list(needs) + list(absent)))
    other = interpreter_with(wanted)
    if other is not None:
        python, same = other
        path = "" if same else f"PYTHONPATH={shlex.quote(_package_parent())} "
        if rerun is not None:
            command = f"{path}{python} -m norvane" + "".join(" " + shlex.quote(a) for a in rerun)
            lines.append(f"{python} has {', '.join(wanted)}: run it with that interpreter:")
            lines.append(f"    {command}")
        else:
            where = f" (with {path.strip()})" if path else ""
            lines.append(f"{python} has {', '.join(wanted)}: run this with that "
                         f"interpreter{where}.")
    else:
        lines.append(f"No other python3 here ({SYSTEM_PYTHON} or on PATH) has "
                     f"{', '.join(wanted)}.")
    packages = " ".join(DEBIAN_PACKAGES.get(m, m) for m in absent)
    start = "Or install" if other is not None else "Install"
    lines.append(f"{start} {names} for this Python; on Debian `apt-get install {packages}` "
                 f"installs {'them' if len(absent) > 1 else 'it'} for {SYSTEM_PYTHON}.")
    return "\n".join(lines)
