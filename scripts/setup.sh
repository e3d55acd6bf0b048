#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the manual need, when missing.
# NORVANE_WITH_OCTAVE=1 adds Octave and its MEX build tools (mkoctfile), for
# the MATLAB/Octave gateway and its tests.
set -euo pipefail

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libsundials-dev
          clang libclang-rt-14-dev
          python3 python3-numpy python3-matplotlib python3-distributed python3-scipy
          python3-colormath python3-tqdm
          python3-sphinx python3-numpydoc python3-myst-parser python3-sphinx-rtd-theme)
if [ "${NORVANE_WITH_OCTAVE:-0}" = "1" ]; then
  packages+=(octave liboctave-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
