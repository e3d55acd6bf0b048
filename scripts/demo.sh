#!/usr/bin/env bash
# Builds the library, runs the C demonstration (a planar cell) and then the Python
# demonstration on the built-in default cell (a 90° twisted nematic cell of 5CB):
# prints the threshold, the 10 % and 90 % transmission voltages and the
# response times, and writes plots and CSV files into build/demo (or --output DIR).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${NORVANE_BUILD_DIR:-$root/build}"
jobs="${NORVANE_JOBS:-$(nproc)}"
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$jobs" --target Norvane norvane_demo

# The C host: a planar cell through its threshold and a switching transient.
"$build/norvane_demo"
echo

# Debian's interpreter has Debian's numpy and matplotlib; a python3 earlier on
# PATH (pyenv, a virtualenv) may not.
python=""
for candidate in /usr/bin/python3 python3; do
  if command -v "$candidate" >/dev/null && "$candidate" -c "import numpy, matplotlib" 2>/dev/null; then
    python="$candidate"
    break
  fi
done
if [ -z "$python" ]; then
  echo "demo: no Python 3 with numpy and matplotlib (apt-get install python3-numpy python3-matplotlib)" >&2
  exit 1
fi

output="$build/demo"
if [ "${1:-}" = "--output" ] && [ -n "${2:-}" ]; then output="$2"; fi
NORVANE_LIBRARY="$build/libNorvane.so" PYTHONPATH="$root/python${PYTHONPATH:+:$PYTHONPATH}" \
  "$python" -m norvane demo --output "$output"
