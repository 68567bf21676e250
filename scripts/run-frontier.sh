#!/usr/bin/env bash
# Installs what is missing, builds, and draws the efficient frontier of the
# sample portfolio: frontier.csv and frontier.png (gnuplot) in the --out
# directory, relative to where it is called (default: there). Arguments go to
# the example program, e.g. --points 60 --out frontier.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
(cd "$root" && bash scripts/build.sh --deps plot efficient_frontier)
"$root/build/examples/efficient_frontier" "$@"
