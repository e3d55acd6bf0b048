#!/usr/bin/env python3
"""Prints the model handle's options as a markdown table, from the library.

The table is the library's own listing (norvane_option_count and the
norvane_option_* calls), so the manual shows exactly the names, types, element
counts, units, defaults and bounds that the setters check.

Usage: option_table.py [path/to/libNorvane.so]   (default: build/libNorvane.so)
"""

import ctypes
import pathlib
import sys
from typing import List


def load(path: str) -> ctypes.CDLL:
    lib = ctypes.CDLL(path)
    lib.norvane_option_count.restype = ctypes.c_int32
    lib.norvane_option_name.restype = ctypes.c_char_p
    lib.norvane_option_name.argtypes = [ctypes.c_int32]
    lib.norvane_option_text.restype = ctypes.c_char_p
    lib.norvane_option_text.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.norvane_option_number.restype = ctypes.c_int32
    lib.norvane_option_number.argtypes = [ctypes.c_char_p, ctypes.c_char_p,
                                          ctypes.POINTER(ctypes.c_double)]
    return lib


def rows(lib: ctypes.CDLL) -> List[List[str]]:
    """One row per option: name, type, count, unit, default, bounds, description."""
    out = []
    for k in range(lib.norvane_option_count()):
        name = lib.norvane_option_name(k)

        def text(key: str) -> str:
            return lib.norvane_option_text(name, key.encode()).decode()

        value = ctypes.c_double()
        if lib.norvane_option_number(name, b"default", ctypes.byref(value)) != 0:
            raise RuntimeError(f"option {name.decode()} has no default")
        kind, count = text("type"), text("count")
        if count == "nodes":
            default = "default profile"
        elif kind == "int":
            default = str(int(value.value))
        else:
            default = f"{value.value:g}"
            if count != "1":
                default += " each"
        unit = text("unit")
        out.append([f"`{name.decode()}`", kind, count, unit if unit else "-", default,
                    text("bounds"), text("description")])
    return out


def markdown(table: List[List[str]]) -> str:
    header = ["option", "type", "count", "unit", "default", "bounds", "description"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for row in table:
        lines.append("| " + " | ".join(cell.replace("|", "\\|") for cell in row) + " |")
    return "\n".join(lines) + "\n"


def main(argv: List[str]) -> int:
    default = pathlib.Path(__file__).resolve().parent.parent / "build" / "libNorvane.so"
    path = argv[1] if len(argv) > 1 else str(default)
    sys.stdout.write(markdown(rows(load(path))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
