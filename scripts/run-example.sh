#!/usr/bin/env bash
# The main job: installs what is missing, builds, and solves the sample
# portfolio in data/ with Ipopt. Arguments go to the example program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
build/examples/solve_portfolio "$@"
