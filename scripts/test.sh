#!/usr/bin/env bash
# Builds the library with its tests and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
# The MATLAB/Octave gateway and its tests, when Octave and mkoctfile are there.
octave=OFF
if command -v octave-cli >/dev/null && command -v mkoctfile >/dev/null; then octave=ON; fi
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DNORVANE_TESTS=ON -DNORVANE_BENCH=ON \
  -DNORVANE_OCTAVE=$octave >/dev/null
cmake --build "$root/build" -j"$(nproc)"
ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)"
