"""Bounds on what one cell file may ask of the command line.

A CELL.toml file is checked whole before anything is solved or written.
Every count it implies -- grid nodes, ion species, voltages of a curve,
instants of a run -- is bounded here, so that a slip of the keyboard
(``step = 1e-9`` for 1e-3, ``nodes = 2147483647``) is refused with the bound
in the message instead of exhausting the machine's memory. Each bound is
orders of magnitude beyond what a cell study needs (the examples use 41
nodes, a few hundred instants and about a hundred voltages).

The Python API keeps the library's own ranges (norvane.checks): a script
may ask for a million nodes on purpose; a file read by the command line
may not.
"""

# The files themselves: read whole, so bounded before reading.
MAX_CELL_FILE_BYTES = 1 << 20   # a cell file (the examples are under 2 kB)
MAX_CSV_FILE_BYTES = 64 << 20   # a measured curve for the fit command

# The model.
MAX_NODES = 100_000             # grid nodes: 50 pm apart across a 5 um cell
MAX_SPECIES = 16                # mobile ion species

# What one command computes.
MAX_CURVE_VOLTAGES = 10_000     # voltages of a voltage-transmission curve
MAX_INSTANTS = 1_000_000        # instants of one run (a switching transient, a measurement)
# Profile values one run or one curve holds at once: instants (or voltages)
# x nodes x fields (tilt, twist, two potentials, two flows, one per ion
# species); 1e8 float64 values are 0.8 GB.
MAX_PROFILE_VALUES = 100_000_000

# Viewing-angle maps: directions (polar x azimuth) and grey levels.
MAX_VIEW_DIRECTIONS = 20_000    # 33 x 145 at the default 2.5 degree step
MAX_GREY_LEVELS = 64
