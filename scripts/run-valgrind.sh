#!/usr/bin/env bash
# Runs every test binary of the Release build (build/) under valgrind's
# memcheck, which sees what the sanitizers cannot: the Fortran and BLAS code
# under Ipopt, and Clp and ALGLIB as installed. Fails on any memory error or
# definite or indirect leak; tests/valgrind.supp silences known reports that
# lie wholly inside third-party libraries. Not part of CI: it takes minutes.
# Usage: scripts/run-valgrind.sh [build dir] (default build; it is built
# first). Logs go to <build dir>/valgrind/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ "$build" = build ]; then
  bash scripts/build.sh --tests --deps valgrind
else
  bash scripts/install-deps.sh valgrind
  echo "building $build" >&2
  cmake --build "$build" --parallel "$(nproc)" >/dev/null
fi
logs="$build/valgrind"
rm -rf "$logs"
mkdir -p "$logs"

# One test binary under memcheck; prints its verdict and wall time.
run_one() {
  local binary=$1 name start status
  name=$(basename "$binary")
  start=$SECONDS
  status=0
  # One BLAS thread: fewer threads for valgrind to serialise, same arithmetic.
  OPENBLAS_NUM_THREADS=1 valgrind --tool=memcheck --error-exitcode=99 \
    --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --show-leak-kinds=definite,indirect --gen-suppressions=all \
    --suppressions=tests/valgrind.supp --log-file="$logs/$name.log" \
    "$binary" --gtest_brief=1 >"$logs/$name.out" 2>&1 || status=$?
  printf '%-24s %s  %4d s\n' "$name" \
    "$([ "$status" -eq 0 ] && echo clean || echo "FAILED ($status)")" \
    $((SECONDS - start))
  return "$status"
}
export -f run_one
export logs

start=$SECONDS
find "$build/tests" -maxdepth 1 -type f -executable -name '*_test' | sort |
  xargs -P "$(nproc)" -I{} bash -c 'run_one {}' &&
  result=0 || result=$?
echo "valgrind: $((SECONDS - start)) s in all; logs in $logs/"
exit "$result"
