#!/usr/bin/env bash
# Installs what is missing, builds the libraries, examples and tests, and
# runs the whole test suite, then the Python module's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --tests
echo "running the tests ($(nproc) at a time)" >&2
ctest --test-dir build --output-on-failure --no-tests=error --parallel "$(nproc)"
bash scripts/test-python.sh
