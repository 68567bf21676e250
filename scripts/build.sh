#!/usr/bin/env bash
# Configures (once) and builds kelvra in build/, Release, warnings as errors.
# Extra arguments go to the first configure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
[ -f build/CMakeCache.txt ] ||
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKELVRA_WARNINGS_AS_ERRORS=ON "$@"
cmake --build build --parallel "$(nproc)"
