#!/usr/bin/env bash
# Installs what is missing (gnuplot among it), builds the kelvra program and
# traces the efficient frontier of the sample prices: frontier.csv and
# frontier.png in the --out directory, relative to where it is called.
# Arguments go after `kelvra frontier --prices data/DowJones30/prices.csv`,
# e.g. --points 60 --max-weight 0.2 --out frontier.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
(cd "$root" && bash scripts/build.sh --deps plot kelvra_cli)
"$root/build/apps/kelvra" frontier --prices "$root/data/DowJones30/prices.csv" "$@"
