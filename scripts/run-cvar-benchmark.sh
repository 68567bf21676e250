#!/usr/bin/env bash
# Runs minimum CVaR against CVXOPT's lp on the same programs and scenarios,
# and maximum diversification at n = 2,000, in one go: cvar_benchmark writes
# the scenarios and its own CVaR, the peer solves them, the benchmark times
# kelvra, and the table of ratios (kelvra / CVXOPT) and CVaR agreement is
# printed as markdown. One BLAS thread everywhere. CVXOPT is not a
# dependency: without it (python3-cvxopt, python3-numpy) only kelvra's times
# are printed. Results go to build/cvar-benchmark/.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKELVRA_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build --parallel 4 --target cvar_benchmark
work=build/cvar-benchmark
rm -rf "$work"
mkdir -p "$work"
program=build/benchmarks/cvar_benchmark
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
"$program" --write-scenarios "$work" --benchmark_list_tests=true >/dev/null
: >"$work/peer.txt"
if /usr/bin/python3 -c 'import cvxopt, numpy' 2>/dev/null; then
  /usr/bin/python3 benchmarks/peers/cvxopt_cvar.py "$work" | tee "$work/peer.txt"
else
  echo "CVXOPT left out: /usr/bin/python3 lacks cvxopt or numpy (python3-cvxopt, python3-numpy)" >&2
fi
"$program" --benchmark_out="$work/kelvra.json" --benchmark_out_format=json |
  tee "$work/cvar_benchmark.txt"
/usr/bin/python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
runs = json.load(open(f"{work}/kelvra.json"))["benchmarks"]
seconds = {r["name"].split("/")[1]: r["real_time"] / 1e3 for r in runs}
own = {l.split()[0]: l.split() for l in open(f"{work}/kelvra.txt")}
peer = {l.split()[1]: l.split() for l in open(f"{work}/peer.txt")}
print("| n | kelvra s | Clp iterations | CVXOPT s | CVXOPT iterations | ratio | CVaR kelvra | CVaR CVXOPT | relative difference | kelvra's duality gap | CVXOPT's dual objective |")
print("|---|---|---|---|---|---|---|---|---|---|---|")
for ident, (_, cvar, iterations, gap) in own.items():
    n = ident[1:]
    mine = seconds[n]
    if ident in peer:
        _, _, s, other, its, _, lower = peer[ident]
        diff = abs(float(other) - float(cvar)) / abs(float(cvar))
        print(f"| {n} | {mine:.3g} | {iterations} | {float(s):.3g} | {its} | "
              f"{mine / float(s):.3f} | {float(cvar):.12g} | {float(other):.12g} | "
              f"{diff:.1e} | {float(gap):.1e} | {float(lower):.12g} |")
    else:
        print(f"| {n} | {mine:.3g} | {iterations} | | | | {float(cvar):.12g} | | | {float(gap):.1e} | |")
print(f"\nmaximum diversification, n = 2000: {seconds['2000']:.3g} s")
PY
