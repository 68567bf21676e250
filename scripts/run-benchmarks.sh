#!/usr/bin/env bash
# Builds the Release build in build/ and runs every benchmark program with
# repetitions, keeping the aggregates (median, mean, spread). Console and JSON
# output of each program go to the results directory, the first argument
# (default build/benchmark-results); further arguments go to every program,
# for example --benchmark_filter=BM_MainJob. REPETITIONS (default 5) sets the
# repetitions. The whole run takes about seven minutes on 15 cores.
set -euo pipefail
cd "$(dirname "$0")/.."
results="${1:-build/benchmark-results}"
shift $(($# > 0 ? 1 : 0))
bash scripts/build.sh --benchmarks
mkdir -p "$results"
{
  echo "nproc: $(nproc)"
  grep -m1 "model name" /proc/cpuinfo
} | tee "$results/machine.txt"
for program in build/benchmarks/*_benchmark; do
  name="$(basename "$program")"
  echo "== $name"
  "$program" --benchmark_repetitions="${REPETITIONS:-5}" \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$results/$name.json" --benchmark_out_format=json \
    "$@" 2>&1 | tee "$results/$name.txt"
done
echo "results in $results"
