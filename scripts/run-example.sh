#!/usr/bin/env bash
# The main job: installs what is missing, builds the kelvra program (the two
# libraries and the program only, so that a first run is quick), and runs it
# on the bundled Dow Jones prices: the maximum-Sharpe portfolio with no
# weight above 20%. Arguments replace the flags after "kelvra optimize".
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  set -- --prices data/DowJones30/prices.csv --objective max-sharpe --max-weight 0.2
fi
bash scripts/install-deps.sh
echo "run-example: configuring build/" >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKELVRA_WARNINGS_AS_ERRORS=ON >/dev/null
echo "run-example: building the kelvra program" >&2
cmake --build build --parallel "$(nproc)" --target kelvra_cli >/dev/null
echo "run-example: kelvra optimize $*" >&2
build/apps/kelvra optimize "$@"
