"""The version of the package and of the library it is released with (include/norvane.h)."""

__version__ = "0.1.0"
