#!/usr/bin/env bash
# Times the dense QP engine against CVXOPT's qp and R's quadprog on the same
# problems in one run, and prints the engine's ratio to each (and to Ipopt,
# ALGLIB and its dpotrf floor, which dense_qp_benchmark measures itself).
# Installs Debian's python3-cvxopt (with python3-numpy) and r-cran-quadprog first (apt-get, as
# root or through sudo); for this script only, never in CI. Arguments go to
# dense_qp_benchmark, for example --benchmark_filter='^(engine|floor)/'.
# KELVRA_BENCHMARK_DATA names a directory of further data sets (DIR/SET/
# mu.csv, cov.csv); results go to build/peer-benchmark/.
set -euo pipefail
cd "$(dirname "$0")/.."

peers=(python3-cvxopt python3-numpy r-cran-quadprog r-base-core)
missing=()
for p in "${peers[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq \
    --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel "$(nproc)" --target dense_qp_benchmark
work=build/peer-benchmark
rm -rf "$work"
mkdir -p "$work"
program=build/benchmarks/dense_qp_benchmark
"$program" --write-problems="$work/problems"
# One BLAS thread everywhere, as the engine runs.
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
# Debian's Python: the one python3-cvxopt installs into.
/usr/bin/python3 benchmarks/peers/cvxopt_qp.py "$work/problems" | tee "$work/peer-times.txt"
Rscript benchmarks/peers/quadprog.R "$work/problems" | tee -a "$work/peer-times.txt"
unset OPENBLAS_NUM_THREADS OMP_NUM_THREADS
KELVRA_PEER_TIMES="$work/peer-times.txt" "$program" "$@" 2>&1 | tee "$work/dense_qp_benchmark.txt"
