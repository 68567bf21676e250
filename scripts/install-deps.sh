#!/usr/bin/env bash
# Installs the Debian packages a command needs; does nothing when they are
# all present. Runs apt-get as root, or through sudo otherwise.
# Usage: install-deps.sh [GROUP...]   the core group always, plus any of
#   test       GoogleTest, clang++ for the consumer test's second compiler,
#              and gnuplot, which the frontier's tests run, and the python
#              group
#   python     the Python module's build (pybind11, setuptools, venv) and
#              what it and its tests import (pandas, scikit-learn, Dask)
#   benchmark  Google Benchmark
#   fuzz       clang with its sanitizer and libFuzzer runtimes
#   valgrind   valgrind
#   plot       gnuplot, which draws the frontier's picture
#   all        every group
set -euo pipefail

# What the libraries and the example programs need to build and run. A new
# dependency of a library goes here; a tool only some commands use goes in a
# group of its own below, named in the usage above.
core=(
  build-essential cmake pkg-config
  coinor-libipopt-dev coinor-libclp-dev coinor-libcoinutils-dev
  libalglib-dev libeigen3-dev libboost-dev
  # Ipopt's linear solver spends most of a large solve in BLAS; OpenBLAS is
  # about 2.5 to 3 times faster than the reference BLAS here.
  libopenblas0-pthread
  # The dense QP solver links LAPACK (liblapack.so, served by OpenBLAS's).
  liblapack-dev
  # The program's --config files and --json output (header-only).
  libcli11-dev nlohmann-json3-dev
)
# The frontier's tests run gnuplot: without it they would check only the
# message saying it is missing.
test=(libgtest-dev clang gnuplot-nox)
# The Python module (python/), built by pip in a venv over these, and what
# it and its tests import; the test suite runs them.
python=(python3-dev python3-venv python3-setuptools python3-wheel pybind11-dev
  python3-pybind11 python3-numpy python3-pandas python3-pytest python3-sklearn
  python3-distributed)
test+=("${python[@]}")
benchmark=(libbenchmark-dev)
fuzz=(clang libclang-rt-14-dev)
valgrind=(valgrind)
plot=(gnuplot-nox)

groups=(core)
for group in "$@"; do
  case $group in
    all) groups+=(test benchmark fuzz valgrind plot python) ;;
    core | test | benchmark | fuzz | valgrind | plot | python) groups+=("$group") ;;
    *) echo "install-deps.sh: unknown group '$group'" >&2; exit 2 ;;
  esac
done

wanted=()
for group in "${groups[@]}"; do
  declare -n list="$group"
  wanted+=("${list[@]}")
done

echo "checking packages (${groups[*]})" >&2
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
# The same package may sit in two groups.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing ${missing[*]} (apt-get; takes a minute or more)" >&2
"${sudo[@]}" apt-get update -qq
# sudo clears the environment, so the setting goes through env.
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
  --no-install-recommends "${missing[@]}" >/dev/null
