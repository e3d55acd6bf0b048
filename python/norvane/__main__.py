"""`python3 -m norvane`: the command line (see norvane.cli), named after the
interpreter that runs it."""

import os
import sys

from .cli import main

sys.exit(main(prog=f"{os.path.basename(sys.executable) or 'python3'} -m norvane"))
