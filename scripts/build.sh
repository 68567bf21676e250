#!/usr/bin/env bash
# Installs what the command needs, configures build/ (Release, warnings as
# errors) and builds the given targets, every target when none is given.
# One line per step on stderr; the compiler's errors and warnings stay on
# the screen.
# Usage: build.sh [--tests] [--benchmarks] [--deps GROUP]... [TARGET...]
#   --tests, --benchmarks  configure the test suite or the benchmarks in
#                          (and install what they need); both off otherwise
#   --deps GROUP           one more install-deps.sh group (e.g. plot)
# KELVRA_JOBS=N builds with N jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
tests=OFF
benchmarks=OFF
groups=()
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --tests) tests=ON; groups+=(test) ;;
    --benchmarks) benchmarks=ON; groups+=(benchmark) ;;
    --deps)
      [ $# -ge 2 ] || { echo "build.sh: --deps needs a group" >&2; exit 2; }
      groups+=("$2")
      shift
      ;;
    *) targets+=("$1") ;;
  esac
  shift
done

bash scripts/install-deps.sh "${groups[@]}"
# A build/ copied along with the checkout names the old paths, and CMake
# refuses it; its cache and CMake's own files are rebuilt here instead.
# (CMake records the physical paths, hence pwd -P.)
cache=build/CMakeCache.txt
if [ -f "$cache" ]; then
  here=$(pwd -P)
  source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
  cache_dir=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$cache")
  if [ "$source_dir" != "$here" ] || [ "$cache_dir" != "$here/build" ]; then
    echo "build/ was configured in ${cache_dir:-another place}: configuring it afresh" >&2
    rm -rf "$cache" build/CMakeFiles
  fi
fi
echo "configuring build/ (Release; tests $tests, benchmarks $benchmarks)" >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKELVRA_WARNINGS_AS_ERRORS=ON \
  -DKELVRA_BUILD_TESTS=$tests -DKELVRA_BUILD_BENCHMARKS=$benchmarks >/dev/null
# KELVRA_JOBS caps the compile jobs where several builds share a machine.
jobs=${KELVRA_JOBS:-$(nproc)}
echo "building ${targets[*]:-everything} ($jobs jobs)" >&2
cmake --build build --parallel "$jobs" \
  ${targets[@]+--target "${targets[@]}"} >/dev/null
