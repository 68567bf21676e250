#!/usr/bin/env bash
# Configures and builds kelvra in build/, Release, warnings as errors. Extra
# arguments go to the configure step; both steps are quick when nothing
# changed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKELVRA_WARNINGS_AS_ERRORS=ON "$@" >/dev/null
cmake --build build --parallel "$(nproc)"
