#!/usr/bin/env bash
# At most 10 names, each at least 2%: kelvra's branch and bound
# (build/benchmarks/cardinality_benchmark) beside Bonmin's B-BB
# (benchmarks/peers/bonmin_miqp.cpp, built here: CI has no Bonmin) on the
# same programs, one BLAS thread, a 60 s limit each. Prints per case both
# lines, the time ratio kelvra/Bonmin (against Bonmin's limit, "< r", where
# it proves nothing; -1 where kelvra proves nothing) and both gaps. Needs Debian's coinor-libbonmin-dev and a build with
# benchmarks (scripts/build.sh --benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
export OPENBLAS_NUM_THREADS=1
peer=build/benchmarks/bonmin_miqp
mkdir -p build/benchmarks
g++ -O2 -std=c++17 -I. benchmarks/peers/bonmin_miqp.cpp -o "$peer" \
  $(pkg-config --cflags --libs bonmin)
kelvra_lines=$(build/benchmarks/cardinality_benchmark 2>/dev/null | grep '^kelvra ')
i=0
for objective in min-variance utility; do
  for data in dow30 30 100 250 500; do
    i=$((i + 1))
    ours=$(sed -n "${i}p" <<<"$kelvra_lines")
    theirs=$("$peer" "$objective" "$data" data 2>/dev/null | grep '^bonmin ')
    echo "$objective $data"
    echo "  $ours"
    echo "  $theirs"
    awk -v a="$ours" -v b="$theirs" 'BEGIN {
      split(a, x, /[ =]/); split(b, y, /[ =]/)
      # fields: name n N seconds S nodes K value V bound B status
      # Where Bonmin proves nothing, its time is the limit: an upper bound.
      ratio = x[12] == "optimal" ? x[5] / (y[12] == "optimal" ? y[5] : 60) : -1
      gap_a = (x[9] - x[11]) / (x[9] < 0 ? -x[9] : x[9])
      gap_b = (y[9] - y[11]) / (y[9] < 0 ? -y[9] : y[9])
      printf "  time ratio kelvra/bonmin %s%.2g; gaps (value - bound)/|value| %.3g / %.3g; values differ by %.3g\n",
        (y[12] == "optimal" ? "" : "< "), ratio, gap_a, gap_b,
        (x[9] - y[9]) / (y[9] < 0 ? -y[9] : y[9])
    }'
  done
done
