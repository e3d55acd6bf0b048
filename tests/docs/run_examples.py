"""Runs the code examples of a Markdown document, as a reader would.

Every fenced block whose language is ``python``, ``sh`` (or ``bash``), ``c`` or
``matlab`` (or ``octave``) is run, in the order of the document, in one fresh
working folder per document that holds the source tree's folders (``python``,
``matlab``, ``include``, ``examples``, ``scripts``, ``docs``) and ``build`` (this
build) as links, so that paths written relative to the checkout work and
whatever an example writes lands in that temporary folder:

- ``python`` blocks share one namespace per document (a later block may use the
  names of an earlier one), run by this interpreter with Agg as matplotlib's
  backend;
- ``sh`` blocks run by ``bash -e``; ``python3`` on their ``PATH`` is this
  interpreter, and ``PYTHONPATH`` and ``NORVANE_LIBRARY`` point at the source
  tree's package and this build's library;
- ``c`` blocks are compiled as programs against this build's header and
  library and run;
- ``matlab`` blocks run by ``octave-cli`` with the ``.m`` functions and the
  gateway on its path, when ``--octave`` names it (otherwise they are listed as
  not run).

An HTML comment on the line before a block (blank lines between are allowed)
says what the block is for:

- ``<!-- example: output -->`` before a ``text`` block: the standard output the
  previous run block prints. It is compared as doctest compares (``...``
  matches anything, runs of white space are equal).
- ``<!-- example: file NAME -->``: the block is written to ``NAME`` in the
  working folder (a C source, a cell file) and not run; later blocks use it.
- ``<!-- example: skip REASON -->``: the block is not run (REASON says why,
  e.g. that it needs MATLAB, or that it is the test command itself).

Blocks of other languages (``text``, ``toml``, ``csv``, none) are not run.
Exit status 0 when every block ran and printed what it should.
"""

from __future__ import annotations

import argparse
import contextlib
import doctest
import io
import os
import re
import subprocess
import sys
import tempfile
import traceback
from dataclasses import dataclass

RUN = {"python": "python", "sh": "sh", "bash": "sh", "c": "c", "matlab": "matlab", "octave": "matlab"}
LINKED = ("python", "matlab", "include", "examples", "scripts", "docs")
_FENCE = re.compile(r"^(?P<indent> {0,3})(?P<fence>`{3,}|~{3,})\s*(?P<info>[^`\n]*)$")
_MARKER = re.compile(r"^\s*<!--\s*example:\s*(?P<kind>output|file|skip)\b\s*(?P<arg>.*?)\s*-->\s*$")


@dataclass
class Block:
    """One fenced block: its language, text, first line, and the marker before it."""

    language: str
    text: str
    line: int
    marker: str = ""
    argument: str = ""


def blocks(text: str) -> list:
    """The fenced blocks of a Markdown text, each with the marker comment before it."""
    found, lines, i = [], text.splitlines(), 0
    marker, argument = "", ""
    while i < len(lines):
        line = lines[i]
        fence = _FENCE.match(line)
        mark = _MARKER.match(line)
        if mark:
            marker, argument = mark.group("kind"), mark.group("arg")
        elif fence:
            info = fence.group("info").strip()
            language = info.strip("{}").split()[0].lower() if info else ""
            close = fence.group("fence")[0] * len(fence.group("fence"))
            body, j = [], i + 1
            while j < len(lines) and not lines[j].strip().startswith(close):
                body.append(lines[j][len(fence.group("indent")):])
                j += 1
            found.append(Block(language, "\n".join(body) + "\n", i + 1, marker, argument))
            marker, argument, i = "", "", j
        elif line.strip():
            marker, argument = "", ""
        i += 1
    return found


def matches(expected: str, printed: str) -> bool:
    """Whether printed output agrees with the document's listing (doctest's rules)."""
    checker = doctest.OutputChecker()
    return checker.check_output(expected, printed, doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)


class Failed(Exception):
    """A program run by an example exited with a failure (its stderr is already shown)."""


