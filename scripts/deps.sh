#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, where they are missing.
set -euo pipefail
packages=(cmake ninja-build g++ make pkg-config
          libopenexr-dev libopenimageio-dev openimageio-tools libtbb-dev libcli11-dev
          libgtest-dev libgmock-dev libbenchmark-dev hyperfine strace
          clang libclang-rt-14-dev fonts-dejavu-core
          pybind11-dev python3-dev python3-numpy python3-openimageio python3-pytest
          python3-venv python3-setuptools python3-wheel
          help2man dpkg-dev file lintian)
# `deps.sh bench` adds what only the benchmarks compare against; `deps.sh farm` the scheduler
# the farm test runs a cluster of (its munge comes with it).
[ "${1:-}" = "bench" ] && packages+=(libopencv-dev)
[ "${1:-}" = "farm" ] && packages+=(slurm-wlm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
