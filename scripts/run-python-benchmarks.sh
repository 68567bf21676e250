#!/usr/bin/env bash
# The Python module's figures (BENCHMARKS.md, "Python module and Dask
# grids"): its overhead per optimize call against the same library calls in
# C++ (benchmarks/python_call_benchmark) at n = 10 and 250, then a grid of 64
# backtests locally, on threads and on LocalClusters of 1, 2 and 4 workers.
# One BLAS thread everywhere; about a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --benchmarks python_call_benchmark
bash scripts/install-python.sh
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
build/python-env/bin/python python/benchmarks/call_overhead.py \
  build/benchmarks/python_call_benchmark
# Again with glibc keeping 64 MiB at the top of the heap, in both programs:
# a Python process otherwise gives back and faults in again the memory each
# problem's checks take (about 300 us at n = 250).
echo "with MALLOC_TOP_PAD_=64 MiB:"
MALLOC_TOP_PAD_=$((64 << 20)) build/python-env/bin/python \
  python/benchmarks/call_overhead.py build/benchmarks/python_call_benchmark
build/python-env/bin/python python/benchmarks/grid_speedup.py
