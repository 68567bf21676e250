#!/usr/bin/env bash
# The main job: installs what is missing, builds the kelvra program, and runs
# it on the bundled Dow Jones prices: the maximum-Sharpe portfolio with no
# weight above 20%. Arguments replace the flags after "kelvra optimize".
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  set -- --prices data/DowJones30/prices.csv --objective max-sharpe --max-weight 0.2
fi
bash scripts/build.sh kelvra_cli
echo "running kelvra optimize $*" >&2
build/apps/kelvra optimize "$@"
