"""The package imports one way, from the command line down to the checks: no
module imports one of its own layer or above, so there are no import
circles and the model can be read without the library calls."""

import ast
import inspect
import os
import subprocess
import sys
import unittest

from _support import PACKAGE_ROOT, subprocess_env

PACKAGE = os.path.join(PACKAGE_ROOT, "norvane")

# Layers from the ground up; a module may import from lower layers only.
LAYERS = [
    {"_bounds"},  # generated from include/norvane.h: plain numbers
    # _installed: written by cmake --install; _requirements: the standard library only.
    {"checks", "_installed", "_version", "limits", "_requirements"},
    {"_lib", "cellfile"},
    {"solver", "drive", "cellfile2d"},
    {"material", "cell"},
    {"scales", "results", "cell2d"},
    {"library", "results2d"},
    {"_model"},  # the model handle: named options, beside the positional calls
    {"_model2d"},  # the same handle holding a cross-section
    {"solve2d"},
    {"paths", "transient", "branch"},
    {"sweep", "capacitance", "optics", "solve", "ions"},
    {"fit", "switching", "plot2d"},
    {"plot"},
    {"study", "study2d"},
    {"fit_command", "viewing_command", "ions_command"},
    {"cli", "__init__", "__main__"},
]


def layer_of(module):
    for level, members in enumerate(LAYERS):
        if module in members:
            return level
    return None


def package_imports(path, level=1):
    """The package modules a file imports (relative imports of the package's
    top level: `level` dots, 1 for a module, 2 inside a subpackage)."""
    with open(path, encoding="utf-8") as handle:
        tree = ast.parse(handle.read(), path)
    found = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom) and node.level == level:
            if node.module:
                found.add(node.module.split(".")[0])
            else:  # from . import name: a module, or a name of the package itself
                found.update(alias.name for alias in node.names
                             if not alias.name.startswith("__"))
        elif isinstance(node, ast.Call) and getattr(node.func, "attr", "") == "import_module":
            if node.args and isinstance(node.args[0], ast.Constant):
                found.add(str(node.args[0].value).lstrip("."))
    return found


class ImportDirection(unittest.TestCase):
    def test_every_module_imports_only_lower_layers(self):
        modules = sorted(f[:-3] for f in os.listdir(PACKAGE) if f.endswith(".py"))
        subpackages = sorted(d for d in os.listdir(PACKAGE)
                             if os.path.isfile(os.path.join(PACKAGE, d, "__init__.py")))
        for module in modules + subpackages:
            with self.subTest(module):
                level = layer_of(module)
                self.assertIsNotNone(level, f"{module} is not placed in a layer of this test")
                path = os.path.join(PACKAGE, module + ".py")
                if os.path.exists(path):
                    files = [(path, 1)]
                else:  # a subpackage: what its files import from the package
                    folder = os.path.join(PACKAGE, module)
                    files = [(os.path.join(folder, f), 2) for f in sorted(os.listdir(folder))
                             if f.endswith(".py")]
                imported_all = set()
                for file, dots in files:
                    imported_all |= package_imports(file, dots)
                for imported in imported_all:
                    other = layer_of(imported)
                    self.assertIsNotNone(other, f"{module} imports unknown {imported}")
                    if module in ("__init__", "__main__"):
                        continue
                    self.assertLess(other, level, f"{module} imports {imported}, which is "
                                    "not below it")

    def test_import_leaves_matplotlib_alone_and_plot_loads_on_use(self):
        code = ("import sys, norvane as nv; assert 'matplotlib' not in sys.modules; "
                "assert callable(nv.plot.vt_curve) and callable(nv.threshold); "
                "assert 'matplotlib' in sys.modules; print('ok')")
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                              env=subprocess_env(), timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("ok", done.stdout)


class PublicInterface(unittest.TestCase):
    # The optics and fitting modules are held to the same rule by their own
    # tests; here the model, the calls, the results, sweeps and plots.
    OWN = ("norvane.branch", "norvane.capacitance", "norvane.cell", "norvane.drive", "norvane.material",
           "norvane.paths", "norvane.results", "norvane.scales", "norvane.solver",
           "norvane.sweep", "norvane.transient", "norvane.plot")

    def public(self):
        import norvane
        names = [(n, getattr(norvane, n)) for n in norvane.__all__ if n != "plot"]
        names += [(f"plot.{n}", getattr(norvane.plot, n)) for n in norvane.plot.__all__]
        return [(n, o) for n, o in names if getattr(o, "__module__", "") in self.OWN
                and not (isinstance(o, type) and issubclass(o, Warning))]

    def test_numpy_style_docstrings_and_type_hints(self):
        for name, obj in self.public():
            with self.subTest(name):
                doc = inspect.getdoc(obj) or ""
                sections = [s for s in ("Parameters", "Returns", "Attributes")
                            if f"{s}\n{'-' * len(s)}" in doc]
                self.assertTrue(sections, f"{name}: no Parameters/Returns/Attributes section")
                if inspect.isfunction(obj):
                    signature = inspect.signature(obj)
                    bare = [p.name for p in signature.parameters.values()
                            if p.annotation is inspect.Parameter.empty
                            and p.kind not in (p.VAR_KEYWORD, p.VAR_POSITIONAL)]
                    self.assertEqual(bare, [], f"{name}: parameters without type hints")
                    self.assertIsNot(signature.return_annotation, inspect.Signature.empty,
                                     f"{name}: no return type")

    def test_the_package_docstring_example_runs(self):
        # help(norvane) is the first thing a new user reads: its example must
        # run as written (it once passed wavelength= to transmission()).
        import norvane as nv
        lines = [line[4:] for line in nv.__doc__.splitlines() if line.startswith("    ")]
        self.assertIn("import norvane as nv", lines[0])
        scope = {}
        exec("\n".join(lines), scope)  # noqa: S102 - the package's own example
        self.assertEqual(len(scope["T"]), len(scope["run"]))
        self.assertEqual(len(scope["C"].capacitance), 4)
        __import__("matplotlib.pyplot").pyplot.close("all")

    def test_earlier_module_still_offers_its_names_with_a_warning(self):
        import importlib
        import sys
        import norvane as nv
        sys.modules.pop("norvane.solve", None)
        with self.assertWarns(DeprecationWarning):
            old = importlib.import_module("norvane.solve")
        for name in ("equilibrium", "dynamics", "threshold", "relaxation_time",
                     "EquilibriumResult", "DynamicsResult", "ConvergenceWarning"):
            self.assertIs(getattr(old, name), getattr(nv, name), name)
        old.check_material(nv.preset("5CB"))

    def test_reprs_are_short(self):
        import norvane as nv
        material, cell = nv.preset("5CB"), nv.Cell.twisted(5e-6, nodes=101)
        state = nv.equilibrium(material, cell, 2.0)
        run = nv.dynamics(material, cell, nv.Drive.switching(3.0, 2e-3, 2e-3, 1e-4))
        for obj in (material, cell, run.drive, nv.Solver(), state, run):
            with self.subTest(type(obj).__name__):
                self.assertLess(len(repr(obj)), 200, repr(obj))
        self.assertIn("continuation", repr(state))
        self.assertIn("41 instants", repr(run))


if __name__ == "__main__":
    unittest.main()
