#!/usr/bin/env bash
# Times `kelvra optimize --factor-model DIR` end to end (reading the folder,
# 10 sector groups from files, a turnover limit, the solve, the JSON) at
# n = 10^4, 3·10^4 and 10^5 assets with 50 factors and a box [0, 100/n], one
# BLAS thread, and prints each run's wall time and peak RSS (GNU time), the
# answer's status and measures, and the growth exponent of the time from the
# first size to the last. KELVRA_FACTOR_SIZES="N ..." picks the sizes,
# KELVRA_FACTOR_TURNOVER=0 leaves the turnover limit out. Needs
# python3-numpy (Debian's /usr/bin/python3) and /usr/bin/time. Folders go to
# build/factor-cli/.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --build build --parallel 4 --target kelvra_cli >/dev/null
work=build/factor-cli
mkdir -p "$work"
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
sizes=(${KELVRA_FACTOR_SIZES:-10000 30000 100000})
declare -A seconds
for n in "${sizes[@]}"; do
  dir="$work/n$n"
  [ -f "$dir/model/loadings.csv" ] ||
    /usr/bin/python3 benchmarks/peers/factor_folder.py "$dir" "$n" 50
  turnover=(--current "$dir/current.csv" --turnover 0.5)
  [ "${KELVRA_FACTOR_TURNOVER:-1}" = 0 ] && turnover=()
  status=0
  /usr/bin/time -f "%e %M" -o "$dir/time.txt" build/apps/kelvra optimize \
    --factor-model "$dir/model" --objective utility --risk-aversion 2 \
    --max-weight "$(awk "BEGIN{print 100/$n}")" \
    --sectors "$dir/sectors.csv" --sector-limits "$dir/sector_limits.csv" \
    "${turnover[@]}" --json >"$dir/result.json" || status=$?
  read -r wall rss < <(tail -1 "$dir/time.txt")
  seconds[$n]=$wall
  answer=$(/usr/bin/python3 -c "import json,sys; r=json.load(open(sys.argv[1])); print(r['status'], 'factors', r['factors'], 'max_violation', r['max_violation'], 'kkt', r['kkt_residual'])" "$dir/result.json" 2>/dev/null || echo "exit $status")
  printf 'n=%-7s k=50  %7.2f s  %7.1f MB peak RSS  %s\n' \
    "$n" "$wall" "$(awk "BEGIN{print $rss/1024}")" "$answer"
done
first=${sizes[0]}
last=${sizes[${#sizes[@]}-1]}
awk -v a="${seconds[$first]}" -v b="${seconds[$last]}" -v n0="$first" \
  -v n1="$last" 'BEGIN{printf "time exponent from n=%d to n=%d: %.2f\n", n0,
  n1, log(b/a)/log(n1/n0)}'
