#!/usr/bin/env bash
# Installs the Debian packages that kelvra's build, tests, examples and
# benchmarks need; does nothing when they are all present. Runs apt-get as
# root, or through sudo otherwise.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  coinor-libipopt-dev coinor-libclp-dev coinor-libcoinutils-dev
  libalglib-dev libeigen3-dev libboost-dev
  libgtest-dev libbenchmark-dev
  # Ipopt's linear solver spends most of a large solve in BLAS; OpenBLAS is
  # about 2.5 to 3 times faster than the reference BLAS here.
  libopenblas0-pthread
  # The dense QP solver links LAPACK (liblapack.so, served by OpenBLAS's).
  liblapack-dev
  gnuplot-nox
  clang libclang-rt-14-dev valgrind
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
