#!/usr/bin/env bash
# Installs the Python module as the README says (a virtual environment over
# Debian's packages, pip without network) into build/python-env, then runs
# its tests with pytest from outside the checkout, against the program in
# build/ (scripts/build.sh builds it). pytest's "no tests collected" (5) is a
# failure like any other.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
env=build/python-env
# Debian's Python, whatever else is first on PATH.
[ -x "$env/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$env"
echo "installing the Python module into $env" >&2
"$env/bin/pip" install --quiet --no-build-isolation --no-index ./python
echo "running the Python tests" >&2
status=0
(cd "$env" && KELVRA_PROGRAM="$root/build/apps/kelvra" \
  bin/python -m pytest -q -p no:cacheprovider "$root/python/tests") || status=$?
[ "$status" -ne 5 ] || echo "test-python.sh: pytest collected no tests" >&2
exit "$status"
