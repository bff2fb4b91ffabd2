#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, where they are missing:
# on a minimal Debian 12 (no make, git or python3) this is all the set-up there is. As root it
# runs apt-get itself, as another user through sudo.
set -euo pipefail
packages=(cmake ninja-build g++ make pkg-config git clang-format
          libopenexr-dev libopenimageio-dev openimageio-tools libtbb-dev libcli11-dev
          nlohmann-json3-dev
          libgtest-dev libgmock-dev libbenchmark-dev hyperfine strace
          clang libclang-rt-14-dev fonts-dejavu-core
          pybind11-dev python3-dev python3-numpy python3-openimageio python3-pytest
          python3-venv python3-setuptools python3-wheel
          help2man dpkg-dev file lintian bash-completion)
# The command's --json output, graph and camera-matrix files; the type check of the Python
# module's stub.
packages+=(nlohmann-json3-dev python3-mypy)
# EXR's ZIP blocks are coded with libdeflate (files/zip_coder.cpp); zlib does it without.
packages+=(libdeflate-dev)
# `deps.sh bench` adds what only the benchmarks compare against; `deps.sh farm` the scheduler
# the farm test runs a cluster of (its munge comes with it); `deps.sh fresh` what the
# fresh-machine test makes its roots with.
case "${1:-}" in
  bench) packages+=(libopencv-dev) ;;
  farm) packages+=(slurm-wlm iproute2) ;;  # ip: the three-node cluster's namespaces
  fresh) packages=(debootstrap) ;;
  "") ;;
  *) echo "usage: scripts/deps.sh [bench|farm|fresh]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo > /dev/null ||
    { echo "scripts/deps.sh: these Debian packages are missing and installing them needs root (or sudo): ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
