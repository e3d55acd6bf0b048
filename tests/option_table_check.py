"""The markdown option table for the manual has one row per option of the
library's listing, in its order, each with all seven columns filled.

Usage: option_table_check.py path/to/libNorvane.so
"""

import pathlib
import subprocess
import sys

root = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(root / "scripts"))
import option_table  # noqa: E402

lib = option_table.load(sys.argv[1])
out = subprocess.run([sys.executable, str(root / "scripts" / "option_table.py"), sys.argv[1]],
                     check=True, capture_output=True, text=True).stdout
lines = out.splitlines()
names = [lib.norvane_option_name(k).decode() for k in range(lib.norvane_option_count())]
assert len(lines) == 2 + len(names), f"{len(lines)} lines for {len(names)} options"
for line, name in zip(lines[2:], names):
    cells = [c.strip() for c in line.strip("|").split(" | ")]
    assert len(cells) == 7 and all(cells), line
    assert cells[0] == f"`{name}`", (cells[0], name)
print(f"option table: {len(names)} options")
