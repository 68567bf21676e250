#!/usr/bin/env bash
# The main job: installs what is missing, builds the example, and solves the
# sample portfolio in data/ with Ipopt. Arguments go to the example program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh solve_portfolio
echo "solving the sample portfolio" >&2
build/examples/solve_portfolio "$@"