class Runner:
    """Runs the blocks of one document in one working folder."""

    def __init__(self, source: str, build: str, library: str, octave: str | None,
                 mex_dir: str | None, cc: str, folder: str):
        self.source, self.build, self.library = source, build, library
        self.octave, self.mex_dir, self.cc, self.folder = octave, mex_dir, cc, folder
        self.namespace: dict = {"__name__": "__main__"}
        for name in LINKED:
            os.symlink(os.path.join(source, name), os.path.join(folder, name))
        os.symlink(build, os.path.join(folder, "build"))
        shims = os.path.join(folder, ".bin")
        os.mkdir(shims)
        os.symlink(sys.executable, os.path.join(shims, "python3"))
        self.env = dict(os.environ)
        self.env.update(PATH=shims + os.pathsep + self.env.get("PATH", ""),
                        PYTHONPATH=os.path.join(source, "python"),
                        NORVANE_LIBRARY=library, MPLBACKEND="Agg", PYTHONDONTWRITEBYTECODE="1")
        self.env.pop("DISPLAY", None)
        self.count = 0

    def python(self, block: Block) -> str:
        out = io.StringIO()
        here = os.getcwd()
        os.chdir(self.folder)
        try:
            with contextlib.redirect_stdout(out):
                exec(compile(block.text, f"<block at line {block.line}>", "exec"), self.namespace)
        finally:
            os.chdir(here)
        return out.getvalue()

    def process(self, command: list) -> str:
        done = subprocess.run(command, cwd=self.folder, env=self.env, capture_output=True,
                              text=True, timeout=600)
        sys.stderr.write(done.stderr)
        if done.returncode != 0:
            raise Failed(f"{' '.join(command[:1])} exited with status {done.returncode}\n{done.stdout}")
        return done.stdout

    def sh(self, block: Block) -> str:
        return self.process(["bash", "-e", "-o", "pipefail", "-c", block.text])

    def c(self, block: Block) -> str:
        self.count += 1
        name = os.path.join(self.folder, f"example_{self.count}")
        with open(name + ".c", "w", encoding="utf-8") as handle:
            handle.write(block.text)
        self.process([self.cc, "-std=c99", "-Wall", "-Wextra", "-Werror", "-I",
                      os.path.join(self.source, "include"), name + ".c", "-o", name,
                      "-L", os.path.dirname(self.library), "-lNorvane",
                      "-Wl,-rpath," + os.path.dirname(self.library), "-lm"])
        return self.process([name])

    def matlab(self, block: Block) -> str:
        self.count += 1
        script = os.path.join(self.folder, f"example_{self.count}.m")
        with open(script, "w", encoding="utf-8") as handle:
            handle.write(block.text)
        paths = f"addpath('{os.path.join(self.source, 'matlab')}', '{self.mex_dir}');"
        return self.process([self.octave, "--norc", "--no-history", "--quiet", "--eval",
                             f"{paths} source('{script}');"])


def run(document: str, runner: Runner) -> int:
    """Runs one document's examples; returns the number of faults."""
    with open(document, encoding="utf-8") as handle:
        found = blocks(handle.read())
    faults, ran, last = 0, 0, None
    for block in found:
        where = f"{os.path.basename(document)}:{block.line}"
        if block.marker == "output":
            if last is None:
                print(f"{where}: an output listing follows no block that ran")
                faults += 1
            elif last[1] is not None and not matches(block.text, last[1]):
                print(f"{where}: the block at line {last[0].line} printed\n{last[1]}"
                      f"where the document shows\n{block.text}")
                faults += 1
            last = None
            continue
        if block.marker == "file":
            if not block.argument:
                print(f"{where}: a file marker without a name")
                faults += 1
                continue
            with open(os.path.join(runner.folder, block.argument), "w", encoding="utf-8") as h:
                h.write(block.text)
            continue
        kind = RUN.get(block.language)
        if kind is None:
            continue
        if block.marker == "skip":
            print(f"{where}: {block.language} block not run ({block.argument or 'no reason given'})")
            last = (block, None)
            continue
        if kind == "matlab" and not runner.octave:
            print(f"{where}: matlab block not run (no Octave in this build)")
            last = (block, None)
            continue
        try:
            printed = getattr(runner, kind)(block)
        except Failed as failure:
            print(f"{where}: the {block.language} block failed: {failure}")
            faults += 1
            last = None
            continue
        except Exception:  # any failure of an example is a fault of the document
            print(f"{where}: the {block.language} block failed:\n{traceback.format_exc()}")
            faults += 1
            last = None
            continue
        ran += 1
        last = (block, printed)
    print(f"{os.path.basename(document)}: {ran} blocks ran, {faults} faults")
    return faults


def main(argv: list | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("documents", nargs="+")
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--build", required=True, help="the build tree")
    parser.add_argument("--library", required=True, help="the build's libNorvane.so")
    parser.add_argument("--octave", default=None, help="octave-cli, to run matlab blocks")
    parser.add_argument("--mex-dir", default=None, help="the folder of the built gateway")
    parser.add_argument("--cc", default="cc", help="C compiler for c blocks")
    args = parser.parse_args(argv)
    faults = 0
    for document in args.documents:
        with tempfile.TemporaryDirectory(prefix="norvane-doc-") as folder:
            runner = Runner(os.path.abspath(args.source), os.path.abspath(args.build),
                            os.path.abspath(args.library), args.octave, args.mex_dir, args.cc,
                            folder)
            faults += run(document, runner)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
