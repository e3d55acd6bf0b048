"""Sphinx configuration of the Norvane manual (Debian's Sphinx, MyST, numpydoc, RTD theme)."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "python"))

project = "Norvane"
author = "the Norvane developers"
copyright = "the Norvane developers"
try:
    from norvane._version import __version__ as release
except ImportError:  # the manual still builds without the package
    release = "unknown"
version = release

extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
    "sphinx.ext.mathjax",
    "numpydoc",
]
source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
master_doc = "index"
exclude_patterns = ["_build"]
myst_enable_extensions = ["dollarmath", "colon_fence"]
myst_heading_anchors = 3

# Autodoc imports the package; the library is loaded on first call only.
autodoc_member_order = "bysource"
autodoc_typehints = "none"
numpydoc_show_class_members = False
numpydoc_class_members_toctree = False

# The option table of the model handle is the built library's own listing,
# read when the manual is built (NORVANE_LIBRARY, else the build tree's).
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "scripts"))


def _option_table(app, docname, source):
    if docname != "options" or "<!-- option-table -->" not in source[0]:
        return
    import option_table

    path = os.environ.get("NORVANE_LIBRARY") or os.path.join(ROOT, "build", "libNorvane.so")
    table = option_table.markdown(option_table.rows(option_table.load(path)))
    source[0] = source[0].replace("<!-- option-table -->", table)


def setup(app):
    app.connect("source-read", _option_table)


html_theme = "sphinx_rtd_theme"
html_title = f"Norvane {release}"
html_static_path = []
