#!/usr/bin/env bash
# Runs the engine's benchmark matrix in one go: writes the programs, times
# CVXOPT's qp and R's quadprog on them, then the engine, and prints the
# markdown table of ratios (engine / fastest peer, engine / CVXOPT,
# iterations engine / CVXOPT). One BLAS thread everywhere. The peers are not
# the project's dependencies: a missing one is named and left out (install
# python3-cvxopt python3-numpy r-cran-quadprog to have them). Arguments go
# to engine_matrix_benchmark, for example --max-n=2000. Results go to
# build/engine-matrix/.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKELVRA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build --parallel "$(nproc)" --target engine_matrix_benchmark
work=build/engine-matrix
rm -rf "$work"
mkdir -p "$work"
program=build/benchmarks/engine_matrix_benchmark
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
"$program" "$@" --write-problems="$work/problems"
: >"$work/peer-times.txt"
# Debian's Python: the one python3-cvxopt installs into.
if /usr/bin/python3 -c 'import cvxopt, numpy' 2>/dev/null; then
  /usr/bin/python3 benchmarks/peers/cvxopt_matrix.py "$work/problems" |
    tee -a "$work/peer-times.txt"
else
  echo "CVXOPT left out: /usr/bin/python3 lacks cvxopt or numpy (python3-cvxopt, python3-numpy)" >&2
fi
if command -v Rscript >/dev/null && Rscript -e 'library(quadprog)' >/dev/null 2>&1; then
  Rscript benchmarks/peers/quadprog_matrix.R "$work/problems" |
    tee -a "$work/peer-times.txt"
else
  echo "quadprog left out: no Rscript or no quadprog (r-base-core, r-cran-quadprog)" >&2
fi
rm -rf "$work/problems"
KELVRA_PEER_TIMES="$work/peer-times.txt" "$program" "$@" 2>&1 |
  tee "$work/engine_matrix_benchmark.txt"
