#!/usr/bin/env bash
# Fails when a file includes a header that docs/ARCHITECTURE.md's rules
# forbid its room: the engine and the linear algebra include nothing else of
# kelvra's, the core nothing of the layers above it, market data no solver,
# risk measures no solver but the core's LP, the factor models nothing but
# market data's public headers, the problem layer neither the solve, a
# backend nor the risk measures, the backends and the
# platform nothing of the solve but its status names, the backtest only the
# public headers of market data, the problem and the solve (and nothing of
# the library includes the backtest), the integer search of the solve only
# its attempt and measures, the program only public headers, the Python
# module only the companion library's public headers.
# Prints each breach as FILE:LINE: the include, and the rule it breaks.
set -euo pipefail
cd "$(dirname "$0")/.."

breaches=0
# rule ROOM_GLOB... -- PATTERN WHY: every #include of kelvra's own headers
# (<kelvra/...> or a private "room/..." path) in the room's files that
# matches PATTERN is a breach.
rule() {
  local files=()
  while [ "$1" != "--" ]; do
    files+=("$1")
    shift
  done
  local pattern=$2 why=$3
  local found
  found=$(grep -HnE '^#include [<"](kelvra|portfolio|qp|linalg)/' \
    "${files[@]}" 2>/dev/null | grep -E "$pattern" || true)
  if [ -n "$found" ]; then
    printf '%s\n' "$found" | sed "s|\$|   <- $why|" >&2
    breaches=$((breaches + $(printf '%s\n' "$found" | wc -l)))
  fi
}

shopt -s nullglob globstar
core=(src/*.cpp src/*.hpp include/kelvra/*.hpp)
# The companion library's umbrella header sits beside the core's headers.
core=("${core[@]/include\/kelvra\/portfolio.hpp/}")
qp=(src/qp/** include/kelvra/qp/**)
linalg=(src/linalg/**)
market=(src/portfolio/market_data/** include/kelvra/portfolio/market_data/**)
factor=(src/portfolio/factor_models/** include/kelvra/portfolio/factor_models/**)
problem=(src/portfolio/problem/** include/kelvra/portfolio/problem/**)
risk=(src/portfolio/risk_measures/**)
backends=(src/portfolio/backends/**)
platform=(src/portfolio/platform/**)
risk=(src/portfolio/risk_measures/** include/kelvra/portfolio/risk_measures/**)
solve=(src/portfolio/solve/** include/kelvra/portfolio/solve/**)
integer_search=(src/portfolio/integer_search/**)
backtest=(src/portfolio/backtest/** include/kelvra/portfolio/backtest/**)
allocation=(src/portfolio/allocation/** include/kelvra/portfolio/allocation/**)
apps=(apps/**)
python=(python/src/**)

rule "${core[@]}" -- '(kelvra/(portfolio|qp)/|"(portfolio|qp|linalg)/)' \
  "the core includes nothing of the layers above it"
rule "${qp[@]}" -- '(<kelvra/[^q]|<kelvra/q[^p]|"portfolio/)' \
  "the engine includes only its own headers and linalg"
rule "${linalg[@]}" -- '(<kelvra/|"(portfolio|qp)/)' "linalg includes nothing else of kelvra's"
rule "${market[@]}" -- \
  '(kelvra/qp/|portfolio/(problem|solve|backends|risk_measures)/|kelvra/(meanvariance|qpalglib|lpoptimizer|ipopt_settings)\.hpp)' \
  "market data reaches no solver"
rule "${factor[@]}" -- \
  '(kelvra/qp/|"qp/|"portfolio/|portfolio/(problem|solve|backends|backtest|platform)/|kelvra/[a-z_]+\.hpp)' \
  "the factor models include only market data's public headers"
rule "${problem[@]}" -- 'portfolio/(solve|backends|risk_measures)/' \
  "the problem layer includes neither the solve, a backend nor the risk measures"
rule "${risk[@]}" -- '(portfolio/(solve|backends)/|kelvra/(meanvariance|qpalglib|ipopt_settings)\.hpp)' \
  "the risk measures include neither the solve, a backend nor a solver but the core's LP"
rule "${backends[@]}" -- 'portfolio/solve/[^s]|portfolio/solve/s[^t]' \
  "a backend includes nothing of the solve but its status names"
rule "${platform[@]}" -- 'portfolio/(market_data|problem|backends)/|portfolio/solve/[^s]|portfolio/solve/s[^t]' \
  "the platform includes nothing of the layers but the solve's status names"
rule "${integer_search[@]}" -- \
  'portfolio/backends/|"portfolio/solve/(objectives/|[^am]|a[^t]|m[^e])' \
  "the integer search includes of the solve only its attempt and measures"
rule "${backtest[@]}" -- \
  '(kelvra/qp/|"(qp|linalg)/|"portfolio/(market_data|problem|solve|backends)/|kelvra/[a-z_]+\.hpp)' \
  "the backtest includes only public headers of market data, the problem and the solve"
rule "${allocation[@]}" -- \
  '(kelvra/qp/|"(qp|linalg)/|portfolio/(market_data|problem|backends|platform|backtest)/|portfolio/solve/[^s]|portfolio/solve/s[^t]|kelvra/[a-z_]+\.hpp)' \
  "whole shares includes only its own headers and the solve's status names"
rule "${core[@]}" "${qp[@]}" "${market[@]}" "${factor[@]}" "${problem[@]}" "${risk[@]}" \
  "${solve[@]}" "${backends[@]}" "${platform[@]}" "${allocation[@]}" "${integer_search[@]}" -- 'portfolio/backtest/' \
  "nothing of the library but the backtest room includes the backtest"
rule "${apps[@]}" -- '"(portfolio|qp|linalg)/' \
  "the program includes only public headers"
rule "${python[@]}" -- \
  '("(portfolio|qp|linalg)/|kelvra/qp/|kelvra/(meanvariance|qpalglib|lpoptimizer|ipopt_settings|utilities)\.hpp)' \
  "the Python module includes only the companion library's public headers"

if [ "$breaches" -gt 0 ]; then
  echo "check-layers: $breaches include(s) against docs/ARCHITECTURE.md" >&2
  exit 1
fi
echo "check-layers: every include keeps to its room"
