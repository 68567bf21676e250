#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ (clang, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for a bounded time, one after the
# other, from a scratch copy of its seed corpus so that the committed corpus
# stays as it is. Exits non-zero on a crash, leak, timeout or sanitizer
# report; the failing input is kept under build-fuzz/artifacts/.
# Usage: scripts/run-fuzzers.sh [seconds per fuzzer] (default
# $KELVRA_FUZZ_SECONDS, else 60).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${KELVRA_FUZZ_SECONDS:-60}}
bash scripts/install-deps.sh fuzz
echo "configuring build-fuzz/ (clang, sanitizers)" >&2
# Configured every time (quick when nothing changed), so that a configure
# that failed once is not taken for done.
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVRA_BUILD_FUZZERS=ON \
  -DKELVRA_SANITIZE=ON -DKELVRA_WARNINGS_AS_ERRORS=ON \
  -DKELVRA_BUILD_EXAMPLES=OFF -DKELVRA_BUILD_BENCHMARKS=OFF >/dev/null
echo "building the fuzzers" >&2
cmake --build build-fuzz --target read_csv_fuzzer numeric_fuzzer read_table_fuzzer \
  --parallel "$(nproc)" >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p build-fuzz/artifacts
for fuzzer in read_csv numeric read_table; do
  cp -r "tests/fuzz/${fuzzer}_corpus" "$scratch/$fuzzer"
  echo "== ${fuzzer}_fuzzer for ${seconds} s"
  # lsan.supp: leaks wholly inside Ipopt and CoinUtils.
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/tests/fuzz/${fuzzer}_fuzzer" \
    -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/${fuzzer}-" "$scratch/$fuzzer"
done
