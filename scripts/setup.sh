#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the manual need, when missing.
# NORVANE_WITH_OCTAVE=1 adds Octave and its MEX build tools (mkoctfile), for
# the MATLAB/Octave gateway and its tests.
#
# Another apt-get or dpkg (an unattended upgrade, a second setup) holds the
# package manager's locks while it runs: this script waits for them up to
# NORVANE_APT_WAIT seconds (default 300) before it gives up, and says so.
set -euo pipefail

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libsundials-dev
          libeigen3-dev libsuitesparse-dev
          clang libclang-rt-14-dev
          python3 python3-numpy python3-matplotlib python3-distributed python3-scipy
          python3-colormath python3-tqdm
          python3-sphinx python3-numpydoc python3-myst-parser python3-sphinx-rtd-theme
          python3-venv python3-pip python3-setuptools python3-wheel)
if [ "${NORVANE_WITH_OCTAVE:-0}" = "1" ]; then
  packages+=(octave liboctave-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

wait_limit="${NORVANE_APT_WAIT:-300}"
SUDO=""
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# Runs apt-get with its arguments; while it fails because another process
# holds a lock of the package manager, waits and tries again, until
# wait_limit seconds have passed. dpkg's own lock is waited for inside
# apt-get (DPkg::Lock::Timeout); the lock of the package lists, taken by
# apt-get update, is not, hence the loop.
apt_get() {
  local start=$SECONDS told=0 err status
  err="$(mktemp)"
  while true; do
    status=0
    $SUDO apt-get -o DPkg::Lock::Timeout="$wait_limit" "$@" 2>"$err" || status=$?
    if [ "$status" -eq 0 ]; then
      cat "$err" >&2
      rm -f "$err"
      return 0
    fi
    if ! grep -qiE "could not get lock|unable to acquire|is held by process|lock-frontend" "$err"; then
      cat "$err" >&2
      rm -f "$err"
      echo "setup.sh: apt-get $* failed (exit $status)" >&2
      exit "$status"
    fi
    if [ $((SECONDS - start)) -ge "$wait_limit" ]; then
      cat "$err" >&2
      rm -f "$err"
      echo "setup.sh: gave up after ${wait_limit} s: another apt-get or dpkg still holds the" \
           "package manager's lock (see above). Let it finish (or stop it), then run" \
           "scripts/setup.sh again; NORVANE_APT_WAIT=<seconds> waits longer." >&2
      exit 1
    fi
    if [ "$told" -eq 0 ]; then
      told=1
      echo "setup.sh: another apt-get or dpkg holds the package manager's lock;" \
           "waiting up to ${wait_limit} s for it" >&2
    fi
    sleep 5
  done
}

echo "setup.sh: installing ${missing[*]}" >&2
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
