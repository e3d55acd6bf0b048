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

html_theme = "sphinx_rtd_theme"
html_title = f"Norvane {release}"
html_static_path = []
