#!/usr/bin/env bash
# Installs the Python module (install-python.sh), then runs its tests with
# pytest from outside the checkout, against the program in build/
# (scripts/build.sh builds it). pytest's "no tests collected" (5) is a
# failure like any other.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
bash scripts/install-python.sh
echo "running the Python tests" >&2
status=0
(cd build/python-env && KELVRA_PROGRAM="$root/build/apps/kelvra" \
  bin/python -m pytest -q -p no:cacheprovider "$root/python/tests") || status=$?
[ "$status" -ne 5 ] || echo "test-python.sh: pytest collected no tests" >&2
exit "$status"
